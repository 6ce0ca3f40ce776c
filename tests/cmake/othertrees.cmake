# ---- other build trees ---------------------------------------------------------
# script/test builds the project three times more, with the sanitizers, for
# arm64 and against Qt 6, and names those trees to its one ctest run here,
# in the environment (GPIOPANEL_SANITIZER_TREE, GPIOPANEL_ARM64_TREE,
# GPIOPANEL_QT6_TREE: absolute paths), so that the run's closing summary
# counts their suites too. Each tree's suite runs as one test; on failure its
# output says which of its tests failed. ctest registers the three as it reads this directory (othertrees.cmake, written
# here), not the configuration: a plain ctest here runs only what is built
# here (unnamed, each is listed as disabled, so that ctest --print-labels
# shows every kind). Only the main tree has them: the other trees are the
# ones named.
if(NOT GPIOPANEL_SANITIZE AND NOT CMAKE_CROSSCOMPILING AND GPIOPANEL_QT STREQUAL "5")
    set(othertrees "# Written by tests/CMakeLists.txt; read by ctest.\n")
    function(gpio_add_tree_test name variable label)
        gpio_schedule_properties(${name} schedule)
        list(JOIN schedule " " schedule)
        list(JOIN ARGN " " options)
        string(APPEND othertrees
            "if(NOT \"\$ENV{${variable}}\" STREQUAL \"\")\n"
            "    add_test(${name} \"${CMAKE_CTEST_COMMAND}\" --test-dir \"\$ENV{${variable}}\" ${options})\n"
            "    set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT 1800 ${schedule})\n"
            "else()\n"
            "    add_test(${name} \"${CMAKE_CTEST_COMMAND}\" --version)\n"
            "    set_tests_properties(${name} PROPERTIES LABELS ${label} DISABLED TRUE)\n"
            "endif()\n")
        set(othertrees "${othertrees}" PARENT_SCOPE)
    endfunction()

    # Most of its tests wait on timers, not on the processor.
    gpio_add_tree_test(sanitizer_tree GPIOPANEL_SANITIZER_TREE sanitizer --output-on-failure -j2)
    gpio_add_tree_test(arm64_tree GPIOPANEL_ARM64_TREE arm64 --output-on-failure)
    # The kernel, browser and bench suites stay in this tree (see
    # script/test-qt6). Its end-to-end suites mostly wait on the panel and
    # the display.
    gpio_add_tree_test(qt6_tree GPIOPANEL_QT6_TREE qt6 --output-on-failure -LE "kernel|browser|bench" -j2)
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/othertrees.cmake CONTENT "${othertrees}" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/othertrees.cmake)
endif()
