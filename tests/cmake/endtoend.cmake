# ---- end-to-end suites ------------------------------------------------------
if(TARGET gpioboard)
    function(gpio_add_endtoend_test name)
        add_executable(${name} endtoend/${name}.cpp ${ARGN})
        target_link_libraries(${name} PRIVATE panelrig)
        add_dependencies(${name} gpioboard gpiopanel_tested screengrab)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${GPIO_TEST_ENVIRONMENT}"
            TIMEOUT 300)
        gpio_test_kind(endtoend ${name})
        gpio_test_skips(${name})
    endfunction()

    gpio_add_endtoend_test(tst_endtoend_binding)
    gpio_add_endtoend_test(tst_endtoend_window)
    # The window on a high-density screen, held against it at 96 dpi.
    gpio_add_endtoend_test(tst_endtoend_scaling)
    if(GPIOPANEL_SANITIZE)
        target_compile_definitions(tst_endtoend_scaling PRIVATE GPIOPANEL_LEAK_CHECK=1)
    endif()
    gpio_add_endtoend_test(tst_endtoend_options)
    gpio_add_endtoend_test(tst_endtoend_levels)
    gpio_add_endtoend_test(tst_endtoend_perchip)
    gpio_add_endtoend_test(tst_endtoend_config)
    target_compile_definitions(tst_endtoend_config PRIVATE GPIOPANEL_BINARY="$<TARGET_FILE:gpiopanel_tested>")
    target_compile_definitions(tst_endtoend_options PRIVATE GPIOPANEL_VERSION="${PROJECT_VERSION}"
                               GPIOPANEL_BINARY="$<TARGET_FILE:gpiopanel_tested>")
    # Lines by their names need a kernel's character devices, which the
    # emulated board does not serve: built for the kernel rig only
    # (cmake/kernel.cmake), where its set-up names the lines.
    add_executable(tst_endtoend_names endtoend/tst_endtoend_names.cpp)
    target_link_libraries(tst_endtoend_names PRIVATE panelrig)
    add_dependencies(tst_endtoend_names gpiopanel_tested)
    target_compile_definitions(tst_endtoend_names PRIVATE GPIOPANEL_BINARY="$<TARGET_FILE:gpiopanel_tested>")

    # The example's command line is checked beside the panel's.
    if(TARGET watertank)
        target_compile_definitions(tst_endtoend_options PRIVATE WATERTANK_BINARY="$<TARGET_FILE:watertank>")
        add_dependencies(tst_endtoend_options watertank)
    endif()

    # A recording (--record) held against the board's journal, read back by
    # the suite's VCD reader and by sigrok-cli; the example drives a lamp.
    if(TARGET watertank)
        gpio_add_endtoend_test(tst_endtoend_record)
        target_link_libraries(tst_endtoend_record PRIVATE vcdreader)
        target_compile_definitions(tst_endtoend_record PRIVATE WATERTANK_BINARY="$<TARGET_FILE:watertank>")
        add_dependencies(tst_endtoend_record watertank)
    endif()
    # What ends a recording, and what refuses one.
    gpio_add_endtoend_test(tst_endtoend_recordfile)
    target_link_libraries(tst_endtoend_recordfile PRIVATE vcdreader)
    # The panel under a Wayland compositor, weston's headless backend, with
    # a pointer of the tests' own (wayland/westonpointer.c, a weston
    # module built against the machine's libweston).
    pkg_search_module(LIBWESTON QUIET IMPORTED_TARGET libweston-14 libweston-13 libweston-12 libweston-11 libweston-10)
    pkg_check_modules(WESTON QUIET IMPORTED_TARGET weston)
    if(LIBWESTON_FOUND AND WESTON_FOUND)
        add_library(westonpointer MODULE wayland/westonpointer.c)
        target_link_libraries(westonpointer PRIVATE PkgConfig::LIBWESTON PkgConfig::WESTON)
        set_target_properties(westonpointer PROPERTIES PREFIX "" AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
        # Loaded into weston, which has no sanitizer runtime.
        if(GPIOPANEL_SANITIZE)
            target_compile_options(westonpointer PRIVATE -fno-sanitize=all)
            target_link_options(westonpointer PRIVATE -fno-sanitize=all)
        endif()
        gpio_add_endtoend_test(tst_endtoend_wayland)
        add_dependencies(tst_endtoend_wayland westonpointer)
        if(GPIOPANEL_SANITIZE)
            target_compile_definitions(tst_endtoend_wayland PRIVATE GPIOPANEL_LEAK_CHECK=1)
        endif()
        target_compile_definitions(tst_endtoend_wayland PRIVATE
            WESTONPOINTER_MODULE="$<TARGET_FILE:westonpointer>")
    else()
        set(why "the Wayland suite needs weston's plugin headers (weston, libweston-N-dev; "
                "script/bootstrap test installs them)")
        if(GPIOPANEL_REQUIRE_TESTS)
            message(FATAL_ERROR "Tests: ${why}")
        endif()
        message(STATUS "Tests: left out: ${why}")
    endif()

    # The water-tank example on plain-file lines, under the preload like a
    # unit suite: the test starts the built example, which inherits the
    # preload.
    if(TARGET watertank)
        add_executable(tst_watertank endtoend/tst_watertank.cpp)
        target_link_libraries(tst_watertank PRIVATE sysfsfixture)
        target_compile_definitions(tst_watertank PRIVATE WATERTANK_BINARY="$<TARGET_FILE:watertank>")
        add_dependencies(tst_watertank watertank)
        gpio_run_under_preload(tst_watertank endtoend)
    endif()
endif()
