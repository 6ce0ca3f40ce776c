#!/usr/bin/env bash
# The Debian package as a board user gets it: builds the .deb files from the
# build tree (cpack), runs lintian on them, installs gpiopanel_*.deb with apt
# into a fresh minimal root of this machine's Debian release, which pulls in its
# dependencies, and checks what the package put there and what its postinst
# did. Then the INSTALLED gpiopanel runs in that root on the emulated board,
# its window on a virtual X display of this machine, and lamp 5 follows
# writes from outside in screenshots; and the installed gpiopanel-web
# serves the panel to this machine's browser (webcommand.sh).
#
# usage: debinstall.sh BUILD_DIR GPIOBOARD SCREENGRAB PANELCOLOURS
#
# The root never sees the machine's /sys: none is mounted in it, and the
# panel runs under umockdev's preload, which sends its /sys/class/gpio to
# the board's mount point. Everything mounted here (the root's /proc, the
# board) lives in a mount namespace of this test's own, which ends with it,
# and is unmounted on the way out even after a failure.
#
# The root is a tarball that set-up made (tests/package/roots.sh), with the
# packages apt installs here already in its cache: the test downloads
# nothing, and fails saying so when set-up has not made it.
set -euo pipefail

say() { echo "debinstall: $*"; }
die() { echo "debinstall: $*" >&2; exit 1; }
# What this machine cannot give the test is no failure of the package:
# status 4, which CTest shows as skipped.
skip() { echo "SKIP: debinstall: $*" >&2; exit 4; }

[[ $# -eq 4 ]] || die "usage: debinstall.sh BUILD_DIR GPIOBOARD SCREENGRAB PANELCOLOURS"

# chroot and mount need root.
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || skip "needs root, and there is no sudo here"
    sudo -n true 2>/dev/null || skip "needs root, and sudo asks for a password here (sudo -n fails)"
    exec sudo -n --preserve-env=GPIOPANEL_CACHE,XDG_CACHE_HOME,TMPDIR -- "$0" "$@"
fi

build=$(realpath -- "$1")
board=$(realpath -- "$2")
screengrab=$(realpath -- "$3")
panelcolours=$(realpath -- "$4")
here=$(dirname -- "$(realpath -- "$0")")
# shellcheck source=script/lib/board.sh
. "$here/../../script/lib/board.sh"
# shellcheck source=tests/package/webcommand.sh
. "$here/webcommand.sh"
# shellcheck source=tests/package/ownnamespace.sh
. "$here/ownnamespace.sh"
arch=$(dpkg --print-architecture)
# The Qt the tree is built with; its package goes into a root of its own.
qt=$(sed -n 's/^GPIOPANEL_QT:[A-Z]*=//p' "$build/CMakeCache.txt")
root_name=$arch
[[ $qt == 6 ]] && root_name=qt6
tarball=$("$here/roots.sh" path "$root_name")
[[ -f $tarball ]] || die "no Debian root for this test at $tarball: run set-up first (script/test, or tests/package/roots.sh setup $root_name)"

# ---- the outer part: a mount namespace of our own ---------------------------
if [[ -z ${GPIOPANEL_DEBINSTALL_WORK:-} ]]; then
    namespace_possible
    namespace_run DEBINSTALL "$(mktemp -d "${TMPDIR:-/tmp}/gpiopanel-debinstall.XXXXXX")" "$0" "$@"
fi

# ---- the inner part ---------------------------------------------------------
work=$GPIOPANEL_DEBINSTALL_WORK
echo $$ >"$work/inner.pid"
root=$work/root
testbed=$root/board
mount_point=$(board_mount_of "$testbed")
panel_pid=
display_pid=

mounted() { board_mounted "$1"; }

cleanup() {
    local pid
    for pid in $web_pid $panel_pid $board_pid $display_pid; do
        stop_process "$pid" 50 || true
    done
    board_unmount "$mount_point" || true
    if mounted "$root/proc"; then
        umount -l "$root/proc" || true
    fi
    if mounted "$root/dev"; then
        umount -l "$root/dev" || true
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$here/tools.sh" >"$work/tools.log" 2>&1 \
    || { cat "$work/tools.log" >&2; die "could not install what the test needs"; }

started=$(date +%s)
elapsed() { echo "$(( $(date +%s) - started )) s"; }

# ---- the packages -----------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; die "cpack failed"; }
debs=("$work/out"/*.deb)
runtime=$work/out/gpiopanel_$(dpkg-deb -f "$work/out"/gpiopanel_*.deb Version)_$arch.deb
[[ -f $runtime ]] || die "no gpiopanel .deb for $arch among: ${debs[*]}"
for deb in "${debs[@]}"; do
    say "$(basename -- "$deb"): $(stat -c %s -- "$deb") bytes, installed $(dpkg-deb -f "$deb" Installed-Size) KiB"
    dpkg-deb -c "$deb" | awk '{ print "    " $1, $3, $6 }'
    say "  Depends: $(dpkg-deb -f "$deb" Depends)"
done

# Errors fail the test; warnings and notes are shown.
lintian --fail-on error --tag-display-limit 0 "${debs[@]}" >"$work/lintian.log" 2>&1 \
    || { cat "$work/lintian.log" >&2; die "lintian found errors"; }
grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/lintian: /' || true
say "packages built and checked ($(elapsed))"

# ---- a fresh root of this machine's release ---------------------------------
# Set-up made it (tests/package/roots.sh, from script/test), with what apt
# installs below already in its cache and its package lists: this test
# downloads nothing, and apt is told so.
mkdir -- "$root"
tar -C "$root" --numeric-owner -xf "$tarball"

cp -- /etc/resolv.conf "$root/etc/resolv.conf"
# No services start in the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"
. "$here/rootdev.sh"
root_dev "$root"

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

mkdir -p -- "$root/tmp/packages"
cp -- "$runtime" "$root/tmp/packages/"
deb_in_root=/tmp/packages/$(basename -- "$runtime")
: >"$work/apt-root.log"
offline="from what set-up fetched into the root (run set-up again: tests/package/roots.sh); apt's output is above"
# Anything missing from the root's cache would be fetched: a proxy on a
# closed port of this machine makes that fail. (--no-download would, but
# apt then refuses the local .deb.)
apt=(apt-get -y -q --no-install-recommends -o Acquire::http::Proxy=http://127.0.0.1:9)
in_root getent group gpio >/dev/null && die "the fresh root has a gpio group already"
in_root "${apt[@]}" install "$deb_in_root" >>"$work/apt-root.log" 2>&1 \
    || { cat "$work/apt-root.log" >&2; die "apt could not install $(basename -- "$runtime") $offline"; }
say "apt set up $(grep -c '^Setting up ' "$work/apt-root.log" || true) packages: gpiopanel and its dependencies"
say "installed with apt ($(elapsed))"

# ---- what the package put there ---------------------------------------------
failures=0
check() {
    local what=$1; shift
    if "$@"; then
        say "ok: $what"
    else
        say "FAILED: $what" >&2
        failures=$((failures + 1))
    fi
}
status=$(in_root dpkg-query -W -f='${Status}' gpiopanel)
check "dpkg: gpiopanel $status" test "$status" = "install ok installed"
check "every library of the installed programs is there" \
    bash -c '! chroot "$1" ldd /usr/bin/gpiopanel /usr/bin/gpiopanel-watertank | grep -q "not found"' _ "$root"
version=$(dpkg-deb -f "$runtime" Version)
check "gpiopanel --version names the package's version" \
    test "$(in_root gpiopanel --version 2>&1)" = "gpiopanel $version"
gid=$(in_root getent group gpio | cut -d: -f3 || true)
check "postinst made the system group gpio (gid ${gid:-none})" test -n "$gid"
[[ -n $gid ]] && check "gpio is a system group" test "$gid" -lt 1000
rules=$root/usr/lib/udev/rules.d/90-gpiopanel-gpio.rules
check "udev rule $rules" test -f "$rules"
check "the udev rule hands the line files to gpio" grep -q 'chgrp gpio $$f' "$rules"
desktop=$root/usr/share/applications/gpiopanel.desktop
check "desktop entry valid (desktop-file-validate)" desktop-file-validate "$desktop"
check "desktop entry starts the installed program" grep -qx 'Exec=gpiopanel' "$desktop"
check "icon in the hicolor theme" test -s "$root/usr/share/icons/hicolor/scalable/apps/gpiopanel.svg"
check "autostart entry among the examples, not in /etc/xdg/autostart" \
    bash -c 'test -f "$1/usr/share/doc/gpiopanel/examples/gpiopanel-autostart.desktop" && ! test -e "$1/etc/xdg/autostart/gpiopanel.desktop"' _ "$root"
man_page=$root/usr/share/man/man1/gpiopanel.1.gz
check "man page gpiopanel(1)" test -s "$man_page"
check "man page renders without warnings and names the options" bash -c '
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null) && [[ -z $out ]] || { echo "$out"; exit 1; }
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$1" 2>/dev/null)
    for option in --lines --chip --list-chips --config --no-config --help --version -platform; do grep -qe "$option" <<<"$text" || exit 1; done' _ "$man_page"
check "man page gpiopanel-watertank(1)" test -s "$root/usr/share/man/man1/gpiopanel-watertank.1.gz"
check "the package holds no configuration" bash -c '! dpkg-deb -c "$1" | grep -q "/etc/gpiopanel" && ! test -e "$2/etc/gpiopanel.conf"' _ "$runtime" "$root"
recommends() { [[ ", $(dpkg-deb -f "$runtime" Recommends), " == *", $1, "* ]]; }
if [[ $qt == 6 ]]; then
    check "the package recommends qt6-wayland (Qt's native Wayland platform)" recommends qt6-wayland
    check "the package recommends libqt6opengl6 (the eglfs platform)" recommends libqt6opengl6
    check "the package recommends qt6-qpa-plugins (the vnc platform)" recommends qt6-qpa-plugins
    check "the package depends on Qt 6, not Qt 5" bash -c '
        depends=$(dpkg-deb -f "$1" Depends); [[ $depends == *libqt6widgets6* && $depends != *qt5* ]]' _ "$runtime"
    # What a kiosk starts the panel on (docs/qt6.md), once the Recommends
    # are in: every platform there, and the installed panel finds each.
    in_root "${apt[@]}" install qt6-wayland libqt6opengl6 qt6-qpa-plugins >>"$work/apt-root.log" 2>&1 \
        || { cat "$work/apt-root.log" >&2; die "apt could not install the package's Recommends $offline"; }
    plugins=$(in_root bash -c 'ls /usr/lib/*/qt6/plugins/platforms/')
    for platform in eglfs linuxfb vnc wayland-egl xcb; do
        check "Qt 6's $platform platform is installed" grep -qx "libq$platform.so" <<<"$plugins"
    done
else
    check "the package recommends qtwayland5 (Qt's native Wayland platform)" recommends qtwayland5
fi
# The installed program's own configuration files, in the root: a bad value
# in each is refused, naming the file, before anything is bound.
config_refusal() {
    local file=$1
    shift
    mkdir -p -- "$root$(dirname -- "$file")"
    printf 'chip=gpio-mockup-A\nlines=1-x\n' >"$root$file"
    # As an administrator's umask leaves it: the panel refuses a system
    # file that others than its owner can write.
    chmod 644 -- "$root$file"
    local said status=0
    said=$(chroot "$root" env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 "$@" timeout 20 /usr/bin/gpiopanel -platform offscreen 2>&1) || status=$?
    rm -f -- "$root$file"
    # Qt may warn first (about the runtime directory); the panel's is the last line.
    said=${said##*$'\n'}
    [[ $status -eq 2 && $said == "gpiopanel: $file: lines: \"1-x\" is neither a line number nor a range"* ]] \
        || { echo "exit $status: $said"; return 1; }
}
check "a bad /etc/gpiopanel.conf is refused" config_refusal /etc/gpiopanel.conf HOME=/root
check "a bad ~/.config/gpiopanel/gpiopanel.conf is refused" config_refusal /root/.config/gpiopanel/gpiopanel.conf HOME=/root
check "a bad \$XDG_CONFIG_HOME/gpiopanel/gpiopanel.conf is refused" \
    config_refusal /tmp/cfg/gpiopanel/gpiopanel.conf HOME=/root XDG_CONFIG_HOME=/tmp/cfg

# The postinst again, as on an upgrade: the group is there, nothing fails.
check "postinst configure a second time" in_root /var/lib/dpkg/info/gpiopanel.postinst configure 1.0
check "still one gpio group" test "$(grep -c '^gpio:' "$root/etc/group")" -eq 1
# Where udev runs, the postinst reloads the rules and applies them to the
# lines there are. A stand-in udevadm records what it is asked.
mkdir -p -- "$root/run/udev" "$root/usr/local/sbin"
printf '#!/bin/sh\necho "$*" >>/tmp/udevadm.calls\n' >"$root/usr/local/sbin/udevadm"
chmod 755 "$root/usr/local/sbin/udevadm"
chroot "$root" env -i PATH=/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin \
    /var/lib/dpkg/info/gpiopanel.postinst configure 1.0 || true
check "postinst reloads udev where it runs" grep -qx 'control --reload-rules' "$root/tmp/udevadm.calls"
check "postinst applies the rule to the gpio devices there are" \
    grep -qx 'trigger --subsystem-match=gpio --action=add' "$root/tmp/udevadm.calls"
rm -rf -- "$root/run/udev" "$root/usr/local/sbin/udevadm" "$root/tmp/udevadm.calls"

# ---- the installed panel on the emulated board ------------------------------
in_root "${apt[@]}" install umockdev >>"$work/apt-root.log" 2>&1 \
    || { cat "$work/apt-root.log" >&2; die "could not install umockdev in the root $offline"; }

preload_check=$(in_root env LD_PRELOAD="$umockdev_preload" /bin/true 2>&1)
[[ -z $preload_check ]] || die "umockdev's preload does not load in the root: $preload_check"

[[ -r /dev/fuse && -w /dev/fuse ]] || skip "no FUSE here (/dev/fuse), for the emulated board"
board_launch "$board" "$testbed" "$work/journal.txt" 2>"$work/board.err"
board_wait_mounted || { cat "$work/board.err" >&2; die "the emulated board did not mount (FUSE: /dev/fuse)"; }

# The window goes to a virtual display of this machine; the root reaches
# it through the server's abstract socket, which needs no file in the root,
# and takes a copy of its cookie.
display_dir=$work/display
mkdir -m 700 -- "$display_dir"
board_display "$display_dir" 800x480x24 -noreset || { display_pid=$board_display_pid; die "$board_display_failure"; }
display_pid=$board_display_pid
display=$DISPLAY
install -m 600 -- "$XAUTHORITY" "$root/tmp/Xauthority"

chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LC_ALL=C.UTF-8 DISPLAY="$display" XAUTHORITY=/tmp/Xauthority \
    QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=/tmp UMOCKDEV_DIR=/board LD_PRELOAD="$umockdev_preload" \
    /usr/bin/gpiopanel >"$work/panel.out" 2>"$work/panel.err" &
panel_pid=$!

# "lamps ... buttons ..." once the whole panel is bound on screen.
screen() {
    DISPLAY=$display QT_QPA_PLATFORM=xcb "$screengrab" "$work/screen.png" 2>>"$work/screengrab.log" &&
        "$panelcolours" "$work/screen.png"
}
wait_for() {
    local tries=$1; shift
    for _ in $(seq "$tries"); do
        "$@" && return 0
        kill -0 "$panel_pid" 2>/dev/null || return 1
        sleep 0.2
    done
    return 1
}
lamp5() { [[ $(screen) =~ ^lamps\ ....$1 ]]; }
bound() { [[ $(screen) == lamps* ]]; }
wait_for 100 board_bound "$work/journal.txt" "$board_panel_lines" \
    || { cat "$work/panel.err" >&2; die "the installed panel did not bind its $board_panel_lines lines"; }
wait_for 100 bound \
    || { cat "$work/panel.err" >&2; die "the installed panel did not show all $board_panel_lines bound widgets ($(screen))"; }
# Line 5 is low: its lamp makes it an output at low in one write.
check "the installed panel bound line 5 on the board" bash -c '
    grep -q " export \"5\" ok" "$1" && grep -q " gpio5/direction \"low\" ok" "$1"' _ "$work/journal.txt"
say "panel on screen: $(screen)"
check "lamp 5 gray while line 5 is low" lamp5 G
printf '1' >"$mount_point/gpio5/value"
check "lamp 5 turns red after an outside write of 1" wait_for 25 lamp5 R
printf '0' >"$mount_point/gpio5/value"
check "lamp 5 turns gray again after an outside write of 0" wait_for 25 lamp5 G
check "the panel is still running" kill -0 "$panel_pid"
check "gpiopanel --list-chips lists the board's chip, without a display" bash -c '
    listed=$(chroot "$1" env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 UMOCKDEV_DIR=/board LD_PRELOAD="$2" \
             /usr/bin/gpiopanel --list-chips) || exit 1
    [[ $listed == "gpiochip1 \"gpio-mockup-A\": base 1, 24 lines (1-24), exported: 1-24" ]] || { echo "$listed"; exit 1; }' _ "$root" "$umockdev_preload"

stop_process "$panel_pid" 50 || true
panel_pid=

# Where there is no display at all (a service, a first try over ssh with
# -platform offscreen), the installed panel binds its lines all the same:
# the last of them, line 24, is written again after this start.
journal_seen=$(wc -l <"$work/journal.txt")
chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    XDG_RUNTIME_DIR=/tmp UMOCKDEV_DIR=/board LD_PRELOAD="$umockdev_preload" \
    /usr/bin/gpiopanel >>"$work/panel.out" 2>>"$work/panel.err" &
panel_pid=$!
bound_again() { tail -n +"$((journal_seen + 1))" "$work/journal.txt" | grep -q ' gpio24/'; }
check "the installed panel binds its lines offscreen" wait_for 100 bound_again
stop_process "$panel_pid" 50 || true
panel_pid=
stop_process "$board_pid" 50 || true
board_pid=
stop_process "$display_pid" 50 || true
display_pid=
check "the board unmounted itself" bash -c '! grep -qF " $1 " /proc/self/mountinfo' _ "$mount_point"

# ---- the installed gpiopanel-web, in a browser ------------------------------
check_web_command "$runtime"
check "the board unmounted itself again" bash -c '! grep -qF " $1 " /proc/self/mountinfo' _ "$mount_point"
umount "$root/proc"
umount "$root/dev"
check "nothing of the root is left mounted" bash -c '! grep -qF " $1/" /proc/self/mountinfo' _ "$root"

say "$failures failed checks ($(elapsed))"
[[ $failures -eq 0 ]] || { say "panel's standard error:"; cat "$work/panel.err"; exit 1; }
