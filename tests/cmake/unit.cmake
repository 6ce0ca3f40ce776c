# ---- unit suites ------------------------------------------------------------

function(gpio_add_unit_test name)
    add_executable(${name} unit/${name}.cpp ${ARGN})
    target_link_libraries(${name} PRIVATE sysfsfixture gpiopanelwidgets)
    gpio_run_under_preload(${name} unit)
endfunction()

gpio_add_unit_test(tst_gpio unit/tst_gpio.h unit/tst_gpio_failures.cpp)
gpio_add_unit_test(tst_gpiobinding)
gpio_add_unit_test(tst_gpioinput)
gpio_add_unit_test(tst_gpiooutput)
gpio_add_unit_test(tst_togglebp)
gpio_add_unit_test(tst_mainwindow unit/tst_mainwindow.h unit/tst_mainwindow_binder.cpp)
gpio_add_unit_test(tst_linemap unit/tst_linemap.h unit/tst_linemap_names.cpp)
gpio_add_unit_test(tst_lineconfig)
gpio_add_unit_test(tst_chiplist)
gpio_add_unit_test(tst_linedescription)
gpio_add_unit_test(tst_chardevicelines)
# The cross build's suites run under qemu-user, which answers the GPIO ioctls
# on a plain file otherwise than a kernel does.
if(CMAKE_CROSSCOMPILING_EMULATOR)
    target_compile_definitions(tst_chardevicelines PRIVATE GPIOPANEL_UNDER_QEMU_USER)
endif()
gpio_add_unit_test(tst_recorder)
target_link_libraries(tst_recorder PRIVATE vcdreader)
gpio_add_unit_test(tst_recorderpipe)
gpio_add_unit_test(tst_cuveeau)
gpio_add_unit_test(tst_arriveeeau)
gpio_add_unit_test(tst_capteurniveau)

# The answer table (answers/sysfs-answers.table) on the kernel model, on
# plain files under the preload as the unit suites meet it; the board and
# kernel suites below run the same rows on the board and the real kernels.
add_executable(tst_modelanswers answers/tst_sysfsanswers.cpp answers/answertable.h answers/answertable.cpp
                                answers/answertarget.h answers/modeltarget.cpp
                                fixtures/testchip.h fixtures/testchip.cpp)
target_link_libraries(tst_modelanswers PRIVATE sysfsfixture)
target_compile_definitions(tst_modelanswers PRIVATE
    ANSWER_TABLE="${CMAKE_CURRENT_SOURCE_DIR}/answers/sysfs-answers.table")
gpio_run_under_preload(tst_modelanswers unit)
# The same rows on a Raspberry Pi's pin controller (pinctrl-bcm2835).
add_test(NAME tst_modelanswers_bcm2835 COMMAND withpreload $<TARGET_FILE:tst_modelanswers>)
set_tests_properties(tst_modelanswers_bcm2835 PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GPIOPANEL_BOARD_PROFILE=bcm2835;${GPIO_TEST_ENVIRONMENT}"
    TIMEOUT 300)
gpio_test_kind(unit tst_modelanswers_bcm2835)
# The same runner on a real board's own chip, inside the board rig's
# emulated Raspberry Pi (tools/boardrig) only: the arm64 tree's build runs
# there, from the rpi3 sessions (tests/cmake/rpi3.cmake); here it is only
# built.
add_executable(tst_chipanswers answers/tst_sysfsanswers.cpp answers/answertable.h answers/answertable.cpp
                               answers/answertarget.h answers/chiptarget.cpp
                               fixtures/testchip.h fixtures/testchip.cpp)
target_include_directories(tst_chipanswers PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
target_link_libraries(tst_chipanswers PRIVATE ${GPIOPANEL_QT_PACKAGE}::Test testrig)
target_compile_definitions(tst_chipanswers PRIVATE
    ANSWER_TABLE="${CMAKE_CURRENT_SOURCE_DIR}/answers/sysfs-answers.table")
