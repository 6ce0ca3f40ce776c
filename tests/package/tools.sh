#!/usr/bin/env bash
# Installs what the package tests use when it is missing (script/bootstrap's
# test set has it all, so after set-up nothing is): lintian,
# desktop-file-validate, dpkg-shlibdeps and file (which cpack runs
# for the packages' dependencies), Xvfb, FUSE's fusermount3 and man.
set -euo pipefail

packages=(lintian desktop-file-utils dpkg-dev file xvfb fuse3 man-db)
missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "package tests: installing ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
    sudo=()
else
    sudo=(sudo -n)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" \
    || { "${sudo[@]}" apt-get update -q && "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; }
