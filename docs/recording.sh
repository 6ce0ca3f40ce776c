#!/usr/bin/env bash
# Makes the README's picture of a recording: the panel runs on the emulated
# board with --record, on a virtual display, while another program toggles
# line 5, buttons 17, 21 and 22 are clicked, the guard answers a change of
# line 22's direction and the water-tank example's level switch drives
# lamp 16; then GTKWave (Debian's) opens the recording on the same display,
# and a screenshot of it becomes docs/recording.png, the recording itself
# docs/recording.vcd.
#
#   docs/recording.sh
#
# Needs the build of script/build in build/ (BUILD_DIR chooses another), and
# installs GTKWave and Xvfb when they are missing. Never touches this
# machine's /sys/class/gpio: the board serves the lines, and runs the panel
# and the example under umockdev's preload.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m -- "${BUILD_DIR:-build}")
panel=$build/src/gpiopanel
board=$build/tools/gpioboard/gpioboard
grabber=$build/tools/screengrab/screengrab
colours=$build/tests/panelcolours
example=$build/examples/watertank/watertank

say() { echo "recording: $*"; }
fail() { echo "recording: $*" >&2; exit 1; }

for program in "$panel" "$board" "$grabber" "$colours" "$example"; do
    [[ -x $program ]] || fail "$program is not built (script/build builds it)"
done
. script/lib/packages.sh
# shellcheck source=script/lib/board.sh
. script/lib/board.sh
packages_caller=recording
mapfile -t missing < <(packages_missing gtkwave xvfb xauth)
if [[ ${#missing[@]} -gt 0 ]]; then
    say "installing: ${missing[*]}"
    packages_install "${missing[@]}" || fail "$packages_failure"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/gpiopanel-recording.XXXXXX")
pids=()
cleanup() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        stop_process "$pid" || true
    done
    # A board that died leaves its mount; the work directory goes only
    # without it.
    board_unmount && rm -rf -- "$work"
}
trap cleanup EXIT

# Wide enough for the panel, and then for GTKWave's window; only this
# script's programs hold its cookie.
ok=yes
board_display "$work" 1000x440x24 || ok=no
[[ -z $board_display_pid ]] || pids+=("$board_display_pid")
[[ $ok == yes ]] || fail "$board_display_failure"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The board serves lines 1 to 24 and runs the panel, and the example once
# $work/bound says the panel is bound (script/run does the same).
testbed=$work/testbed
lines=$testbed/sys/class/gpio
recording=$work/recording.vcd
board_launch "$board" "$testbed" "$work/journal.txt" -- \
    script/run-served "$work" 3 env QT_QPA_PLATFORM=offscreen "$example" \
    "$panel" -geometry +0+0 --record "$recording" >"$work/output.txt" 2>&1
pids+=("$board_pid")
board_wait_mounted || fail "the emulated board did not mount (FUSE: /dev/fuse): $(tail -n 5 "$work/output.txt")"
# Waits for a condition while the program $watched (its output in $log) runs.
watched=$board_pid
log=$work/output.txt
waited() {
    local what=$1 condition=$2 tenths=$3
    for _ in $(seq "$tenths"); do
        eval "$condition" && return 0
        kill -0 "$watched" 2>/dev/null || fail "it ended while waiting for $what: $(tail -n 5 "$log")"
        sleep 0.1
    done
    fail "no $what after $((tenths / 10)) s: $(tail -n 5 "$log")"
}
waited "binding" "board_bound '$work/journal.txt' $board_panel_lines" 300
say "the panel is bound; recording into $recording"

# Where the buttons are on a window at the top left, and what the panel
# then shows, so that a click that missed stops the script.
declare -A button_x=([17]=139 [21]=423 [22]=469)
click() { xdotool mousemove "${button_x[$1]}" 85 click 1; }
shows() { "$grabber" "$work/screen.png" && "$colours" "$work/screen.png" | grep -q "buttons $1"; }
command -v xdotool >/dev/null || fail "xdotool is missing (script/bootstrap test installs it)"

# Another program toggles line 5 ten times a second, for two seconds.
for i in $(seq 20); do
    echo $((i % 2)) >"$lines/gpio5/value"
    sleep 0.05
done
sleep 0.5
click 17
sleep 0.5
click 22
waited "button 22 on" "shows GGGGGBGG" 50
sleep 0.5
# Another program makes line 22 an input; the guard makes it an output again.
echo in >"$lines/gpio22/direction"
sleep 0.5

touch "$work/bound"
waited "the example" "grep -q '^watertank: inlet on line 21' '$work/output.txt'" 100
sleep 0.5
click 21
waited "the level switch on" "grep -q '^watertank: level switch on' '$work/output.txt'" 150
sleep 0.5
click 21
waited "the level switch off" "grep -q '^watertank: level switch off' '$work/output.txt'" 200
sleep 0.5

# The board passes SIGTERM on to the panel, which writes the rest.
kill -TERM "$board_pid"
wait "$board_pid" || true
grep -q '^#[0-9]*$' "$recording" || fail "the recording is empty"
sed -n '/^gpiopanel:/p' "$work/output.txt" | grep . && fail "the panel stopped recording"

cat >"$work/view.tcl" <<'EOF'
gtkwave::addSignalsFromList [list lamp5.gpio5 lamp16.gpio16 button17.gpio17 button21.gpio21 button22.gpio22 button22.dir]
gtkwave::/View/Show_Filled_High_Values
gtkwave::/Time/Zoom/Zoom_Best_Fit
EOF
# From its directory, so that the window's title names the file alone.
(cd "$work" && exec gtkwave --rcvar 'initial_window_x 1000' --rcvar 'initial_window_y 440' \
    --rcvar 'hier_max_level 2' --rcvar 'hide_sst on' -S view.tcl recording.vcd >gtkwave.log 2>&1) &
pids+=($!)
watched=$!
log=$work/gtkwave.log
# GTKWave draws its traces once the script has run.
waited "GTKWave" "grep -q 'Executing Tcl script' '$work/gtkwave.log'" 200
sleep 2
"$grabber" docs/recording.png
cp -- "$recording" docs/recording.vcd
say "wrote docs/recording.png and docs/recording.vcd"
