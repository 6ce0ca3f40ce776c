# shellcheck shell=bash
# Sourced by the scripts that start the emulated board or a virtual display
# (script/run, tests/package/debinstall.sh, docs/recording.sh), so that they
# start it, wait for it, stop it and take away what a dead board left
# mounted alike, tell alike when the panel has bound its lines, and stop
# the other programs they started the same way. The C++ twin is the test
# rig, tools/testrig.
#
#   board_launch BINARY TESTBED JOURNAL [OPTION...] [-- COMMAND...]
#       starts the board in the background, serving TESTBED/sys/class/gpio
#       (board_mount) with the chip's OPTIONs (board_panel_chip, the lines
#       the panel binds, by default), journalling the writes to JOURNAL,
#       and serving COMMAND when one is given; its process id in board_pid.
#       Its standard error is the caller's.
#   board_wait_mounted
#       waits, 10 s at most, until board_mount is mounted; returns 1 when
#       the board ended first or the time is up.
#   board_mount_of TESTBED
#       prints where a board on TESTBED serves its lines.
#   board_mounted PATH
#       whether a filesystem is mounted at PATH.
#   board_unmount [PATH]
#       takes away the mount at PATH (board_mount by default) that a board
#       which died left behind; returns 1 when it is still there.
#   board_bound JOURNAL LAST
#       whether the panel has bound its lines, LAST the last line it binds:
#       the board's JOURNAL has its write of gpioLAST/value, which ends the
#       binding (each line's binding ends with its value, and the lines are
#       bound in turn). The rule of the C++ rig (testrig::bindingEnd).
#   board_binding_done SOURCE PATTERN
#       the same where the last line is not known (the panel's options or
#       configuration file chose its lines) or there is no journal (a
#       board's own lines): SOURCE holds one line that matches PATTERN per
#       line the panel has bound (see below); called again and again while
#       the panel binds.
#   board_display DIR SCREEN [XVFB-OPTION...]
#       a virtual X display that takes only clients with its cookie: see
#       script/lib/display.sh, which this sources.
#   umockdev_preload
#       the name of umockdev's preload library (LD_PRELOAD=$umockdev_preload).
#   stop_process PID [TENTHS]
#       stops a process this shell started: SIGTERM, then SIGKILL when it
#       has not ended after TENTHS tenths of a second (100 by default), and
#       reaps it. Returns 1 when it had to be killed.

# shellcheck source=script/lib/display.sh
. "$(dirname -- "${BASH_SOURCE[0]}")/display.sh"

# umockdev's preload library, named where the C++ side names it.
# shellcheck disable=SC2034  # used by the scripts that source this
umockdev_preload=$(sed -n 's/^#define UMOCKDEV_PRELOAD_LIBRARY "\(.*\)"$/\1/p' \
    "$(dirname -- "${BASH_SOURCE[0]}")/../../tools/withpreload/preloadname.h")

# The lines the panel binds by default, 1 to board_panel_lines: the chip
# script/run and the package test serve.
board_panel_lines=24
board_panel_chip=(--lines "$board_panel_lines")
board_pid=
board_mount=

board_mount_of() { printf '%s\n' "$1/sys/class/gpio"; }
board_mounted() { grep -qF " $1 " /proc/self/mountinfo; }

board_launch() {
    local binary=$1 testbed=$2 journal=$3 options=()
    shift 3
    while [[ $# -gt 0 && $1 != -- ]]; do
        options+=("$1")
        shift
    done
    ((${#options[@]} > 0)) || options=("${board_panel_chip[@]}")
    board_mount=$(board_mount_of "$testbed")
    "$binary" "${options[@]}" --testbed "$testbed" --log "$journal" "$@" &
    board_pid=$!
}

board_wait_mounted() {
    for _ in $(seq 100); do
        board_mounted "$board_mount" && return 0
        kill -0 "$board_pid" 2>/dev/null || break
        sleep 0.1
    done
    board_mounted "$board_mount"
}

board_unmount() {
    local path=${1:-$board_mount}
    [[ -n $path ]] || return 0
    board_mounted "$path" || return 0
    # FUSE's own helper needs no root; a root without it (a minimal
    # container) has umount.
    fusermount3 -u -z "$path" 2>/dev/null || umount -l "$path" 2>/dev/null || true
    ! board_mounted "$path"
}

# The panel's binding is done once it has written the edge of all its
# default lines, or (with fewer lines chosen) once no edge has come for 2 s.
# The edges come from the board's journal, or on a board from the panel's
# standard error, which names each refused edge.
board_edges_seen=0
board_edges_since=$SECONDS
board_binding_done() {
    local source=$1 pattern=$2 count
    [[ -e $source ]] || return 1
    count=$(grep -c -- "$pattern" "$source" || true)
    if ((count != board_edges_seen)); then
        board_edges_seen=$count
        board_edges_since=$SECONDS
    fi
    ((count >= board_panel_lines || (count > 0 && SECONDS - board_edges_since >= 2)))
}

board_bound() {
    local journal=$1 last=$2
    [[ -e $journal ]] && grep -q " gpio$last/value " "$journal"
}

stop_process() {
    local pid=$1 tenths=${2:-100} killed=0
    if kill -TERM "$pid" 2>/dev/null; then
        for _ in $(seq "$tenths"); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            kill -KILL "$pid" 2>/dev/null || true
            killed=1
        fi
    fi
    wait "$pid" 2>/dev/null || true
    return "$killed"
}
