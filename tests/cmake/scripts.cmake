# ---- script suites ----------------------------------------------------------
# script/run as a person runs it, on this build (--no-build), with a
# simulated board's lines where it needs some, never the machine's own.
if(TARGET gpioboard AND TARGET watertank)
    find_package(Qt5 REQUIRED COMPONENTS Network)
    function(gpio_add_script_test name)
        add_executable(${name} scripts/${name}.cpp ${ARGN})
        target_link_libraries(${name} PRIVATE panelrig Qt5::Network)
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
    endfunction()

    gpio_add_script_test(tst_scriptrun scripts/tst_scriptrun.h scripts/tst_scriptrun_vnc.cpp
                                       scripts/tst_scriptrun_profile.cpp
                                       fixtures/rfbpointer.h fixtures/rfbpointer.cpp
                                       fixtures/vncauth.h fixtures/vncauth.cpp)
endif()
