# shellcheck shell=bash
# Sourced by script/run: on a board, before anything is written to a line,
# says what the binding will write to the board's real lines and asks
# (--yes goes ahead, no terminal refuses). Uses script/run's say,
# gpio_dir, panel_options, watertank and assume_yes, and script/lib/board.sh's
# board_panel_lines.
ask_consent() {
    local lines="1 to $board_panel_lines" option answer
    for option in "${panel_options[@]}"; do
        [[ $option == --lines* || $option == --chip* ]] && lines="chosen by ${panel_options[*]}"
    done
    say "$gpio_dir can be written: the panel will drive this board's REAL lines ($lines)."
    say "Nothing is written yet. Binding takes one line every 270 ms and writes, to each:"
    say "  export; direction \"out\" (an output, driven low at once); edge \"both\" (refused);"
    say "  then lamps (the first 16 lines) get back the level they read, buttons (the last 8) 0."
    if [[ $watertank == yes ]]; then
        say "  after that the water-tank example does the same to lines 21 (0) and 16 (a 100 ms pulse)."
    fi
    say "The lines stay exported, as outputs, after the panel closes."
    if [[ $assume_yes == yes ]]; then
        say "--yes given: going ahead."
    elif [[ -t 0 ]]; then
        read -r -p "run: drive these lines? [y/N] " answer || answer=
        if [[ ! $answer =~ ^[Yy]([Ee][Ss])?$ ]]; then
            say "not started; nothing was written."
            exit 1
        fi
    else
        say "not started, nothing was written: there is no terminal to ask on. Run it with --yes to go ahead." >&2
        exit 1
    fi
}
