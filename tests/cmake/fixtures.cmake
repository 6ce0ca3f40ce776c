# ---- fixtures ---------------------------------------------------------------

# The sysfs fixture: a fake /sys/class/gpio of plain files in umockdev's
# testbed, the journal of the program's writes, debug and stderr captures,
# and its kernel mode: chips of the kernel model answering the writes.
add_library(sysfsfixture STATIC fixtures/sysfsfixture.h fixtures/sysfsfixture.cpp
                                fixtures/kernelchip.h fixtures/kernelchip.cpp)
target_include_directories(sysfsfixture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
# The test chips' layouts are the board handle's.
target_link_libraries(sysfsfixture PUBLIC ${GPIOPANEL_QT_PACKAGE}::Test ${GPIOPANEL_QT_PACKAGE}::Widgets PkgConfig::UMOCKDEV kernelmodel testrig preloadrule
                                          ${CMAKE_DL_LIBS})

# A reader of Value Change Dumps, for the panel's recordings (--record) and
# for what sigrok-cli makes of them.
add_library(vcdreader STATIC fixtures/vcdreader.h fixtures/vcdreader.cpp)
target_include_directories(vcdreader PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
target_link_libraries(vcdreader PUBLIC ${GPIOPANEL_QT_PACKAGE}::Core)

# Runs under umockdev's preload, which maps /sys into the testbed that the
# suite's fixture builds afresh for every test function.
function(gpio_run_under_preload name kind)
    add_test(NAME ${name} COMMAND withpreload $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${GPIO_TEST_ENVIRONMENT}"
        TIMEOUT 300)
    gpio_test_kind(${kind} ${name})
endfunction()

# The panel as the tests run it: the same program from the same sources,
# except that it takes its system-wide configuration file from
# GPIOPANEL_TEST_SYSTEM_CONFIG (none when that is unset) and a user's only
# from XDG_CONFIG_HOME, so that no test reads this machine's
# /etc/gpiopanel.conf or ~/.config. Never installed; named gpiopanel, in a
# directory of its own.
add_executable(gpiopanel_tested ${GPIOPANEL_PROGRAM_SOURCES})
target_link_libraries(gpiopanel_tested PRIVATE gpiopanelwidgets)
target_compile_definitions(gpiopanel_tested PRIVATE GPIOPANEL_VERSION="${PROJECT_VERSION}" GPIOPANEL_TEST_BUILD)
set_target_properties(gpiopanel_tested PROPERTIES OUTPUT_NAME gpiopanel
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/panel)

if(TARGET gpioboard)
    # The panel rig: the real gpiopanel on the emulated board (or the
    # kernel), on the test chip it finds (fixtures/testchip.h), a virtual X
    # display, screenshots and the panel read off them.
    add_library(panelrig STATIC fixtures/panelrig.h fixtures/panelrig.cpp fixtures/panelrigparts.h
                                fixtures/panelrigdisplay.cpp fixtures/panelrigsuite.cpp
                                fixtures/testchip.h fixtures/testchip.cpp
                                fixtures/kerneltrace.h fixtures/kerneltrace.cpp
                                fixtures/panelpicture.h fixtures/panelpicture.cpp
                                fixtures/boardio.h fixtures/boardio.cpp
                                fixtures/levelsampler.h fixtures/levelsampler.cpp)
    target_include_directories(panelrig PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
    target_link_libraries(panelrig PUBLIC testrig preloadrule ${GPIOPANEL_QT_PACKAGE}::Core ${GPIOPANEL_QT_PACKAGE}::Gui
                                          ${GPIOPANEL_QT_PACKAGE}::Test ${CMAKE_DL_LIBS})
    target_compile_definitions(panelrig PRIVATE
        GPIOBOARD_BINARY="$<TARGET_FILE:gpioboard>"
        GPIOPANEL_BINARY="$<TARGET_FILE:gpiopanel_tested>"
        SCREENGRAB_BINARY="$<TARGET_FILE:screengrab>")
    if(GPIOPANEL_SANITIZE)
        target_compile_definitions(panelrig PRIVATE GPIOPANEL_LEAK_CHECK=1)
    endif()
else()
    message(STATUS "Tests: the board, end-to-end, script and kernel suites are left out (the emulated board is not built)")
endif()
