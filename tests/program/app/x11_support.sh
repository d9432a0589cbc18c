# What the X11 tests of the real program share (sourced, not run): bounded
# waits and window look-ups through xdotool. APP_PID, when set, is the
# program under test: a wait ends as soon as it has ended.

# until_true SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds
# or the time is up (then returns 1). A hang guard for a slow machine, never
# a speed check.
until_true() {
  local end=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    if [ -n "${APP_PID:-}" ] && ! kill -0 "$APP_PID" 2>/dev/null; then
      return 1
    fi
    sleep 0.1
  done
}

# Visible windows whose name matches $1 (an extended regex).
windows() {
  xdotool search --onlyvisible --name "$1" 2>/dev/null || true
}

# laid_out WINDOW: true once the window's geometry reads the same twice,
# 0.2 s apart (mapped, and placed where it stays); sets X, Y, WIDTH, HEIGHT.
laid_out() {
  local before
  before=$(xdotool getwindowgeometry --shell "$1" 2>/dev/null) || return 1
  sleep 0.2
  [ "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)" = "$before" ] || return 1
  eval "$before"
}

# has_focus WINDOW: the window has the keyboard focus, so that keys typed
# now reach it.
has_focus() {
  [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]
}

# end_pids PID...: kills each process (signal 9) and reaps it.
end_pids() {
  local pid
  for pid in "$@"; do
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

exited() { ! kill -0 "$APP_PID" 2>/dev/null; }

# quit_with_ctrl_q WINDOW SECONDS: Ctrl+Q with the keyboard on WINDOW; the
# program (APP_PID) must end within SECONDS with exit code 0 and no
# sanitizer report in $WORK/$CASE.log. Calls the script's fail otherwise.
quit_with_ctrl_q() {
  xdotool windowfocus "$1"
  xdotool key ctrl+q
  until_true "$2" exited || true
  exited || fail "the program did not end after Ctrl+Q"
  local rc=0
  wait "$APP_PID" || rc=$?
  APP_PID=""
  [ "$rc" = 0 ] || fail "exit code $rc"
  if grep -q "ERROR: AddressSanitizer\|runtime error:" "$WORK/$CASE.log"; then
    fail "sanitizer report"
  fi
  echo "ok ($CASE)"
}
