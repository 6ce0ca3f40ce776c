# shellcheck shell=bash
# Sourced by what starts a virtual X display for the panel: script/run and
# the scripts of the emulated board (through script/lib/board.sh), and the
# installed gpiopanel-web. The C++ twin is tools/testrig's VirtualDisplay.
#
#   board_display DIR SCREEN [XVFB-OPTION...]
#       starts a virtual X display (Xvfb) of SCREEN ("800x480x24") in a
#       session of its own, and waits, 20 s at most, until it takes clients.
#       It takes only those with its cookie, made with xauth in DIR, which
#       must be a directory of this user's only (mktemp -d makes one): every
#       local account can reach an X server's socket, and a click on the
#       panel drives a line. Exports DISPLAY and XAUTHORITY, for every
#       program started after it; its process id in board_display_pid (set
#       also when it failed, for the caller to stop). Returns 1 with the
#       reason in board_display_failure.

board_display_pid=
board_display_failure=

board_display() {
    local dir=$1 screen=$2 cookie
    shift 2
    board_display_pid=
    board_display_failure=
    local program
    for program in Xvfb:xvfb xauth:xauth; do
        if ! command -v "${program%%:*}" >/dev/null; then
            board_display_failure="${program%%:*} is missing (Debian package ${program#*:})"
            return 1
        fi
    done
    if [[ ! -O $dir || -n $(find "$dir" -maxdepth 0 -perm /077) ]]; then
        board_display_failure="the display's cookie needs a directory of this user's only: $dir"
        return 1
    fi
    # A wildcard entry (family ffff, no address, no display number) holds
    # for whichever number the server picks. The cookie goes to xauth on its
    # standard input, never on a command line that every account can read.
    cookie=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
    rm -f -- "$dir/Xauthority"
    local said=
    if ! (umask 077 && : >"$dir/Xauthority") || ! said=$(printf \
        'ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 %s\n' "$cookie" |
        xauth -q -f "$dir/Xauthority" nmerge - 2>&1); then
        board_display_failure="xauth could not write the display's cookie: ${said:0:500}"
        return 1
    fi
    # Xvfb picks a free display number and writes it once it takes clients.
    # In a session of its own, out of reach of the terminal's Ctrl-C: its
    # clients end first.
    rm -f -- "$dir/display"
    setsid Xvfb -displayfd 3 -auth "$dir/Xauthority" -screen 0 "$screen" -nolisten tcp "$@" \
        3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    board_display_pid=$!
    for _ in $(seq 200); do
        [[ -s $dir/display ]] && break
        kill -0 "$board_display_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ ! -s $dir/display ]]; then
        board_display_failure="the virtual display did not start: $(head -c 2000 "$dir/xvfb.log")"
        return 1
    fi
    DISPLAY=:$(head -n1 "$dir/display")
    XAUTHORITY=$dir/Xauthority
    export DISPLAY XAUTHORITY
}
