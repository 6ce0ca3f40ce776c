# shellcheck shell=bash
# Sourced by script/run: on a board, before anything is written to a line,
# says what the binding will write to the board's real lines and asks
# (--yes goes ahead, no terminal refuses). Uses script/run's say,
# gpio_dir, panel_options, watertank and assume_yes. takes_value tells
# script/run's option parsing which of the panel's words take a value, so
# that a --yes given as one is no consent.
ask_consent() {
    local lines answer file named line
    consent_line_names=$(consent_names)
    lines=$(consent_lines)
    # A choice the panel refuses: it says why, and writes nothing.
    [[ -n $lines ]] || lines="as ${panel_options[*]} choose them, which the panel checks before it writes anything"
    file=$(consent_config_file)
    [[ -z $file ]] || lines="$lines, unless $file chooses others"
    say "$gpio_dir can be written: the panel will drive this board's REAL lines ($lines)."
    named=$(consent_named_lines)
    if [[ -n $named ]]; then
        say "By the names the board gives them:"
        while IFS= read -r line; do say "  $line"; done <<<"$named"
    fi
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

# The names and uses the board gives its lines, as the panel lists them
# (--list-chips reads each chip's character device), a line each:
# "CHIP<tab>LABEL<tab>NUMBER<tab>NAME<tab>USE". Nothing before the panel
# is built, nor where no chip names its lines.
consent_names() {
    local panel=${GPIOPANEL_RUN_PANEL:-$build/src/gpiopanel} wrapper=() line chip='' label=''
    [[ -x $panel ]] || return 0
    if [[ -n $sysroot ]]; then wrapper=(env UMOCKDEV_DIR="$sysroot" umockdev-wrapper); fi
    "${wrapper[@]}" "$panel" --list-chips 2>/dev/null </dev/null | while IFS= read -r line; do
        if [[ $line =~ ^(gpiochip[0-9]+)\ \"(.*)\"(\ \(also\ chip[0-9]+\))?:\ base\  ]]; then
            chip=${BASH_REMATCH[1]}
            label=${BASH_REMATCH[2]}
        elif [[ $line =~ ^chip ]]; then
            chip=
        elif [[ -n $chip && $line =~ ^\ \ [0-9]+:\ (.+)\ \(([0-9]+)\)(:\ (.*))?$ ]]; then
            [[ ${BASH_REMATCH[1]} == unnamed ]] && continue
            printf '%s\t%s\t%s\t%s\t%s\n' "$chip" "$label" "${BASH_REMATCH[2]}" "${BASH_REMATCH[1]}" \
                "${BASH_REMATCH[4]}"
        fi
    done || true
}

# The sysfs number of the line the board calls $1, on the chip $2 (a name
# or a label) or on any: one number, or nothing where there is none or
# more than one (the panel refuses those).
consent_number_of() {
    local found=() chip label number name use
    while IFS=$'\t' read -r chip label number name use; do
        [[ $name == "$1" ]] || continue
        [[ -z $2 || $chip == "$2" || $label == "$2" ]] || continue
        found+=("$number")
    done <<<"$consent_line_names"
    ((${#found[@]} == 1)) && echo "${found[0]}"
}

# Each line the panel will bind that the board names, with its number and
# use: "526 GPIO14: used by "serial", output".
consent_named_lines() {
    local n chip label number name use
    [[ -n $consent_line_names ]] || return 0
    for n in $(consent_numbers); do
        while IFS=$'\t' read -r chip label number name use; do
            [[ $number == "$n" ]] || continue
            echo "$n $name${use:+: $use}"
        done <<<"$consent_line_names"
    done
    return 0
}

# The sysfs numbers the panel will bind, in runs: "513 to 528, 530".
# Nothing when it will refuse them.
consent_lines() {
    local numbers=() n out='' start prev
    read -ra numbers <<<"$(consent_numbers)"
    ((${#numbers[@]} > 0)) || return 0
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

# The sysfs numbers the panel will bind, as it reads --lines and --chip
# (src/linemap.cpp), in binding order; a name the board gives a line
# stands for its number. Nothing when the panel will refuse them.
consent_numbers() {
    local list='' chip='' base=0 i word entry dir='' label items item first last n number numbers=()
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
        if [[ ! $item =~ ^([0-9]{1,10})(-([0-9]{1,10}))?$ ]]; then
            number=$(consent_number_of "$item" "$chip") || return 0
            numbers+=("$number")
            continue
        fi
        first=$((10#${BASH_REMATCH[1]}))
        last=$((10#${BASH_REMATCH[3]:-${BASH_REMATCH[1]}}))
        ((first <= last && last - first < 24)) || return 0
        for ((n = first; n <= last; n++)); do numbers+=($((base + n))); done
    done
    ((${#numbers[@]} <= 24)) || return 0
    echo "${numbers[*]}"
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
