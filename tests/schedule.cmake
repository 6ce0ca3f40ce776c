# How the suites share a machine when CTest runs them side by side
# (script/test runs ctest -j). Applied at the end of tests/CMakeLists.txt, by
# test name, so that it holds for every test that directory registers, the
# kernel suites of each series included, and for the other trees' tests.
#
# COST: CTest starts the costliest first. A test without one is ordered by
# CTest's own record of its last runs (Testing/Temporary/CTestCostData.txt);
# the long ones are set here, so that even a first run starts the virtual
# machines and the other trees early, rather than leaving one of them to run
# on alone at the end. The sanitizer tree comes before the arm64 tree: it
# mostly waits on timers, so it goes beside a kernel session, where the arm64
# tree (qemu-user, then apt and dpkg under it) would slow the session's
# emulated processors by half (131 s beside the one, 201 s beside the other,
# on two cores).
#
# PROCESSORS: the slots of ctest -j a test takes. A kernel session takes two:
# its virtual machine emulates its processors (TCG), and its guest times the
# panel. On two cores (ctest -j4) two sessions may boot side by side, or one
# beside two other tests; where there are more cores, more. The sanitizer
# tree takes one, though its own suite runs two at a time: its timed suites
# run alone there (below), and the rest are short.
#
# What every suite leaves for the others: the virtual displays are numbered
# by Xvfb itself (-displayfd), the VNC server's port is one the test found
# free, the emulated board and the packages' roots live in directories of
# their own, and the kernel sessions write only their own results directory.
# None of them needs a machine to itself.
#
# RUN_SERIAL, under the sanitizers only: the suites that bound a period from
# both sides (a tick, a pulse, the export's wait, the tank's rates). In a
# release build they keep their bounds two or three at a time on two cores
# beside the rest; unoptimised and under the sanitizers, two of them side by
# side on two cores see a tick held back by a busy processor and the next one
# catch up (ticks 38 ms apart for 50 ms, a pulse of 94 ms for 100 ms). The
# bounds catch real faults (a doubled tick, a halved pulse) and stay as they
# are; those suites run alone in that tree instead.
set(GPIO_TIMED_SUITES tst_gpio tst_gpiooutput tst_mainwindow tst_cuveeau tst_arriveeeau
    tst_capteurniveau tst_watertank tst_endtoend_binding tst_endtoend_window tst_endtoend_record
    tst_endtoend_recordfile)

# The properties above for the test NAME, into OUT: applied at the end to
# every test tests/CMakeLists.txt registers, and written into the other
# trees' tests, which ctest registers (see "other build trees" there).
function(gpio_schedule_properties name out)
    set(properties)
    if(GPIOPANEL_SANITIZE AND name IN_LIST GPIO_TIMED_SUITES)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    # Only their order matters.
    if(name MATCHES "^kernel_(.+_)?session$")
        list(APPEND properties COST 300 PROCESSORS 2)
    elseif(name MATCHES "^rpi3_.+_session$")
        # One emulated processor (single-threaded TCG), and a panel it times.
        list(APPEND properties COST 280 PROCESSORS 1)
    elseif(name STREQUAL "sanitizer_tree")
        list(APPEND properties COST 250)
    elseif(name STREQUAL "arm64_tree")
        list(APPEND properties COST 200)
    elseif(name STREQUAL "qt6_tree")
        list(APPEND properties COST 180)
    elseif(name STREQUAL "package_deb")
        list(APPEND properties COST 120)
    elseif(name MATCHES "^package_newcomer_")
        # Its own build takes two cores.
        list(APPEND properties COST 150 PROCESSORS 2)
    endif()
    set(${out} "${properties}" PARENT_SCOPE)
endfunction()

function(gpio_schedule_tests)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(name ${tests})
        gpio_schedule_properties(${name} properties)
        if(properties)
            set_tests_properties(${name} PROPERTIES ${properties})
        endif()
    endforeach()
endfunction()
cmake_language(DEFER CALL gpio_schedule_tests)
