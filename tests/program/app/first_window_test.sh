#!/usr/bin/env bash
# The real LUMO2020's first start (no settings) under a private X server of
# each screen size: its main window opens whole on the screen, however
# small. With KORU_SHOTS set, a screenshot of each start is left there.
#
#   first_window_test.sh path/to/LUMO2020
#
# Every wait is bounded; the program is ended by its process id.
set -euo pipefail

if [ "${1:-}" != --inner ]; then
  program=$(realpath "${1:?usage: first_window_test.sh path/to/LUMO2020}")
  for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps installs it)"; exit 1; }
  done
  unset DISPLAY
  for screen in 1024x768 800x600 1280x1024; do
    timeout -k 10 120 "$(dirname "$0")/xvfb_any.sh" "-screen 0 ${screen}x24 -nolisten tcp" "$0" --inner "$program" "$screen"
  done
  exit 0
fi
program=$2
# shellcheck source=x11_support.sh
. "$(dirname "$0")/x11_support.sh"
# The real window system: ctest's environment asks for the offscreen one.
export QT_QPA_PLATFORM=xcb
screen=$3
sw=${screen%x*}
sh=${screen#*x}

WORK=$(mktemp -d /tmp/koru-first.XXXXXX)
APP_PID=""
cleanup() {
  if [ -n "$APP_PID" ]; then
    kill -9 "$APP_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($screen): $*"
  tail -20 "$WORK/lumo.log" | sed 's/^/  | /' || true
  exit 1
}

export XDG_CONFIG_HOME="$WORK/config"
cd "$WORK"
"$program" >"$WORK/lumo.log" 2>&1 &
APP_PID=$!

# The connection dialog opens once the main window is up; the main window
# is read once the splash (named alike) has gone and it stays where it is.
dialog_up() { [ -n "$(windows '^Connect to System$' | head -1)" ]; }
until_true 90 dialog_up || fail "no connection dialog"
main_up() {
  main=$(windows '^LUMO2020$')
  [ -n "$main" ] && [ "$(printf '%s\n' "$main" | wc -l)" = 1 ]
}
until_true 30 main_up || fail "no main window"
until_true 30 laid_out "$main" || fail "the main window never stayed in place"
[ -n "${KORU_SHOTS:-}" ] && command -v import >/dev/null && import -window root "$KORU_SHOTS/first-window-$screen.png"
if [ "$X" -lt 0 ] || [ "$Y" -lt 0 ] || [ $((X + WIDTH)) -gt "$sw" ] || [ $((Y + HEIGHT)) -gt "$sh" ]; then
  fail "the main window (${WIDTH}x${HEIGHT} at $X,$Y) is not whole on the screen"
fi
echo "PASS ($screen): the main window (${WIDTH}x${HEIGHT} at $X,$Y) is whole on the screen"
