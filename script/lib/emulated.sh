# shellcheck shell=bash
# Sourced by script/run: the run on the emulated board (run_emulated), where
# the board is the main process and serves the panel (and the example)
# through script/run-served, and what it says of it. It uses script/run's
# own state: session, mount, panel, example, the options (--profile's
# among them), and say.
# shellcheck disable=SC2154,SC2034  # that state is script/run's

# The line of the first lamp the panel has bound, from the board's journal:
# a lamp makes its line an output at its level in one write, "high" or "low"
# to its direction file (a button writes "out").
first_lamp_line() {
    local write
    write=$(grep -m1 -oE ' gpio[0-9]+/direction "(high|low)"' -- "$1" 2>/dev/null) || return 1
    write=${write#' gpio'}
    echo "${write%%/*}"
}

hint() {
    say "try, from another shell, $1:"
    say "  echo 1 > $mount/gpio$2/value"
}

# Said once the panel writes to the emulated board: not for a panel that
# only prints and ends.
emulated_begun() {
    say "$emulated_reason: the panel runs on the emulated board; its line files: $mount"
    edge_note
    say "Ctrl-C or closing the window stops everything."
}

# The emulated board: the board is the main process, and serves the panel.
run_emulated() {
    local testbed=$session/testbed journal=$session/journal.txt served example_command=() gone
    local board_options=()
    mount=$(board_mount_of "$testbed")
    if [[ $profile == bcm2835 ]]; then
        board_options=(--profile bcm2835)
        # A Pi's panel binds its free header lines, unless told otherwise.
        local word given=no
        for word in "${panel_options[@]}"; do
            [[ $word == --chip || $word == --chip=* || $word == --lines || $word == --lines=* ]] && given=yes
        done
        [[ $given == yes ]] || panel_options=(--chip pinctrl-bcm2835 --lines 4-13,16-28,44 "${panel_options[@]}")
    fi
    # The board runs the programs with umockdev's preload, which sends their
    # /sys/class/gpio to the board's mount; it refuses to start them without it.
    served=(script/run-served "$session" 0 "$panel" "${panel_options[@]}")
    if [[ $watertank == yes ]]; then
        example_command=("$example" "${example_options[@]}")
        served=(script/run-served "$session" "${#example_command[@]}" "${example_command[@]}"
                "$panel" "${panel_options[@]}")
    fi
    board_launch "$board" "$testbed" "$journal" "${board_options[@]}" -- "${served[@]}"
    main_pid=$board_pid
    start "$main_pid" "the panel, ${example_command:+the water-tank example, }the emulated board"
    # A board that served the panel had started, however soon both ended.
    if ! board_wait_mounted && [[ ! -e $session/panel.pid ]]; then
        status=0
        wait "$main_pid" || status=$?
        say "the emulated board did not start (it needs FUSE: /dev/fuse and fusermount3)" >&2
        exit $((status ? status : 1))
    fi
    # bash's own "Killed" notice: a killed board is reported below, in words
    watch_binding "$journal" ' gpio[0-9]*/edge ' 2>/dev/null
    status=0
    wait "$main_pid" 2>/dev/null || status=$?
    main_ended=yes
    if [[ $ended_at_once == yes ]] && ((status <= 128)); then
        stop_served >/dev/null || true
        exit "$status"
    fi
    # A board that went away (killed, or crashed) leaves what it served
    # running, on lines that are gone; nothing else would stop it.
    if ((status > 128)) && gone=$(stop_served); then
        say "the emulated board went away (status $status): $gone stopped with it."
    elif ((status > 128)); then
        say "the emulated board went away (status $status)."
    else
        stop_served >/dev/null || true
        say "the panel closed (status $status)."
    fi
    exit "$status"
}

# The process id in a pid file, if that process still runs `binary`.
served_pid() {
    local file=$1 binary=$2 pid
    [[ -s $file ]] || return 1
    pid=$(<"$file")
    # Quiet when it has ended: the redirection's error comes first.
    [[ $(tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | head -n1) == "$binary" ]] || return 1
    echo "$pid"
}

# Makes sure that what the board served is stopped, should the board be gone
# without it (nothing else would stop it, and its lines are gone), and
# names it. The panel's end makes script/run-served stop the example too,
# and a board that ends its served command as it dies may have been first.
stop_served() {
    local pids=() names=() pid
    [[ -s $session/panel.pid ]] && names+=("the panel")
    [[ -s $session/example.pid ]] && names+=("the water-tank example")
    ((${#names[@]} > 0)) || return 1
    if pid=$(served_pid "$session/panel.pid" "$panel"); then pids+=("$pid"); fi
    if pid=$(served_pid "$session/example.pid" "$example"); then pids+=("$pid"); fi
    if ((${#pids[@]} > 0)); then
        kill -TERM "${pids[@]}" 2>/dev/null || true
        for _ in $(seq 50); do
            any_alive "${pids[@]}" || break
            sleep 0.1
        done
        kill -KILL "${pids[@]}" 2>/dev/null || true
    fi
    if ((${#names[@]} == 2)); then echo "${names[0]} and ${names[1]}"; else echo "${names[0]}"; fi
}
