#!/usr/bin/env bash
# Runs COMMAND under a fresh Xvfb display and a private session bus, with a throw-away home folder
# (TEST_WORK, removed afterwards), so that nothing of the user's own session is touched.
#   with_display.sh COMMAND [ARG…]
set -euo pipefail
work=$(mktemp -d /tmp/carrel-run-XXXXXX)
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
env -u DBUS_SESSION_BUS_ADDRESS HOME="$work" XDG_CONFIG_HOME= XDG_DATA_HOME= XDG_CACHE_HOME= NO_AT_BRIDGE=1 \
  TEST_WORK="$work" dbus-run-session -- "$@"
