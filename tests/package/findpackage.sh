#!/usr/bin/env bash
# The widgets library as a host window outside the tree uses it: installs
# the build tree's Development component into a scratch prefix, builds
# tests/package/host against it with find_package(gpiopanel), and runs the
# host offscreen, under umockdev's preload through the tests' own wrapper,
# WITHPRELOAD (it binds no line, and could not reach a real /sys/class/gpio
# if it did).
#
# usage: findpackage.sh BUILD_DIR WITHPRELOAD
set -euo pipefail
build=$(realpath -- "$1")
withpreload=$(realpath -- "$2")
here=$(dirname -- "$(realpath -- "$0")")

work=$(mktemp -d "${TMPDIR:-/tmp}/gpiopanel-findpackage.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" --component Development >"$work/install.log"
cmake -S "$here/host" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >"$work/configure.log" \
    || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }

# The host must take the installed headers, not the source tree's.
if grep -rIqs -- "$(realpath -- "$here/../../src")" "$work/build"; then
    echo "findpackage: the host build refers to the source tree" >&2
    exit 1
fi

QT_QPA_PLATFORM=offscreen "$withpreload" "$work/build/tankhost" >"$work/host.out" 2>"$work/host.err" \
    || { echo "findpackage: tankhost failed:"; cat "$work/host.out" "$work/host.err"; exit 1; } >&2
cat "$work/host.out"
grep -qx 'tankhost: 600000 uL, bar 60 %' "$work/host.out"
grep -qx 'tankhost: 0 uL, bar 0 %' "$work/host.out"
echo "findpackage: tankhost built against the installed gpiopanel package and ran"
