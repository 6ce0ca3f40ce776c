# ---- script suites ----------------------------------------------------------
# script/run as a person runs it, on this build (--no-build), with a
# simulated board's lines where it needs some, never the machine's own.
if(TARGET gpioboard AND TARGET watertank)
    find_package(${GPIOPANEL_QT_PACKAGE} REQUIRED COMPONENTS Network)
    function(gpio_add_script_test name)
        add_executable(${name} scripts/${name}.cpp ${ARGN})
        target_link_libraries(${name} PRIVATE panelrig ${GPIOPANEL_QT_PACKAGE}::Network)
        target_compile_definitions(${name} PRIVATE
            SOURCE_DIR="${PROJECT_SOURCE_DIR}"
            BUILD_DIR="${PROJECT_BINARY_DIR}"
            GPIOBOARD_BINARY="$<TARGET_FILE:gpioboard>"
            GPIOPANEL_BINARY="$<TARGET_FILE:gpiopanel_tested>"
            WATERTANK_BINARY="$<TARGET_FILE:watertank>")
        add_dependencies(${name} gpioboard gpiopanel gpiopanel_tested screengrab watertank)
        add_test(NAME ${name} COMMAND ${name})
        # The programs script/run starts are leak-checked as the rig's are:
        # without the GL integration, whose Mesa driver leaks (see
        # fixtures/panelrig.cpp).
        set(environment ${GPIO_TEST_ENVIRONMENT})
        if(GPIOPANEL_SANITIZE)
            list(APPEND environment "QT_XCB_GL_INTEGRATION=none")
        endif()
        set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "${environment}")
        gpio_test_kind(endtoend ${name})
        gpio_test_skips(${name})
    endfunction()

    gpio_add_script_test(tst_scriptrun scripts/tst_scriptrun.h scripts/tst_scriptrun_vnc.cpp
                                       scripts/tst_scriptrun_consent.cpp scripts/tst_scriptrun_messages.cpp
                                       scripts/tst_scriptrun_display.cpp
                                       scripts/tst_scriptrun_profile.cpp
                                       fixtures/rfbpointer.h fixtures/rfbpointer.cpp
                                       fixtures/vncauth.h fixtures/vncauth.cpp)
    # What it adds to the end-to-end suites is the script and its servers,
    # none of it built here; the panel's signals, lost display and
    # recording run under the sanitizers in those suites.
    if(GPIOPANEL_SANITIZE)
        set_tests_properties(tst_scriptrun PROPERTIES DISABLED TRUE)
    endif()

    # The same view as a web page, in the system's chromium driven by
    # puppeteer-core (set-up: tests/browser/setup.sh); skipped (4) where
    # chromium or node cannot run.
    add_executable(tst_scriptweb scripts/tst_scriptweb.cpp scripts/tst_scriptweb_board.cpp scripts/tst_scriptweb.h
                                 scripts/browserdriver.h scripts/browserdriver.cpp
                                 scripts/webprobe.h scripts/webprobe.cpp)
    target_link_libraries(tst_scriptweb PRIVATE panelrig ${GPIOPANEL_QT_PACKAGE}::Network)
    target_compile_definitions(tst_scriptweb PRIVATE
        SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        BUILD_DIR="${PROJECT_BINARY_DIR}"
        GPIOBOARD_BINARY="$<TARGET_FILE:gpioboard>"
        GPIOPANEL_BINARY="$<TARGET_FILE:gpiopanel_tested>")
    add_dependencies(tst_scriptweb gpioboard gpiopanel gpiopanel_tested gpiopanel-compressed-docs)
    # When a write shows on the display itself, for the measure beside the
    # browser's.
    add_executable(pixelwatch scripts/pixelwatch.cpp)
    target_link_libraries(pixelwatch PRIVATE ${GPIOPANEL_QT_PACKAGE}::Gui)
    target_compile_definitions(tst_scriptweb PRIVATE PIXELWATCH_BINARY="$<TARGET_FILE:pixelwatch>")
    add_dependencies(tst_scriptweb pixelwatch)
    add_test(NAME tst_scriptweb COMMAND tst_scriptweb)
    set(environment ${GPIO_TEST_ENVIRONMENT})
    if(GPIOPANEL_SANITIZE)
        list(APPEND environment "QT_XCB_GL_INTEGRATION=none")
    endif()
    set_tests_properties(tst_scriptweb PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 4 ENVIRONMENT "${environment}")
    gpio_test_kind(browser tst_scriptweb)
    # What it adds to tst_scriptrun is scripts and a browser, none of it
    # built here; the panel it serves runs under the sanitizers there.
    if(GPIOPANEL_SANITIZE)
        set_tests_properties(tst_scriptweb PROPERTIES DISABLED TRUE)
    endif()
endif()
