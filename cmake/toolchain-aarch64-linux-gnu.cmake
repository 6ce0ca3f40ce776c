# Cross-builds for 64-bit ARM boards (Raspberry Pi OS 64-bit and most others)
# on a Debian machine with multiarch: the compiler from
# crossbuild-essential-arm64, Qt's arm64 libraries and CMake packages from
# qtbase5-dev:arm64 under /usr/lib/aarch64-linux-gnu, and the build
# machine's own moc and uic (qtbase5-dev-tools), which Qt's arm64 CMake
# packages already point at (/usr/lib/qt5/bin).
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
#
# Arm64 programs run on the build machine under qemu-user, through
# binfmt_misc, or through the emulator that CMake puts before a test whose
# command is a target of this build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# No sysroot: with multiarch the arm64 libraries and CMake packages live in
# /usr/lib/aarch64-linux-gnu, where this makes CMake look first.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The arm64 .pc files only: the amd64 ones would hand the linker amd64 libraries.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")

# Debian 12's static emulator is qemu-aarch64-static; Debian 13's qemu-user
# is static and names it qemu-aarch64.
find_program(GPIOPANEL_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(GPIOPANEL_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${GPIOPANEL_QEMU_AARCH64})
endif()
