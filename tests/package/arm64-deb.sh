#!/usr/bin/env bash
# The arm64 package as a board user gets it: gpiopanel_*_arm64.deb, packed
# from the arm64 build tree with CPack, is installed with apt into a fresh
# arm64 root (minbase) of this machine's Debian release, which pulls its
# dependencies, and the
# installed program runs there under qemu-user: `gpiopanel --version`, then the panel offscreen on a
# sysfs of plain files under umockdev's preload, where it must make line 1 an
# output.
#
#   tests/package/arm64-deb.sh BUILD_DIR
#
# The root is no board: no sysfs is mounted in it, so even a panel that
# missed the preload would find no /sys/class/gpio to write to. Everything
# runs in a private mount and PID namespace: whatever happens, the mounts
# and processes of the root end with it.
#
# The root is a tarball that set-up made (tests/package/roots.sh, a few
# minutes under qemu), with the packages apt installs here already in its
# cache: the test downloads nothing, and fails saying so when set-up has not
# made it. Needs root (or sudo) and qemu-user with binfmt_misc:
# script/bootstrap-arm64 sets them up.
set -euo pipefail

fail() {
    echo "arm64-deb: $*" >&2
    exit 1
}

if [[ ${1:-} == --inside ]]; then
    inside=1
    shift
else
    inside=0
fi

# ---- inside the namespaces: install and run ----------------------------------
if [[ $inside -eq 1 ]]; then
    root=$1 deb=$2 log=$3

    mount -t proc proc "$root/proc"
    . "$(dirname -- "$(realpath -- "$0")")/rootdev.sh"
    root_dev "$root"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # No services start in the root.
    printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
    chmod +x "$root/usr/sbin/policy-rc.d"
    # A scratch root, thrown away afterwards: dpkg need not sync every file.
    echo force-unsafe-io > "$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
    cp "$deb" "$root/tmp/"

    in_root() {
        chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
            DEBIAN_FRONTEND=noninteractive "$@"
    }
    # Anything missing from the root's cache would be fetched: a proxy on a
    # closed port of this machine makes that fail. (--no-download would, but
    # apt then refuses the local .deb.)
    apt=(apt-get -q -y --no-install-recommends -o APT::Sandbox::User=root
         -o Acquire::http::Proxy=http://127.0.0.1:9)
    # Runs one command in the root, its output to the log; says how it went.
    step() {
        local what=$1 start=$SECONDS
        shift
        echo "== $what" >> "$log"
        if in_root "$@" >> "$log" 2>&1; then
            echo "== $what: $((SECONDS - start)) s" >> "$log"
            return 0
        fi
        echo "== $what: failed after $((SECONDS - start)) s" >> "$log"
        return 1
    }
    must() {
        step "$@" && return
        tail -n 20 "$log" >&2
        fail "$1 failed, from what set-up fetched into the root (tests/package/roots.sh; whole log: $log)"
    }

    must "apt-get install ./$(basename "$deb")" "${apt[@]}" install "/tmp/$(basename "$deb")"
    [[ $(in_root dpkg-query -W -f='${Architecture}' gpiopanel) == arm64 ]] ||
        fail "gpiopanel is not installed as an arm64 package"
    # Debian 13 renamed it libqt5widgets5t64.
    in_root dpkg-query -W -f='${Status}\n' 'libqt5widgets5*' 2>/dev/null | grep -qx 'install ok installed' ||
        fail "installing the package did not pull in Qt (libqt5widgets5 or libqt5widgets5t64)"

    # --version answers without a display and without touching any line.
    version=$(in_root dpkg-query -W -f='${Version}' gpiopanel)
    expected="gpiopanel ${version%%-*}"
    if ! answer=$(in_root timeout 60 gpiopanel --version 2>&1); then
        fail "gpiopanel --version failed: $answer"
    fi
    [[ $answer == "$expected" ]] || fail "gpiopanel --version said '$answer', expected '$expected'"
    echo "arm64-deb: $answer (arm64, under qemu-user)"

    # The binding, on plain files: export and the line directories as the
    # kernel would have them after an export.
    must "apt-get install umockdev" "${apt[@]}" install umockdev
    gpio=$root/tmp/testbed/sys/class/gpio
    mkdir -p "$gpio"
    : > "$gpio/export"
    : > "$gpio/unexport"
    for line in $(seq 1 24); do
        mkdir "$gpio/gpio$line"
        echo in > "$gpio/gpio$line/direction"
        echo 0 > "$gpio/gpio$line/value"
        echo none > "$gpio/gpio$line/edge"
    done
    in_root env QT_QPA_PLATFORM=offscreen UMOCKDEV_DIR=/tmp/testbed \
        umockdev-wrapper gpiopanel > "$root/tmp/panel.log" 2>&1 &
    panel=$!
    direction=
    for _ in $(seq 1 600); do
        direction=$(cat "$gpio/gpio1/direction")
        [[ $direction == out ]] && break
        kill -0 "$panel" 2>/dev/null || break
        sleep 0.1
    done
    kill "$panel" 2>/dev/null || true
    wait "$panel" 2>/dev/null || true
    if [[ $direction != out ]]; then
        cat "$root/tmp/panel.log" >&2
        fail "the installed panel did not make line 1 an output (direction: '$direction')"
    fi
    echo "arm64-deb: the installed panel bound line 1 (direction out) on a plain-file sysfs"
    exit 0
fi

# ---- outside: the package, the cached root, the namespaces -----------------
[[ $# -eq 1 ]] || fail "usage: $0 BUILD_DIR"
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || fail "needs root (or sudo)"
    exec sudo -n --preserve-env=GPIOPANEL_CACHE,XDG_CACHE_HOME,TMPDIR -- "$0" "$@"
fi
build=$(realpath -- "$1")

grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-aarch64 2>/dev/null ||
    fail "arm64 programs do not run here: no qemu-aarch64 entry in binfmt_misc (script/bootstrap-arm64)"

rootball=$("$(dirname -- "$(realpath -- "$0")")/roots.sh" path arm64)
[[ -f $rootball ]] || fail "no arm64 root for this test at $rootball: run set-up first (script/test, or tests/package/roots.sh setup arm64)"

work=$(mktemp -d "${TMPDIR:-/tmp}/gpiopanel-arm64.XXXXXX")
inner=
cleanup() {
    [[ -n $inner ]] && kill -KILL "$inner" 2>/dev/null
    # The mounts lived in the namespace, which is gone; never delete through
    # a mount that is still there.
    if grep -qF " $work/" /proc/self/mountinfo; then
        echo "arm64-deb: still mounted below $work, left in place" >&2
        return
    fi
    rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The package of this build tree, as script/build-arm64 packs it. dpkg-shlibdeps
# reads the arm64 binaries and finds their libraries through DEB_HOST_ARCH.
(cd "$build" && DEB_HOST_ARCH=arm64 cpack --config CPackConfig.cmake -B "$work/packages") \
    > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/packages/gpiopanel_*_arm64.deb)
[[ -f ${debs[0]} ]] || fail "cpack made no gpiopanel_*_arm64.deb"

: > "$build/arm64-deb.log"
mkdir "$work/root"
tar -xf "$rootball" -C "$work/root" --numeric-owner
# The root's processes, qemu'd panel included, live in a PID namespace whose
# first process is the inner part: when it ends, or unshare is killed, they
# all end, and the mount namespace with them.
# unshare makes the new namespace's mounts private from / down, which the
# kernel refuses (EINVAL) where / is not a mount point: in a plain chroot.
# Tried first, so that the reason is said rather than unshare's errno.
if ! why=$(unshare --mount --propagation private true 2>&1); then
    [[ $why != *"Invalid argument"* ]] || fail "needs / to be a mount point, for a mount namespace of its own (in a chroot: bind-mount its directory onto itself, mount --bind DIR DIR, before chroot DIR)"
    fail "cannot make a mount namespace of its own: $why"
fi
unshare --mount --propagation private --pid --fork --kill-child \
    "$BASH" "$0" --inside "$work/root" "${debs[0]}" "$build/arm64-deb.log" &
inner=$!
status=0
wait "$inner" || status=$?
inner=
if grep -qF " $work/" /proc/self/mountinfo; then
    fail "something is still mounted below $work"
fi
[[ $status -eq 0 ]] || exit "$status"
echo "arm64-deb: passed"
