# shellcheck shell=bash
# Sourced by script/run: on a board, before anything is written to a line,
# says what the binding will write to the board's real lines and asks
# (--yes goes ahead, no terminal refuses). Uses script/run's say,
# gpio_dir, panel_options, watertank and assume_yes. takes_value tells
# script/run's option parsing which of the panel's words take a value, so
# that a --yes given as one is no consent.
ask_consent() {
    local lines answer file
    lines=$(consent_lines)
    # A choice the panel refuses: it says why, and writes nothing.
    [[ -n $lines ]] || lines="as ${panel_options[*]} choose them, which the panel checks before it writes anything"
    file=$(consent_config_file)
    [[ -z $file ]] || lines="$lines, unless $file chooses others"
    say "$gpio_dir can be written: the panel will drive this board's REAL lines ($lines)."
    say "Nothing is written yet. Binding takes one line every 270 ms and writes, to each:"
    say "  export; the direction: lamps (the first 16 lines) \"high\" or \"low\", an output at the level"
    say "  they read, buttons (the last 8) \"out\" (an output, driven low at once); edge \"both\" (refused);"
    say "  then lamps write back the level they read, buttons 0."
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

# The sysfs numbers the panel will bind, as it reads --lines and --chip
# (src/linemap.cpp), in runs: "513 to 528, 530". Nothing when it will
# refuse them.
consent_lines() {
    local list='' chip='' base=0 i word entry dir='' label items item first last n numbers=() out='' start prev
    for ((i = 0; i < ${#panel_options[@]}; i++)); do
        word=${panel_options[i]}
        case $word in
            --lines=*|-lines=*) list=${word#*=} ;;
            --chip=*|-chip=*) chip=${word#*=} ;;
            --lines|-lines) i=$((i + 1)); list=${panel_options[i]-} ;;
            --chip|-chip) i=$((i + 1)); chip=${panel_options[i]-} ;;
        esac
    done
    if [[ -n $chip ]]; then
        for entry in "$gpio_dir"/gpiochip*; do
            [[ ${entry##*/} =~ ^gpiochip[0-9]+$ ]] || continue
            label=$(head -n 1 -- "$entry/label" 2>/dev/null || true)
            if [[ ${entry##*/} == "$chip" || $label == "$chip" ]]; then
                dir=$entry
                break
            fi
        done
        [[ -n $dir ]] || return 0
        base=$(head -n 1 -- "$dir/base" 2>/dev/null || true)
        [[ $base =~ ^[0-9]{1,10}$ ]] || return 0
    fi
    [[ -n $list ]] || list=1-24
    [[ $list != ,* && $list != *, && $list != *,,* ]] || return 0
    IFS=, read -ra items <<<"$list"
    for item in "${items[@]}"; do
        [[ $item =~ ^([0-9]{1,10})(-([0-9]{1,10}))?$ ]] || return 0
        first=$((10#${BASH_REMATCH[1]}))
        last=$((10#${BASH_REMATCH[3]:-${BASH_REMATCH[1]}}))
        ((first <= last && last - first < 24)) || return 0
        for ((n = first; n <= last; n++)); do numbers+=($((base + n))); done
    done
    ((${#numbers[@]} <= 24)) || return 0
    start=${numbers[0]}
    prev=$start
    for n in "${numbers[@]:1}" end; do
        if [[ $n != end ]] && ((n == prev + 1)); then
            prev=$n
            continue
        fi
        [[ -z $out ]] || out+=", "
        if ((start == prev)); then out+=$start; else out+="$start to $prev"; fi
        start=$n
        prev=$n
    done
    echo "$out"
}

# The configuration file that may choose the lines in place of 1 to 24:
# the last of the panel's files there is (src/lineconfig.h), or --config's;
# nothing when --lines or --chip choose, or with --no-config. The tests'
# build of the panel reads the files its test names, and no other.
consent_config_file() {
    local i word file files=() last
    if [[ -n ${GPIOPANEL_RUN_PANEL:-} ]]; then
        [[ -z ${GPIOPANEL_TEST_SYSTEM_CONFIG:-} ]] || files+=("$GPIOPANEL_TEST_SYSTEM_CONFIG")
        [[ -z ${XDG_CONFIG_HOME:-} ]] || files+=("$XDG_CONFIG_HOME/gpiopanel/gpiopanel.conf")
    else
        files=(/etc/gpiopanel.conf)
        if [[ ${XDG_CONFIG_HOME:-} == /* ]]; then
            files+=("$XDG_CONFIG_HOME/gpiopanel/gpiopanel.conf")
        elif [[ ${HOME:-} == /* ]]; then
            files+=("$HOME/.config/gpiopanel/gpiopanel.conf")
        fi
    fi
    for ((i = 0; i < ${#panel_options[@]}; i++)); do
        word=${panel_options[i]}
        case $word in
            --lines*|-lines*|--chip*|-chip*) return 0 ;;
            --no-config|-no-config) files=() ;;
            --config=*|-config=*) files=("${word#*=}") ;;
            --config|-config) i=$((i + 1)); files=("${panel_options[i]-}") ;;
        esac
    done
    last=
    for file in "${files[@]}"; do
        if [[ -e $file ]]; then last=$file; fi
    done
    [[ -z $last ]] || echo "$last"
}

# The panel's options and Qt's that take the next word as their value
# (src/toolkitoptions.cpp lists Qt's).
takes_value() {
    local name=${1#-}
    name=${name#-}
    [[ $1 == -* ]] || return 1
    case $name in
        lines|chip|config|record|platform|platformpluginpath|platformtheme|plugin|qwindowgeometry|qwindowtitle|qwindowicon|geometry|title|icon|session|style|stylesheet|qmljsdebugger|display|name|visual) return 0 ;;
    esac
    return 1
}
