#!/usr/bin/env bash
# script/run where a new user starts: a fresh minimal root of this machine's
# Debian release with nothing of the project installed, a fresh copy of the
# tree (its files as a clone has them, no build), and script/run with no
# option, as root or as a user with sudo. It must set up the Debian packages
# it needs with apt, build, start the panel on the emulated board with its
# window on a virtual display and the screenshot, show lamp 5 red after a
# write from another shell, stop everything on Ctrl-C, and leave nothing
# behind: no process, no mount, no session directory.
#
# usage: newcomer.sh root|sudo PANELCOLOURS
#
# The root is a tarball that set-up made (tests/package/roots.sh setup
# newcomer), with sudo and with what script/run installs fetched into it:
# apt finds those packages in a repository of plain files in the root, and
# any download is sent to a closed port, so that the test downloads nothing
# and script/run's apt-get update and install are the real ones. The root
# never sees the machine's /sys, and everything mounted lives in a mount and
# process namespace of this test's own, which ends with it.
#
# The build runs on two cores, as on a small machine. "sudo" is skipped
# (exit 4) where the test's work directory cannot run setuid programs.
set -euo pipefail

say() { echo "newcomer: $*"; }
die() { echo "newcomer: $*" >&2; exit 1; }
skip() { echo "newcomer: skipped: $*"; exit 4; }

[[ $# -eq 2 && ( $1 == root || $1 == sudo ) ]] || die "usage: newcomer.sh root|sudo PANELCOLOURS"

# chroot, mount and unshare need root.
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || die "needs root (or sudo)"
    exec sudo -n --preserve-env=GPIOPANEL_CACHE,XDG_CACHE_HOME,TMPDIR -- "$0" "$@"
fi

who=$1
panelcolours=$(realpath -- "$2")
here=$(dirname -- "$(realpath -- "$0")")
tree=$(realpath -- "$here/../..")
# shellcheck source=tests/package/ownnamespace.sh
. "$here/ownnamespace.sh"
tarball=$("$here/roots.sh" path newcomer)
[[ -f $tarball ]] || die "no Debian root for this test at $tarball: run set-up first (script/test, or tests/package/roots.sh setup newcomer)"
[[ -c /dev/fuse ]] || die "this machine has no /dev/fuse: the emulated board cannot mount here"

# ---- the outer part: namespaces of our own ----------------------------------
if [[ -z ${GPIOPANEL_NEWCOMER_WORK:-} ]]; then
    namespace_possible
    work=$(mktemp -d "${TMPDIR:-/tmp}/gpiopanel-newcomer.XXXXXX")
    if [[ $who == sudo ]] && findmnt -n -o OPTIONS --target "$work" | tr ',' '\n' | grep -qx nosuid; then
        rm -rf -- "$work"
        skip "$work is on a nosuid mount, where sudo cannot run"
    fi
    # The inner part checks that script/run left no process in the root,
    # and ends any it finds.
    namespace_run NEWCOMER "$work" "$0" "$@"
fi

# ---- the inner part ---------------------------------------------------------
work=$GPIOPANEL_NEWCOMER_WORK
echo $$ >"$work/inner.pid"
root=$work/root
run_pid=

# Processes whose root is the test's root.
in_root_processes() {
    local link
    for link in /proc/[0-9]*/root; do
        [[ $(readlink "$link" 2>/dev/null) == "$root" ]] && { link=${link#/proc/}; echo "${link%/root}"; }
    done
    return 0
}

cleanup() {
    [[ -z $run_pid ]] || kill -TERM "$run_pid" 2>/dev/null || true
    local pids
    pids=$(in_root_processes)
    [[ -z $pids ]] || kill -KILL $pids 2>/dev/null || true
    # What the board left mounted, deepest first, then the root's own.
    awk -v p="$root/" 'index($5, p) == 1 { print $5 }' /proc/self/mountinfo | sort -r |
        while read -r path; do umount -l "$path" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

started=$(date +%s)
elapsed() { echo "$(( $(date +%s) - started )) s"; }

# ---- a fresh root, and nothing to download ----------------------------------
mkdir -- "$root"
tar -C "$root" --numeric-owner -xf "$tarball"
debs=/srv/newcomer-debs
mkdir -p -- "$root$debs"
mv -- "$root"/var/cache/apt/archives/*.deb "$root$debs/"
# A repository of plain files: the index dpkg-scanpackages would write,
# from each package's control fields, its file's name, size and checksum.
for deb in "$root$debs"/*.deb; do
    dpkg-deb -f "$deb"
    printf 'Filename: ./%s\nSize: %s\nSHA256: %s\n\n' "${deb##*/}" "$(stat -c %s -- "$deb")" \
        "$(sha256sum -- "$deb" | cut -d' ' -f1)"
done >"$root$debs/Packages"
printf 'deb [trusted=yes] file:%s ./\n' "$debs" >"$root/etc/apt/sources.list"
rm -f -- "$root"/etc/apt/sources.list.d/*
# Anything not there would be fetched: a proxy on a closed port of this
# machine makes that fail.
printf 'Acquire::http::Proxy "http://127.0.0.1:9";\nAcquire::https::Proxy "http://127.0.0.1:9";\n' \
    >"$root/etc/apt/apt.conf.d/99newcomer-offline"
# The root is thrown away after the test: dpkg need not sync each file it
# unpacks (half of apt's time on two cores).
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/newcomer-unsafe-io"
# No services start in the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"
. "$here/rootdev.sh"
root_dev "$root"
# The emulated board's FUSE device, and nothing else of the machine's.
mknod -m 666 "$root/dev/fuse" c 10 229
# What a booted Debian has (systemd-tmpfiles makes it) and a bare root
# lacks: fusermount3 run by a user reads it to unmount.
[[ -e $root/etc/mtab || -L $root/etc/mtab ]] || ln -s ../proc/self/mounts "$root/etc/mtab"
say "a fresh $(. "$root/etc/os-release" && echo "$PRETTY_NAME") root with $(ls "$root$debs" | grep -c '\.deb$') packages to install ($(elapsed))"

if [[ $who == root ]]; then
    user=root home=/root
    as_user=(chroot "$root")
else
    user=newcomer home=/home/newcomer
    chroot "$root" useradd -m -s /bin/bash "$user"
    printf '%s ALL=(ALL:ALL) NOPASSWD: ALL\n' "$user" >"$root/etc/sudoers.d/$user"
    chmod 440 "$root/etc/sudoers.d/$user"
    as_user=(chroot --userspec="$user:$user" "$root")
    why=$("${as_user[@]}" env -i PATH=/usr/bin:/bin sudo -n true 2>&1) \
        || skip "sudo does not run in the root here: $why"
fi
path=/usr/local/bin:/usr/bin:/bin
[[ $user == root ]] && path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
in_root_as_user() { "${as_user[@]}" env -i PATH="$path" HOME="$home" USER="$user" LANG=C.UTF-8 "$@"; }

# The tree's files as a clone has them (with what is not committed yet), and
# no build.
copy=$home/gpiopanel
mkdir -p -- "$root$copy"
git -C "$tree" ls-files -z --cached --others --exclude-standard |
    tar -C "$tree" --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$root$copy" -xf -
[[ -x $root$copy/script/run ]] || die "could not copy the tree (git ls-files in $tree)"
chroot "$root" chown -R "$user:" "$copy"

# Two cores of those this test may use, other ones for each of the two
# tests, which CTest may run side by side (where there are four).
skip_cores=0
[[ $who == sudo ]] && skip_cores=2
cores=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
        awk -F- '{ for (i = $1; i <= ($2 == "" ? $1 : $2); i++) print i }' >"$work/cores"
        if (($(wc -l <"$work/cores") < skip_cores + 2)); then skip_cores=0; fi
        tail -n +"$((skip_cores + 1))" "$work/cores" | head -n2 | paste -sd,)

# ---- script/run, as the first screen of the README says ----------------------
out=$work/run.out
: >"$out"
taskset -c "$cores" "${as_user[@]}" env -i -C "$copy" PATH="$path" HOME="$home" USER="$user" LANG=C.UTF-8 \
    TERM=dumb script/run >"$out" 2>&1 </dev/null &
run_pid=$!
say "script/run started as $user on cores $cores"

# Waits until the output has a line matching PATTERN; fails when script/run
# ended first or after SECONDS.
wait_said() {
    local pattern=$1 seconds=$2 deadline=$((SECONDS + $2))
    while ((SECONDS < deadline)); do
        grep -qE -- "$pattern" "$out" && return 0
        kill -0 "$run_pid" 2>/dev/null || { grep -qE -- "$pattern" "$out"; return; }
        sleep 0.5
    done
    return 1
}
failed_run() {
    echo "newcomer: $1; script/run's output:" >&2
    sed 's/^/    /' "$out" >&2
    local log
    for log in bootstrap.log build.log; do
        [[ -s $root$copy/build/$log ]] || continue
        echo "newcomer: the end of build/$log:" >&2
        tail -n 25 "$root$copy/build/$log" | sed 's/^/    /' >&2
    done
    exit 1
}

wait_said '^run: (first run: setting up|building)' 60 || failed_run "script/run did not start setting up"
wait_said '^run: building' 300 || failed_run "script/run did not set up the packages it needs"
say "packages set up ($(elapsed))"
wait_said 'a screenshot, updated every second: ' 600 || failed_run "script/run did not build and start the panel"
say "built ($(elapsed))"
wait_said '^run: the panel has bound its lines\.$' 60 || failed_run "the panel did not bind its lines"
screenshot=$(sed -n 's/.*a screenshot, updated every second: //p' "$out" | head -n1)
mount=$(sed -n 's/.*its line files: //p' "$out" | head -n1)
[[ -n $screenshot && -n $mount ]] || failed_run "script/run did not name the screenshot and the line files"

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
colours() { "$panelcolours" "$root$screenshot" 2>/dev/null; }
lamp5() {
    local deadline=$((SECONDS + 10))
    while ((SECONDS < deadline)); do
        [[ $(colours) =~ ^lamps\ ....$1 ]] && return 0
        sleep 0.5
    done
    echo "the screenshot shows: $(colours)" >&2
    return 1
}
check "the first run set up the Debian packages it needs" grep -q '^run: first run: setting up the Debian packages' "$out"
check "the hint names the first lamp's line (1)" grep -qF "echo 1 > $mount/gpio1/value" "$out"
check "lamp 5 gray on the screenshot while line 5 is low" lamp5 G
check "an outside write of 1, from another shell, as $user" \
    in_root_as_user sh -c 'echo 1 > "$1"' sh "$mount/gpio5/value"
check "lamp 5 red on the screenshot after it" lamp5 R

# Ctrl-C, as a person stops it.
kill -INT "$run_pid"
status=0
wait "$run_pid" || status=$?
run_pid=
check "script/run ended on Ctrl-C (status $status)" test "$status" -eq 130
check "it said what it stopped, and that nothing is left mounted" \
    grep -qE '^run: stopped .*the emulated board.*; nothing is left mounted\.$' "$out"
left=$(in_root_processes | paste -sd' ')
check "no process left in the root${left:+ (left: $left)}" test -z "$left"
check "nothing left mounted in the root but its /proc and /dev" \
    bash -c '! awk -v p="$1/" -v proc="$1/proc" -v dev="$1/dev" '\''index($5, p) == 1 && $5 != proc && $5 != dev { found = 1 } END { exit !found }'\'' /proc/self/mountinfo' _ "$root"
check "no session directory left" bash -c '! compgen -G "$1/tmp/gpiopanel-run.*" >/dev/null' _ "$root"

say "$failures failed checks ($(elapsed))"
if ((failures > 0)); then
    say "script/run's output:"
    sed 's/^/    /' "$out"
    exit 1
fi
