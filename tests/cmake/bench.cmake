# ---- bench -------------------------------------------------------------------
# Keeps bench/ building and running: its quick mode, tiny counts on plain
# files, a few seconds, no figures judged. The benchmark is script/bench.
if(TARGET gpiobench)
    add_test(NAME bench_quick COMMAND gpiobench --quick --out ${CMAKE_CURRENT_BINARY_DIR}/bench-quick)
    set_tests_properties(bench_quick PROPERTIES TIMEOUT 120)
    gpio_test_kind(bench bench_quick)
    # The emulated board's figures, from a results directory named relative
    # to the working directory as script/bench's default is: a few writes.
    add_test(NAME bench_board
             COMMAND gpiobench --runs 1 --writes 20 --storm 400 --sections latency,storm --out bench-board
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(bench_board PROPERTIES TIMEOUT 300)
    gpio_test_kind(bench bench_board)
endif()
