#!/usr/bin/env bash
# The real LUMO2020 under a private X server: Ctrl+Q (File > Exit) typed
# while a modal box or a wait holds the program, with the keyboard on the
# main window the box blocks (xdotool windowfocus). Qt gives a blocked
# window no key, so the program reads Exit's key from the X server itself.
#   box   a refused connection's box is open: the program ends at once;
#   wait  a crate that takes the login and never answers: the program ends
#         once the connection's wait is over (its own bound).
# Each case must end with exit code 0, no window left and no sanitizer
# report.
#
#   quit_key_x11_test.sh path/to/LUMO2020
#
# Every wait is bounded; the processes started here are ended by their ids.
set -euo pipefail

if [ "${1:-}" != --inner ]; then
  program=$(realpath "${1:?usage: quit_key_x11_test.sh path/to/LUMO2020}")
  for tool in Xvfb xdotool ss python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps installs it)"; exit 1; }
  done
  unset DISPLAY
  exec timeout -k 10 280 "$(dirname "$0")/xvfb_any.sh" "-screen 0 1600x1000x24 -nolisten tcp" "$0" --inner "$program"
fi
program=$2
# shellcheck source=x11_support.sh
. "$(dirname "$0")/x11_support.sh"
# The real window system: ctest's environment asks for the offscreen one.
export QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0
export UBSAN_OPTIONS=print_stacktrace=1

WORK=$(mktemp -d /tmp/koru-quitkey.XXXXXX)
APP_PID=""
PEER_PID=""
cleanup() {
  end_pids $APP_PID $PEER_PID
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($CASE): $*"
  [ -f "$WORK/$CASE.log" ] && tail -40 "$WORK/$CASE.log" | sed 's/^/  | /'
  exit 1
}

# A loopback address whose crate port nobody listens on.
free_address() {
  for n in $(seq 121 180); do
    if [ -z "$(ss -Htln "src 127.0.0.$n:2200" 2>/dev/null)" ]; then
      echo "127.0.0.$n"
      return
    fi
  done
}

main_up() {
  MAIN=$(windows '^LUMO2020$' | head -1)
  [ -n "$MAIN" ]
}
dialog_up() {
  DIALOG=$(windows '^Connect to System$' | head -1)
  [ -n "$DIALOG" ]
}
# A box over the main window: a second window of that name.
box_up() { [ "$(windows '^LUMO2020$' | grep -cvx "$MAIN")" -ge 1 ]; }

# start_and_connect ADDRESS: the program, its connection dialog filled from
# its settings, the password typed and Return.
start_and_connect() {
  mkdir -p "$WORK/$CASE/config/KORU"
  cat >"$WORK/$CASE/config/KORU/App.conf" <<CONF
[General]
lastCustName=Crate
lastPSType=0
lastConnType=0
lastConnectionType=0
HX4400_lastIpAddress=$1
HX4400_lastUserName=admin
CONF
  (cd "$WORK/$CASE" && XDG_CONFIG_HOME=$WORK/$CASE/config exec "$program") >"$WORK/$CASE.log" 2>&1 &
  APP_PID=$!
  until_true 120 main_up || fail "no main window"
  until_true 120 dialog_up || fail "no connection dialog"
  until_true 30 laid_out "$DIALOG" || fail "the connection dialog never stayed in place"
  xdotool mousemove --window "$DIALOG" $((WIDTH * 2 / 3)) $((HEIGHT - 120)) click 1
  until_true 30 has_focus "$DIALOG" || fail "the connection dialog never got the keyboard"
  xdotool type --delay 50 admin
  xdotool key Return
}


CASE=box
address=$(free_address)
[ -n "$address" ] || fail "no free loopback address"
start_and_connect "$address"
until_true 60 box_up || fail "no box for the refused connection"
quit_with_ctrl_q "$MAIN" 30

CASE=wait
address=$(free_address)
[ -n "$address" ] || fail "no free loopback address"
# Takes the login's connection and says nothing; ends with this script.
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind((sys.argv[1], 2200))
s.listen(4)
print("listening", flush=True)
held = []
end = time.time() + 200
s.settimeout(1)
while time.time() < end:
    try:
        held.append(s.accept()[0])
    except socket.timeout:
        pass
' "$address" >"$WORK/peer.out" 2>&1 &
PEER_PID=$!
until_true 20 grep -q listening "$WORK/peer.out" || fail "the silent crate did not start"
start_and_connect "$address"
# The wait: the connection dialog went, no box yet.
until_true 30 eval '! dialog_up' || fail "the connection dialog stayed"
box_up && fail "a box came at once"
quit_with_ctrl_q "$MAIN" 120
