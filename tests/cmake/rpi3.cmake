# ---- the emulated Raspberry Pi 3 -------------------------------------------
# The panel on a real board's GPIO driver: qemu's raspi3b on Debian's arm64
# kernels 6.1 (Debian 12) and 6.12 (Debian 13), whose pinctrl-bcm2835 serves
# the lines (tools/boardrig). The panel there is the arm64 package as a Pi's
# user installs it, set up into the rig's root by script/test's set-up
# (boardrig setup --deb). One boot per kernel; the two boot side by side
# where there are cores, each in its own results directory. A machine that
# cannot run the rig fails them, saying why. The main tree alone runs them.
if(NOT CMAKE_CROSSCOMPILING AND NOT GPIOPANEL_SANITIZE)
    foreach(series 6.1 6.12)
        add_test(NAME rpi3_${series}_panel
            COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/rpi3/session ${CMAKE_SOURCE_DIR}/tools/boardrig/boardrig
                    ${series} ${CMAKE_CURRENT_BINARY_DIR}/rpi3/${series})
        set_tests_properties(rpi3_${series}_panel PROPERTIES TIMEOUT 900)
        gpio_test_kind(board-rpi3 rpi3_${series}_panel)
    endforeach()
endif()
