# ---- kernel suites ------------------------------------------------------------
# The answer table and the panel on Debian's real kernels: 6.1 (Debian 12),
# 6.12 (Debian 13) and 7.3 (trixie-backports). One boot of the kernel rig's
# virtual machine per kernel runs every suite named for it on the guest's
# own /sys/class/gpio (kernel_<series>_session); each
# kernel_<series>_<suite> then reports what its suite did there. The answer
# table runs on every kernel, the panel's end-to-end suites on the oldest
# and the newest, and the per-chip one (chipX, from 6.17 on) on the newest. The three machines boot side by side, each in its own
# results directory. A machine that cannot run the rig fails them all, the
# session saying why. A sanitizer build leaves them out: it would boot the
# machines a second time for the same kernel answers.
if(TARGET gpioboard AND NOT GPIOPANEL_SANITIZE)
    set(GPIO_KERNEL_SERIES 6.1 6.12 7.3)
    set(GPIO_KERNEL_SUITES_6.1 tst_sysfsanswers tst_endtoend_binding tst_endtoend_window tst_endtoend_levels
                               tst_endtoend_config tst_endtoend_names)
    set(GPIO_KERNEL_SUITES_6.12 tst_sysfsanswers)
    set(GPIO_KERNEL_SUITES_7.3 tst_sysfsanswers tst_endtoend_binding tst_endtoend_window tst_endtoend_levels
                               tst_endtoend_perchip tst_endtoend_config tst_endtoend_names)
    foreach(series ${GPIO_KERNEL_SERIES})
        set(results ${CMAKE_CURRENT_BINARY_DIR}/kernel/${series})
        set(binaries)
        foreach(name ${GPIO_KERNEL_SUITES_${series}})
            list(APPEND binaries $<TARGET_FILE:${name}>)
        endforeach()
        add_test(NAME kernel_${series}_session
            COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/kernel/session ${CMAKE_SOURCE_DIR}/tools/kernelrig/kernelrig
                    ${series} ${results} ${binaries})
        set_tests_properties(kernel_${series}_session PROPERTIES FIXTURES_SETUP kernel_${series} TIMEOUT 1200)
        gpio_test_kind(kernel kernel_${series}_session)
        foreach(name ${GPIO_KERNEL_SUITES_${series}})
            add_test(NAME kernel_${series}_${name} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/kernel/report ${results} ${name})
            set_tests_properties(kernel_${series}_${name} PROPERTIES FIXTURES_REQUIRED kernel_${series} TIMEOUT 60)
            gpio_test_kind(kernel kernel_${series}_${name})
            # A suite skipped in the guest is skipped here too.
            gpio_test_skips(kernel_${series}_${name})
        endforeach()
    endforeach()
endif()
