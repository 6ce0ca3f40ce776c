# Registers the emulated board's test; included from tests/CMakeLists.txt.
# The gpioboard target comes from tools/, added after tests/, which the
# generator expressions below do not mind.
if(DEFINED GPIOPANEL_BUILD_TOOLS AND NOT GPIOPANEL_BUILD_TOOLS)
    return()
endif()

find_package(Qt5 REQUIRED COMPONENTS Core Test)

add_executable(tst_gpioboard ${CMAKE_CURRENT_LIST_DIR}/../../tests/tst_gpioboard.cpp)
target_link_libraries(tst_gpioboard PRIVATE Qt5::Core Qt5::Test endtoendrig)
target_compile_definitions(tst_gpioboard PRIVATE GPIOBOARD_BINARY="$<TARGET_FILE:gpioboard>")
add_dependencies(tst_gpioboard gpioboard)
# Not under umockdev: the test reaches the board through its real mount path.
add_test(NAME tst_gpioboard COMMAND tst_gpioboard)
set_tests_properties(tst_gpioboard PROPERTIES TIMEOUT 300)
