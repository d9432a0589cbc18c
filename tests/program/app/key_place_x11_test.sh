#!/usr/bin/env bash
# Where the keys are, under a private X server with no window manager (a
# bare server, as a kiosk screen runs) and with openbox, on a 1024 x 768 and
# a 1600 x 1000 screen:
#   walk     key_place_test (every dialog the menus and panels open, each
#            window mode) and the further walks given (chooser_keys_test:
#            typing into each file chooser) on this server;
#   program  (1024 x 768) the real LUMO2020 connected to the crate simulator,
#            driven by real keys (xdotool), the crate read by a second
#            program on the library (channel_read):
#            - the connection dialog has the keys as it opens, before any
#              click;
#            - with a V0Set cell chosen, Alt+C and "127" Tab typed at once:
#              the dialog takes the keys, the channel keeps its value, and
#              the keys come back to the main window when it closes;
#            - floated (Alt+3): while TECH INFO and the loss box are open
#              and after they close, the floated table stands over the
#              main window (and the box over it).
#
#   key_place_x11_test.sh LUMO2020 koru-sim channel_read key_place_test [walk...]
#
# Every
# wait is bounded; the processes started here are ended by their ids.
set -euo pipefail

if [ "${1:-}" != --inner ]; then
  usage="usage: key_place_x11_test.sh LUMO2020 koru-sim channel_read key_place_test [walk...]"
  program=$(realpath "${1:?$usage}")
  sim=$(realpath "${2:?$usage}")
  reader=$(realpath "${3:?$usage}")
  walks=()
  for w in "${@:4}"; do walks+=("$(realpath "$w")"); done
  [ "${#walks[@]}" -gt 0 ] || { echo "$usage"; exit 1; }
  for tool in Xvfb xdotool xprop ss openbox; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps installs it)"; exit 1; }
  done
  unset DISPLAY
  for wm in none openbox; do
    for screen in 1024x768 1600x1000; do
      echo "== $wm, $screen"
      timeout -k 10 600 "$(dirname "$0")/xvfb_any.sh" "-screen 0 ${screen}x24 -nolisten tcp" \
        "$0" --inner "$wm" "$screen" "$program" "$sim" "$reader" "${walks[@]}"
    done
  done
  exit 0
fi
wm=$2 screen=$3 program=$4 sim=$5 reader=$6
walks=("${@:7}")
# shellcheck source=x11_support.sh
. "$(dirname "$0")/x11_support.sh"
# The real window system: ctest's environment asks for the offscreen one.
export QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0
export UBSAN_OPTIONS=print_stacktrace=1

WORK=$(mktemp -d /tmp/koru-keyplace.XXXXXX)
CASE="$wm $screen"
APP_PID=""
SIM_PID=""
WM_PID=""
cleanup() {
  end_pids $APP_PID $SIM_PID $WM_PID
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($CASE): $*"
  for f in walk sim app; do
    [ -f "$WORK/$f.log" ] && { echo "--- $f"; tail -40 "$WORK/$f.log" | sed 's/^/  | /'; }
  done
  exit 1
}

wm_runs() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
if [ "$wm" = openbox ]; then
  openbox >"$WORK/wm.log" 2>&1 &
  WM_PID=$!
  until_true 30 wm_runs || fail "openbox did not start"
fi

# The walk of every dialog (and the further walks) on this server and screen.
for walk in "${walks[@]}"; do
  "$walk" --gtest_brief=1 >"$WORK/walk.log" 2>&1 || fail "$(basename "$walk") on the X server"
  echo "ok ($CASE): $(basename "$walk")"
  rm -f "$WORK/walk.log"
done

# The real program: on the 1024 x 768 screen, where the cell is clicked.
[ "$screen" = 1024x768 ] || exit 0

# A loopback address of this test's range whose crate port nobody uses.
ADDRESS=""
for n in $(seq 20 250); do
  if [ -z "$(ss -Htan "( sport = :2200 or dport = :2200 )" 2>/dev/null | grep "127.74.1.$n:")" ]; then
    ADDRESS=127.74.1.$n
    break
  fi
done
[ -n "$ADDRESS" ] || fail "no free loopback address"
"$sim" crate --address "$ADDRESS" --preset full >"$WORK/sim.log" 2>&1 &
SIM_PID=$!
until_true 20 grep -q listening "$WORK/sim.log" || fail "the crate simulator did not start"

# read_v0set CHANNEL: slot 0's channel's V0Set, as the crate has it.
read_v0set() { "$reader" "$ADDRESS" 0 "$1" V0Set; }
# v0set_is CHANNEL VALUE
v0set_is() { [ "$(read_v0set "$1" 2>/dev/null)" = "$2" ]; }

mkdir -p "$WORK/config/KORU"
cat >"$WORK/config/KORU/App.conf" <<CONF
[General]
lastCustName=Crate
lastPSType=0
lastConnType=0
lastConnectionType=0
HX4400_lastIpAddress=$ADDRESS
HX4400_lastUserName=admin
CONF
(cd "$WORK" && XDG_CONFIG_HOME=$WORK/config exec "$program") >"$WORK/app.log" 2>&1 &
APP_PID=$!

main_up() {
  MAIN=$(windows '^LUMO2020$' | head -1)
  [ -n "$MAIN" ]
}
dialog_up() {
  DIALOG=$(windows '^Connect to System$' | head -1)
  [ -n "$DIALOG" ]
}
until_true 120 dialog_up || fail "no connection dialog"
until_true 60 main_up || fail "no main window"
# Fault: with no window manager the dialog opened without the keys; the
# address typed for it went to the main window.
until_true 30 has_focus "$DIALOG" || fail "the connection dialog opened without the keys"
echo "ok ($CASE): the connection dialog has the keys as it opens"
# The password field, then the password and Return.
until_true 30 laid_out "$DIALOG" || fail "the connection dialog never stayed in place"
xdotool mousemove --window "$DIALOG" $((WIDTH * 2 / 3)) $((HEIGHT - 120)) click 1
xdotool type --delay 50 admin
xdotool key Return
until_true 60 eval '! dialog_up' || fail "the connection dialog stayed"
until_true 30 laid_out "$MAIN" || fail "the main window never stayed in place"
until_true 30 has_focus "$MAIN" || fail "the keys did not come back to the main window after the dialog"

# The operator chooses channel 3's V0Set cell (where this layout draws it)
# and writes 33 V: the crate then has 33 V there.
until_true 30 v0set_is 3 0 || fail "channel 3's V0Set is not 0 at the start: $(read_v0set 3 || true)"
# The table may still be filling: chosen again until the write lands.
write_33() {
  xdotool mousemove --window "$MAIN" 648 257 click 1
  sleep 0.5
  xdotool type --delay 50 33
  xdotool key Return
  until_true 5 v0set_is 3 33
}
until_true 60 write_33 || fail "the chosen cell's 33 V did not reach channel 3 (layout changed?)"

# Fault: Alt+C and the address typed at once wrote 127 V to the channel.
xdotool key alt+c
xdotool type --delay 20 127
xdotool key Tab
until_true 30 dialog_up || fail "no connection dialog after Alt+C"
until_true 30 has_focus "$DIALOG" || fail "the connection dialog opened by Alt+C has not the keys"
xdotool key Escape
until_true 30 eval '! dialog_up' || fail "Escape did not close the connection dialog"
until_true 30 has_focus "$MAIN" || fail "the keys did not come back to the main window"
v0set_is 3 33 || fail "the keys typed for the dialog wrote channel 3: $(read_v0set 3 || true) V"
echo "ok ($CASE): keys typed as the dialog opens reach no cell"

# stacked_over UPPER LOWER: UPPER stands over LOWER. With a window manager
# its stacking list says it (bottom first); without, the root's children
# (bottom first as the server keeps them).
stacked_over() {
  local order
  if [ "$wm" = openbox ]; then
    order=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*#//; s/,/\n/g' | awk '{printf "%d\n", $1}')
  else
    order=$(xwininfo -root -children | awk '/^ +0x/ {printf "%d\n", $1}' | tac)
  fi
  local up low
  up=$(printf '%s\n' "$order" | grep -nx "$1" | cut -d: -f1 | head -1)
  low=$(printf '%s\n' "$order" | grep -nx "$2" | cut -d: -f1 | head -1)
  [ -n "$up" ] && [ -n "$low" ] && [ "$up" -gt "$low" ]
}

xdotool key alt+3
float_up() {
  FLOAT=$(windows '^Crate$' | head -1)
  [ -n "$FLOAT" ]
}
until_true 30 float_up || fail "no floated table after Alt+3"
until_true 30 stacked_over "$FLOAT" "$MAIN" || fail "the floated table is behind the main window after Alt+3"

# TECH INFO, a modal dialog of the main window, opened from the SYSTEM panel.
box_up() {
  BOX=$(windows '^(Technical Informations|LUMO2020)$' | grep -vx "$MAIN" | head -1 || true)
  [ -n "$BOX" ]
}
xdotool mousemove --window "$MAIN" 161 333 click 1
until_true 30 box_up || fail "TECH INFO did not open"
until_true 30 has_focus "$BOX" || fail "TECH INFO opened without the keys"
until_true 30 stacked_over "$FLOAT" "$MAIN" || fail "the floated table is behind the main window while TECH INFO is open"
until_true 30 stacked_over "$BOX" "$FLOAT" || fail "TECH INFO is behind the floated table"
xdotool key Escape
until_true 30 eval '! box_up' || fail "Escape did not close TECH INFO"
until_true 30 stacked_over "$FLOAT" "$MAIN" || fail "the floated table fell behind the main window after TECH INFO"
echo "ok ($CASE): the floated table stands over the main window after TECH INFO"

# The crate goes: the loss box.
end_pids $SIM_PID
SIM_PID=""
until_true 60 box_up || fail "no box for the lost crate"
until_true 30 has_focus "$BOX" || fail "the loss box opened without the keys"
until_true 30 stacked_over "$FLOAT" "$MAIN" || fail "the floated table is behind the main window while the loss box is open"
xdotool key Return
until_true 30 eval '! box_up' || fail "Return did not close the loss box"
until_true 30 stacked_over "$FLOAT" "$MAIN" || fail "the floated table fell behind the main window after the loss box"
echo "ok ($CASE): the floated table stands over the main window after the loss box"

CASE=app
quit_with_ctrl_q "$MAIN" 60
