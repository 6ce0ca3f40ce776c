# ---- the emulated Raspberry Pi 3 -------------------------------------------
# The panel on a real board's GPIO driver: qemu's raspi3b on Debian's arm64
# kernels 6.1 (Debian 12) and 6.12 (Debian 13), whose pinctrl-bcm2835 serves
# the lines (tools/boardrig). The panel there is the arm64 package as a Pi's
# user installs it, set up into the rig's root by script/test's set-up
# (boardrig setup --deb); the answer table's runner is the arm64 tree's
# tst_chipanswers. One boot per kernel (rpi3_<series>_session) runs both;
# rpi3_<series>_panel and rpi3_<series>_answers report what each did. The
# two kernels boot side by side where there are cores, each in its own
# results directory. A machine that cannot run the rig fails them, the
# session saying why. The main tree alone runs them (the package is built
# against Qt 5).
if(NOT CMAKE_CROSSCOMPILING AND NOT GPIOPANEL_SANITIZE AND GPIOPANEL_QT STREQUAL "5")
    foreach(series 6.1 6.12)
        set(results ${CMAKE_CURRENT_BINARY_DIR}/rpi3/${series})
        add_test(NAME rpi3_${series}_session
            COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/rpi3/session ${CMAKE_SOURCE_DIR}/tools/boardrig/boardrig
                    ${series} ${results} ${CMAKE_SOURCE_DIR})
        set_tests_properties(rpi3_${series}_session PROPERTIES FIXTURES_SETUP rpi3_${series} TIMEOUT 900)
        gpio_test_kind(rpi3 rpi3_${series}_session)
        foreach(suite panel answers)
            add_test(NAME rpi3_${series}_${suite} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/rpi3/report ${results} ${suite})
            set_tests_properties(rpi3_${series}_${suite} PROPERTIES FIXTURES_REQUIRED rpi3_${series} TIMEOUT 60)
            gpio_test_kind(rpi3 rpi3_${series}_${suite})
        endforeach()
    endforeach()
endif()
