#!/usr/bin/env bash
# The real LUMO2020 under a private X server, connected as an operator does
# (the connection dialog filled from its settings, the password typed with
# xdotool) to a crate that streams to the program's event port before the
# subscription (early_stream_crate). The program must close that stream,
# refuse it in its log, read the crate's own stream that follows and show
# the crate connected.
#
#   early_stream_test.sh path/to/LUMO2020 path/to/early_stream_crate
#
# Every wait is bounded; the processes started here are ended by their ids.
set -euo pipefail

if [ "${1:-}" != --inner ]; then
  program=$(realpath "${1:?usage: early_stream_test.sh LUMO2020 early_stream_crate}")
  crate=$(realpath "${2:?usage: early_stream_test.sh LUMO2020 early_stream_crate}")
  for tool in Xvfb xdotool ss; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps installs it)"; exit 1; }
  done
  unset DISPLAY
  exec timeout -k 10 240 "$(dirname "$0")/xvfb_any.sh" "-screen 0 1600x1000x24 -nolisten tcp" "$0" --inner "$program" "$crate"
fi
program=$2
# shellcheck source=x11_support.sh
. "$(dirname "$0")/x11_support.sh"
# The real window system: ctest's environment asks for the offscreen one.
export QT_QPA_PLATFORM=xcb
crate=$3
# The first loopback address whose crate port nobody listens on.
ADDRESS=""
for n in $(seq 58 120); do
  if [ -z "$(ss -Htln "src 127.0.0.$n:2200" 2>/dev/null)" ]; then
    ADDRESS=127.0.0.$n
    break
  fi
done
[ -n "$ADDRESS" ] || { echo "FAIL: no free loopback address for the crate"; exit 1; }

WORK=$(mktemp -d /tmp/koru-early.XXXXXX)
APP_PID=""
CRATE_PID=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  end_pids $APP_PID $CRATE_PID
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- crate"; sed 's/^/  | /' "$WORK/crate.out" || true
  echo "--- program"; tail -40 "$WORK/lumo.log" | sed 's/^/  | /' || true
  exit 1
}

mkfifo "$WORK/hold"
"$crate" "$ADDRESS" "$WORK/port" <"$WORK/hold" >"$WORK/crate.out" 2>&1 &
CRATE_PID=$!
exec 3>"$WORK/hold"
until_true 20 grep -q "crate listening" "$WORK/crate.out" || fail "the crate did not start"

export XDG_CONFIG_HOME="$WORK/config"
mkdir -p "$XDG_CONFIG_HOME/KORU"
cat >"$XDG_CONFIG_HOME/KORU/App.conf" <<CONF
[General]
lastCustName=EarlyCrate
lastPSType=0
lastConnType=0
lastConnectionType=0
HX4400_lastIpAddress=$ADDRESS
HX4400_lastUserName=admin
CONF
cd "$WORK"
"$program" >"$WORK/lumo.log" 2>&1 &
APP_PID=$!

# The event port the program listens on (it moves up past ports in use).
listening() {
  PORT=$(ss -ltnpH 2>/dev/null | grep "pid=$APP_PID," | awk '{print $4}' | sed 's/.*://' | head -1)
  [ -n "$PORT" ]
}
until_true 60 listening || fail "the program never listened"
echo "$PORT" >"$WORK/port.tmp" && mv "$WORK/port.tmp" "$WORK/port"

dialog_up() {
  WIN=$(windows '^Connect to System$' | head -1)
  [ -n "$WIN" ]
}
until_true 60 dialog_up || fail "no connection dialog"
# The password field is clicked once the dialog stays in place, and typed
# into once the dialog has the keys.
until_true 30 laid_out "$WIN" || fail "the connection dialog never stayed in place"
xdotool mousemove --window "$WIN" $((WIDTH * 2 / 3)) $((HEIGHT - 120)) click 1
until_true 30 has_focus "$WIN" || fail "the connection dialog never got the keyboard"
xdotool type --delay 50 admin
xdotool key Return

until_true 60 grep -q "the crate's own stream" "$WORK/crate.out" || fail "the crate saw no end"
grep -q "early stream sent while the login waits" "$WORK/crate.out" || fail "the early stream was not sent"
grep -q "early stream closed by the program before the subscription" "$WORK/crate.out" ||
  fail "the early stream was not closed at once"
grep -q "the crate's own stream came" "$WORK/crate.out" || fail "the crate's own stream never came"
grep -q "refused: it came before the subscription of EarlyCrate" "$WORK/lumo.log" ||
  fail "the program did not say why it refused the early stream"
if grep -q "further event stream from" "$WORK/lumo.log"; then
  fail "the crate's own stream was taken for a further one (nothing of it is shown)"
fi
if grep -q "no longer connected\|did not come within" "$WORK/lumo.log"; then
  fail "the crate was shown lost"
fi
echo "PASS: the early stream was refused and closed; the crate's own stream is read"
