#!/usr/bin/env bash
# The package tests' Debian roots: minimal roots of this machine's own
# release (the .deb it builds depends on that release's libraries), one for
# amd64 (package_deb) and one for arm64 (package_arm64_deb, under
# qemu-user), and one for the package of the Qt 6 build (package_deb in
# that tree, on this machine's architecture), each a tarball with the
# packages the tests install into it already fetched into its apt cache, so
# that a test downloads nothing. A fourth, "newcomer", is a root of this machine's own architecture as a new
# user's machine is (and sudo), with what script/run installs fetched, for
# the test that runs script/run there from a fresh copy of the tree.
#
#   roots.sh setup [amd64|arm64|qt6|newcomer]...   make the roots that are
#                                     missing (set-up: script/test); with
#                                     none named, all four
#   roots.sh path amd64|arm64|qt6|newcomer   print where the root is kept
#
# They are kept in $GPIOPANEL_CACHE (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/gpiopanel)/roots, made by tools/debroot,
# which reuses a root made with the same arguments. Needs root (or sudo).
set -euo pipefail

here=$(dirname -- "$(realpath -- "$0")")
die() { echo "roots: $*" >&2; exit 1; }
usage() { echo "usage: roots.sh setup [amd64|arm64|qt6|newcomer]... | roots.sh path amd64|arm64|qt6|newcomer" >&2; exit 2; }

# shellcheck source=/dev/null
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
# What the tests install: the package's dependencies beyond the base system
# (adduser, Qt's widgets and what they pull in), umockdev for its preload,
# and on amd64 gpiopanel-web's recommendations (below). Qt 5's library
# packages took the t64 names in Debian 13, of Qt 6's only the core library,
# which the others pull in. The Qt 6 root holds the package's Qt
# recommendations too: they bring the platforms a kiosk starts the panel on.
qt6=adduser,libqt6widgets6,libqt6gui6,qt6-wayland,libqt6opengl6,qt6-qpa-plugins,umockdev
case $suite in
    bookworm) fetched=adduser,libqt5widgets5,libqt5gui5,libqt5core5a,umockdev ;;
    trixie) fetched=adduser,libqt5widgets5t64,libqt5gui5t64,libqt5core5t64,umockdev ;;
    *) die "this machine is not Debian 12 (bookworm) or 13 (trixie): /etc/os-release says '${suite:-nothing}'" ;;
esac

# The amd64 root and the Qt 6 one (of this machine's architecture) also run
# gpiopanel-web with the packages the package recommends for it
# (package_deb's browser part); the arm64 test installs no recommendations.
web_fetched=xvfb,xauth,x11vnc,websockify,novnc
fetched_for() {
    case $1 in
        amd64) echo "$fetched,$web_fetched" ;;
        qt6) echo "$qt6,$web_fetched" ;;
        *) echo "$fetched" ;;
    esac
}

cache=${GPIOPANEL_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/gpiopanel}
host_arch=$(dpkg --print-architecture)
path() {
    if [[ $1 == newcomer ]]; then
        echo "$cache/roots/$suite-$host_arch-newcomer.tar"
    elif [[ $1 == qt6 ]]; then
        echo "$cache/roots/$suite-$host_arch-qt6-minbase.tar"
    else
        echo "$cache/roots/$suite-$1-minbase.tar"
    fi
}
known() { [[ $1 == amd64 || $1 == arm64 || $1 == qt6 || $1 == newcomer ]]; }

[[ $# -ge 1 ]] || usage
command=$1
shift
case $command in
    path)
        [[ $# -eq 1 ]] && known "$1" || usage
        path "$1" ;;
    setup)
        arches=("$@")
        [[ ${#arches[@]} -gt 0 ]] || arches=(amd64 arm64 qt6 newcomer)
        for arch in "${arches[@]}"; do
            known "$arch" || usage
        done
        if [[ $(id -u) -ne 0 ]]; then
            command -v sudo >/dev/null || die "needs root (or sudo)"
            exec sudo --preserve-env=GPIOPANEL_CACHE,XDG_CACHE_HOME,TMPDIR -- "$0" setup "${arches[@]}"
        fi
        for root in "${arches[@]}"; do
            if [[ $root == newcomer ]]; then
                # What script/run installs on a PC: the panel's, the
                # board's and the virtual display's sets.
                newcomer=$("$here/../../script/bootstrap" --list build board display | paste -sd,)
                "$here/../../tools/debroot/debroot" --suite "$suite" --arch "$host_arch" --include sudo \
                    --download "$newcomer" --out "$(path newcomer)"
                continue
            fi
            arch=$root
            [[ $root == qt6 ]] && arch=$host_arch
            if [[ $arch != "$host_arch" ]] &&
                ! grep -qx enabled "/proc/sys/fs/binfmt_misc/qemu-${arch/arm64/aarch64}" 2>/dev/null; then
                die "$arch programs do not run here (no binfmt_misc entry): run script/bootstrap-arm64 first"
            fi
            "$here/../../tools/debroot/debroot" --suite "$suite" --arch "$arch" --download "$(fetched_for "$root")" \
                --out "$(path "$root")"
        done ;;
    *) usage ;;
esac
