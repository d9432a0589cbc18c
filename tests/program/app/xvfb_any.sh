#!/usr/bin/env bash
# Runs a command under a private X server of its own and ends the server
# with it. The server picks a free display number itself (-displayfd), so
# tests started at once never pick the same number and find the other's
# server gone (xvfb-run -a can: it chooses a number before starting).
#
#   xvfb_any.sh "SERVER ARGS" command [args...]
#
# The command's exit status is returned; every wait is bounded.
set -euo pipefail
server_args=$1
shift
dir=$(mktemp -d /tmp/koru-xvfb.XXXXXX)
XPID=""
CPID=""
finish() {
  [ -n "$CPID" ] && kill "$CPID" 2>/dev/null || true
  [ -n "$XPID" ] && kill "$XPID" 2>/dev/null || true
  [ -n "$XPID" ] && wait "$XPID" 2>/dev/null || true
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
# shellcheck disable=SC2086
Xvfb -displayfd 3 $server_args 3>"$dir/display" 2>"$dir/server.log" &
XPID=$!
for _ in $(seq 1 300); do
  if grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; then
    break
  fi
  kill -0 "$XPID" 2>/dev/null || { echo "xvfb_any: the X server did not start:" >&2; cat "$dir/server.log" >&2; exit 1; }
  sleep 0.1
done
grep -q '^[0-9][0-9]*$' "$dir/display" || { echo "xvfb_any: no display number from the X server in 30 s" >&2; exit 1; }
DISPLAY=":$(head -1 "$dir/display")"
export DISPLAY
unset XAUTHORITY
"$@" &
CPID=$!
rc=0
wait "$CPID" || rc=$?
CPID=""
exit "$rc"
