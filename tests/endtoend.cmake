# The real gpiopanel on the emulated board (tools/gpioboard), its window on a
# virtual X display (Xvfb). Included from tests/CMakeLists.txt; the board and
# the screen grabber come from tools/, added after tests/, which the
# generator expressions below do not mind.
if(DEFINED GPIOPANEL_BUILD_TOOLS AND NOT GPIOPANEL_BUILD_TOOLS)
    return()
endif()

find_package(Qt5 REQUIRED COMPONENTS Core Gui Test)

add_library(endtoendrig STATIC
    ${CMAKE_CURRENT_LIST_DIR}/endtoendrig.h ${CMAKE_CURRENT_LIST_DIR}/endtoendrig.cpp)
target_include_directories(endtoendrig PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(endtoendrig PUBLIC Qt5::Core Qt5::Gui Qt5::Test)
target_compile_definitions(endtoendrig PRIVATE
    GPIOBOARD_BINARY="$<TARGET_FILE:gpioboard>"
    GPIOPANEL_BINARY="$<TARGET_FILE:gpiopanel>"
    SCREENGRAB_BINARY="$<TARGET_FILE:screengrab>")

foreach(name tst_endtoend_binding tst_endtoend_window)
    add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
    target_link_libraries(${name} PRIVATE endtoendrig)
    add_dependencies(${name} gpioboard gpiopanel screengrab)
    # Not under umockdev: only the panel runs under the preload, started by
    # the test on the board's mount.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        TIMEOUT 300)
endforeach()
