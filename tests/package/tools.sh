#!/usr/bin/env bash
# Installs what the package tests use when it is missing (script/bootstrap's
# test set has it all, so after set-up nothing is): lintian,
# desktop-file-validate, dpkg-shlibdeps and file (which cpack runs
# for the packages' dependencies), Xvfb and xauth, FUSE's fusermount3, man,
# and ss (iproute2), which tells what gpiopanel-web listens on.
set -euo pipefail

packages=(lintian desktop-file-utils dpkg-dev file xvfb xauth fuse3 man-db iproute2)
. "$(dirname "$0")/../../script/lib/packages.sh"
packages_caller="package tests"
mapfile -t missing < <(packages_missing "${packages[@]}")
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "package tests: installing ${missing[*]}"
# No one is there to type a password.
packages_install --no-prompt "${missing[@]}" || { echo "package tests: $packages_failure" >&2; exit 1; }
