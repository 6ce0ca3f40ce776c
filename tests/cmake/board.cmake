# ---- board suites -------------------------------------------------------------
# Not under umockdev: these reach the board through its real mount path, and
# start the programs under test under the preload themselves.
if(TARGET gpioboard)
    function(gpio_add_board_test name)
        add_executable(${name} board/${name}.cpp ${ARGN})
        target_link_libraries(${name} PRIVATE panelrig)
        target_compile_definitions(${name} PRIVATE GPIOBOARD_BINARY="$<TARGET_FILE:gpioboard>")
        add_dependencies(${name} gpioboard)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${GPIO_TEST_ENVIRONMENT}" TIMEOUT 300)
        gpio_test_kind(board ${name})
        gpio_test_skips(${name})
    endfunction()

    gpio_add_board_test(tst_gpioboard board/tst_gpioboard.h board/tst_gpioboard_runs.cpp
                        board/tst_gpioboard_journal.cpp board/tst_gpioboard_perchip.cpp)

    # The answer table (answers/sysfs-answers.table) on the board; the kernel
    # suites below run it on the real kernel.
    add_executable(tst_sysfsanswers answers/tst_sysfsanswers.cpp answers/answertable.h answers/answertable.cpp
                                    answers/answertarget.h answers/rigtarget.cpp)
    target_link_libraries(tst_sysfsanswers PRIVATE panelrig)
    target_compile_definitions(tst_sysfsanswers PRIVATE
        ANSWER_TABLE="${CMAKE_CURRENT_SOURCE_DIR}/answers/sysfs-answers.table" ANSWERS_ON_THE_RIG)
    add_dependencies(tst_sysfsanswers gpioboard)
    add_test(NAME tst_sysfsanswers COMMAND tst_sysfsanswers)
    set_tests_properties(tst_sysfsanswers PROPERTIES TIMEOUT 300)
    gpio_test_kind(board tst_sysfsanswers)
    # The same table on a board with both interfaces, as from 6.17 on: the
    # per-chip rows (chipX) run there too.
    add_test(NAME tst_sysfsanswers_both COMMAND tst_sysfsanswers)
    set_tests_properties(tst_sysfsanswers_both PROPERTIES TIMEOUT 300 ENVIRONMENT GPIOPANEL_BOARD_SYSFS=both)
    gpio_test_kind(board tst_sysfsanswers_both)
    # And on a Raspberry Pi's pin controller (gpioboard --profile bcm2835).
    add_test(NAME tst_sysfsanswers_bcm2835 COMMAND tst_sysfsanswers)
    set_tests_properties(tst_sysfsanswers_bcm2835 PROPERTIES TIMEOUT 300 ENVIRONMENT GPIOPANEL_BOARD_PROFILE=bcm2835)
    gpio_test_kind(board tst_sysfsanswers_bcm2835)
    gpio_test_skips(tst_sysfsanswers tst_sysfsanswers_both tst_sysfsanswers_bcm2835)
endif()
