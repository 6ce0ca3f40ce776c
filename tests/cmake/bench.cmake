# ---- bench -------------------------------------------------------------------
# Keeps bench/ building and running: its quick mode, tiny counts on plain
# files, a few seconds, no figures judged. The benchmark is script/bench.
if(TARGET gpiobench)
    add_test(NAME bench_quick COMMAND gpiobench --quick --out ${CMAKE_CURRENT_BINARY_DIR}/bench-quick)
    set_tests_properties(bench_quick PROPERTIES TIMEOUT 120)
    gpio_test_kind(bench bench_quick)
endif()
