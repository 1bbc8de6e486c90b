#!/usr/bin/env bash
# scripts/start with a display opens the desktop shell of the build: its window comes up and
# closing it ends the run.
#   start_script_test.sh START BUILD_DIR CLOSE_WINDOW
set -euo pipefail

[ "${1:-}" = --inside ] || exec "$(dirname "$0")/with_display.sh" "$0" --inside "$@"

start=$2 build=$3 close_window=$4
fail() { echo "FAIL: $*" >&2; echo "--- log ---" >&2; cat "$TEST_WORK/start.log" >&2; kill "$run" 2>/dev/null; exit 1; }

CARREL_BUILD_DIR=$build "$start" >"$TEST_WORK/start.log" 2>&1 &
run=$!
window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name '^Carrel$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  kill -0 $run 2>/dev/null || fail "the start script ended without a window"
  sleep 0.1
done
[ -n "$window" ] || fail "no window named Carrel within 30 s"
[ "$(cat /proc/$run/comm)" = carrel ] || fail "the window is not the shell's: $(cat /proc/$run/comm)"
"$close_window" "$window"
wait $run || fail "the shell exited with $? after the close"
echo "start script opened the shell"
