# ---- bench -------------------------------------------------------------------
# Keeps bench/ building and running: its quick mode, tiny counts on plain
# files, a few seconds, no figures judged. The benchmark is script/bench.
if(TARGET gpiobench)
    add_test(NAME bench_quick COMMAND gpiobench --quick --out ${CMAKE_CURRENT_BINARY_DIR}/bench-quick)
    set_tests_properties(bench_quick PROPERTIES TIMEOUT 120)
    gpio_test_kind(bench bench_quick)

    # The panel's probe built against copies of the lamp's source with a
    # regression planted (bench/plant.cmake): a second read of the file, and
    # a restyle on every notification. Their own copy of the lamp comes
    # before the widget library's, which then adds none of its own. Built
    # for the test below only, and never installed.
    set(planted_probes "")
    foreach(plant readtwice restyle)
        set(copy ${CMAKE_CURRENT_BINARY_DIR}/planted/gpioinput-${plant}.cpp)
        add_custom_command(OUTPUT ${copy}
            COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/src/gpioinput.cpp -DCOPY=${copy}
                    -DPLANT=${plant} -P ${PROJECT_SOURCE_DIR}/bench/plant.cmake
            DEPENDS ${PROJECT_SOURCE_DIR}/src/gpioinput.cpp ${PROJECT_SOURCE_DIR}/bench/plant.cmake
            COMMENT "Planting '${plant}' in a copy of the lamp")
        add_executable(lampprobe-${plant} ${PROJECT_SOURCE_DIR}/bench/lampprobe.cpp ${copy})
        target_include_directories(lampprobe-${plant} PRIVATE ${PROJECT_SOURCE_DIR}/bench
                                                              ${PROJECT_SOURCE_DIR}/tools/withpreload)
        target_link_libraries(lampprobe-${plant} PRIVATE gpiopanelwidgets ${CMAKE_DL_LIBS})
        string(TOUPPER ${plant} upper)
        list(APPEND planted_probes LAMPPROBE_${upper}="$<TARGET_FILE:lampprobe-${plant}>")
    endforeach()

    # The bench catches both: each makes a row print over, which the real
    # lamp keeps ok.
    add_executable(tst_benchregressions bench/tst_benchregressions.cpp)
    target_link_libraries(tst_benchregressions PRIVATE ${GPIOPANEL_QT_PACKAGE}::Core ${GPIOPANEL_QT_PACKAGE}::Test)
    target_compile_definitions(tst_benchregressions PRIVATE
        GPIOBENCH="$<TARGET_FILE:gpiobench>"
        LAMPPROBE="$<TARGET_FILE:lampprobe>"
        ${planted_probes}
        BENCH_REPORT="${PROJECT_SOURCE_DIR}/bench/report.py")
    add_dependencies(tst_benchregressions gpiobench lampprobe-readtwice lampprobe-restyle)
    add_test(NAME tst_benchregressions COMMAND tst_benchregressions)
    # No Python to run the report: a skip.
    set_tests_properties(tst_benchregressions PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 4)
    gpio_test_kind(bench tst_benchregressions)

    # The emulated board's figures, from a results directory named relative
    # to the working directory as script/bench's default is: a few writes.
    add_test(NAME bench_board
             COMMAND gpiobench --runs 1 --writes 20 --storm 400 --sections latency,storm --out bench-board
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(bench_board PROPERTIES TIMEOUT 300)
    gpio_test_kind(bench bench_board)
endif()
