# shellcheck shell=bash
# Sourced by script/run: on a board, before anything is written to a line,
# says what the binding will write to the board's real lines and asks
# (--yes goes ahead, no terminal refuses). Uses script/run's say,
# gpio_dir, panel_options, watertank and assume_yes.
ask_consent() {
    local lines="1 to 24" option answer file files=() chosen=no
    # The configuration files the panel reads, in its order: the last one
    # there is the one that may choose. The tests' build of the panel
    # reads the ones its test names, and no other.
    if [[ -n ${GPIOPANEL_RUN_PANEL:-} ]]; then
        files=(${GPIOPANEL_TEST_SYSTEM_CONFIG:+"$GPIOPANEL_TEST_SYSTEM_CONFIG"}
               ${XDG_CONFIG_HOME:+"$XDG_CONFIG_HOME/gpiopanel/gpiopanel.conf"})
    else
        files=(/etc/gpiopanel.conf)
        if [[ ${XDG_CONFIG_HOME:-} == /* ]]; then
            files+=("$XDG_CONFIG_HOME/gpiopanel/gpiopanel.conf")
        elif [[ ${HOME:-} == /* ]]; then
            files+=("$HOME/.config/gpiopanel/gpiopanel.conf")
        fi
    fi
    for option in "${panel_options[@]}"; do
        case $option in
            --lines*|--chip*) chosen=yes ;;
            --no-config) files=() ;;
            --config=*) files=("${option#--config=}") ;;
        esac
    done
    for ((option = 0; option + 1 < ${#panel_options[@]}; option++)); do
        [[ ${panel_options[option]} == --config ]] && files=("${panel_options[option + 1]}")
    done
    for file in "${files[@]}"; do
        [[ -e $file ]] && lines="1 to 24, unless $file chooses others"
    done
    [[ $chosen == yes ]] && lines="chosen by ${panel_options[*]}"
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
