# ---- package suites ----------------------------------------------------------
# What gets installed: the desktop entries, the widgets' CMake package used
# by a host project outside the tree, and (with the emulated board) the
# Debian package in a fresh root of the machine's Debian release. Set-up
# (tests/package/roots.sh, from script/test) makes the roots, with what the
# tests install into them: a test downloads nothing.

# What the package tests run (lintian, desktop-file-validate...) is
# installed by the first of them when set-up has not.
add_test(NAME package_tools COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/tools.sh)
set_tests_properties(package_tools PROPERTIES FIXTURES_SETUP packagetools TIMEOUT 600)
gpio_test_kind(package package_tools)

add_test(NAME package_desktopentry COMMAND desktop-file-validate
    ${PROJECT_SOURCE_DIR}/packaging/gpiopanel.desktop
    ${PROJECT_SOURCE_DIR}/packaging/gpiopanel-autostart.desktop)
set_tests_properties(package_desktopentry PROPERTIES FIXTURES_REQUIRED packagetools)
gpio_test_kind(package package_desktopentry)

# The udev rule's commands, for each kind of event, on a sysfs of plain
# files. They are the rule's and the shell's, the same for every build: the
# host's tree runs them, and the cross build's, whose suite would start the
# host's shell from under qemu-user, leaves them out.
if(NOT CMAKE_CROSSCOMPILING)
    add_executable(tst_udevrule package/tst_udevrule.cpp)
    target_link_libraries(tst_udevrule PRIVATE ${GPIOPANEL_QT_PACKAGE}::Core ${GPIOPANEL_QT_PACKAGE}::Test)
    target_compile_definitions(tst_udevrule PRIVATE
        RULES_FILE="${PROJECT_SOURCE_DIR}/packaging/90-gpiopanel-gpio.rules")
    add_test(NAME tst_udevrule COMMAND tst_udevrule)
    gpio_test_kind(package tst_udevrule)
endif()

# The host project is built with the build machine's own compiler, so not
# against a cross build's install. It runs under the tests' own preload
# wrapper.
if(NOT CMAKE_CROSSCOMPILING)
    add_test(NAME package_findpackage
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/findpackage.sh ${PROJECT_BINARY_DIR}
                $<TARGET_FILE:withpreload>)
    set_tests_properties(package_findpackage PROPERTIES TIMEOUT 300)
    gpio_test_kind(package package_findpackage)
endif()

# The arm64 cross build's .deb (script/build-arm64), installed into an arm64
# root made by set-up and run there under qemu-user. Alone: its emulated
# apt and dpkg keep a core
# busy for two minutes, and the unit suites' timing under qemu has less room
# than on the machine itself.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    add_test(NAME package_arm64_deb
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/arm64-deb.sh ${PROJECT_BINARY_DIR})
    set_tests_properties(package_arm64_deb PROPERTIES TIMEOUT 1200 RUN_SERIAL TRUE)
    gpio_test_kind(package package_arm64_deb)
endif()

if(TARGET gpioboard)
    # Reads the panel's lamps off a screenshot, for the script.
    add_executable(panelcolours package/panelcolours.cpp)
    target_link_libraries(panelcolours PRIVATE panelrig)
    add_test(NAME package_deb
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/debinstall.sh ${PROJECT_BINARY_DIR}
                $<TARGET_FILE:gpioboard> $<TARGET_FILE:screengrab> $<TARGET_FILE:panelcolours>)
    set_tests_properties(package_deb PROPERTIES FIXTURES_REQUIRED packagetools TIMEOUT 900)
    gpio_test_kind(package package_deb)
    gpio_test_skips(package_deb)

    # script/run as a new user starts it, from a fresh copy of the tree in
    # a fresh root of the machine's release (set-up made it): as root, and
    # as a user with sudo. It builds the tree on two cores of its own, with
    # the default Qt whatever this tree's, so only the default tree runs it.
    if(NOT CMAKE_CROSSCOMPILING AND NOT GPIOPANEL_SANITIZE AND GPIOPANEL_QT STREQUAL "5")
        foreach(who root sudo)
            add_test(NAME package_newcomer_${who}
                COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/newcomer.sh ${who} $<TARGET_FILE:panelcolours>)
            set_tests_properties(package_newcomer_${who} PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 4)
            gpio_test_kind(package package_newcomer_${who})
        endforeach()
    endif()
endif()

# A sanitizer build's program and library are not what gets installed: they
# need the sanitizers' runtimes in the fresh root and in the host project.
# The code in them runs under the sanitizers in every other suite.
if(GPIOPANEL_SANITIZE)
    set_tests_properties(package_findpackage PROPERTIES DISABLED TRUE)
    if(TEST package_deb)
        set_tests_properties(package_deb PROPERTIES DISABLED TRUE)
    endif()
endif()
