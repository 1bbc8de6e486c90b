#!/usr/bin/env bash
# A real run of the shell under Xvfb and a private session bus, with the real backend beside it:
# the page loads and reaches GET /health through the bridge's base URL, a command off the access
# list is refused, the window has its default and least sizes, a second start hands two PDF paths
# over as one event and exits 0, a backend killed from outside is started again on the same port,
# closing the window ends the backend, and so does kill -9 of the shell. Leaves a screenshot of the
# window at SCREENSHOT.
#   real_run_test.sh CARREL CLOSE_WINDOW SCREENSHOT
set -euo pipefail

[ "${1:-}" = --inside ] || exec "$(dirname "$0")/with_display.sh" "$0" --inside "$@"

work=$TEST_WORK carrel=$2 close_window=$3 screenshot=$4
fail() { echo "FAIL: $*" >&2; echo "--- shell log ---" >&2; cat "$work"/shell*.log >&2 || true; exit 1; }
# wait_for FILE PATTERN SECONDS: until a line of FILE matches PATTERN.
wait_for() {
  for _ in $(seq $(($3 * 10))); do grep -q -E "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  fail "no line matching '$2' in $1 within $3 s"
}
# backend_of PID: the process id of the carrel-backend child of PID.
backend_of() {
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    [ "$(cat /proc/"$child"/comm 2>/dev/null)" = carrel-backend ] && echo "$child" && return 0
  done
  return 1
}
# health_of PORT: the status line of GET /health on 127.0.0.1:PORT; fails when nothing answers.
health_of() {
  { exec 5<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || return 1
  printf 'GET /health HTTP/1.0\r\nHost: 127.0.0.1:%s\r\n\r\n' "$1" >&5
  head -n1 <&5 | tr -d '\r'
  exec 5<&-
}
gone_within() {  # PID SECONDS
  for _ in $(seq $(($2 * 10))); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

export CARREL_SHELL_TRACE=1
export CARREL_SHELL_PROBE='
  const url = await window.carrelBridge.invoke("backend_base_url");
  let refused = null;
  try { await window.carrelBridge.invoke("shell.execute", { program: "/bin/sh" }); } catch (e) { refused = e.message; }
  for (;;) {
    try { const r = await fetch(url + "/health"); if (r.ok) return { url, status: r.status, body: await r.json(), refused }; } catch (e) {}
    await new Promise((r) => setTimeout(r, 100));
  }'

# 1. First start: page, health through the bridge, refused command.
mkdir -p "$work/docs"
cd "$work/docs"
"$carrel" >"$work/shell1.log" 2>&1 &
shell=$!
wait_for "$work/shell1.log" '^carrel probe: ' 60
probe=$(grep '^carrel probe: ' "$work/shell1.log")
echo "$probe" | grep -q '"status":200' || fail "health through the bridge: $probe"
echo "$probe" | grep -q '"service":"carrel"' || fail "health body: $probe"
echo "$probe" | grep -q '"refused":"command not allowed: shell.execute"' || fail "access list: $probe"
backend=$(backend_of $shell) || fail "no carrel-backend child"

# 2. Window sizes, then a screenshot once the page has painted.
window=$(xdotool search --onlyvisible --name '^Carrel$' | head -n1)
[ -n "$window" ] || fail "no visible window named Carrel"
xwininfo -id "$window" | grep -q 'Width: 1180' || fail "width: $(xwininfo -id "$window" | grep Width)"
xwininfo -id "$window" | grep -q 'Height: 780' || fail "height: $(xwininfo -id "$window" | grep Height)"
xprop -id "$window" WM_NORMAL_HINTS | grep -q 'program specified minimum size: 960 by 680' || fail "minimum size"
for _ in $(seq 60); do
  import -window "$window" "$screenshot"
  [ "$(convert "$screenshot" -format '%k' info:)" -gt 16 ] && break
  sleep 0.5
done

# 3. Second start with two PDF paths (and a file that is not one): one event, exit 0.
wait_for "$work/shell1.log" 'page listens to carrel-import-paths' 30
"$carrel" a.pdf "  $work/B.PDF " notes.txt >"$work/shell2.log" 2>&1 || fail "second start exited with $?"
wait_for "$work/shell1.log" 'event carrel-import-paths delivered to [1-9]' 10
events=$(grep -c '^carrel trace: event carrel-import-paths \[' "$work/shell1.log")
[ "$events" = 1 ] || fail "$events import events"
grep -q -F "carrel trace: event carrel-import-paths [\"$work/docs/a.pdf\",\"$work/B.PDF\"]" "$work/shell1.log" ||
  fail "import event payload"
[ "$(backend_of $shell)" = "$backend" ] || fail "the second start touched the backend"

# 4. A backend killed from outside is started again on the same port, and answers there.
port=$(echo "$probe" | grep -o '"url":"http://127.0.0.1:[0-9]*"' | grep -o '[0-9]*"$' | tr -d '"')
restarted=""
kill -9 "$backend"
wait_for "$work/shell1.log" '^Carrel backend sidecar ended unexpectedly: signal 9; starting it again in 500 ms$' 10
for _ in $(seq 300); do
  restarted=$(backend_of $shell) && [ "$restarted" != "$backend" ] && [ "$(health_of "$port")" = "HTTP/1.1 200 OK" ] && break
  sleep 0.1
done
[ "$(health_of "$port")" = "HTTP/1.1 200 OK" ] || fail "no health on port $port after the backend was killed"
[ "$restarted" != "$backend" ] || fail "the killed backend was not started again"
grep -q "CARREL_PORT=$port" <(tr '\0' '\n' </proc/"$restarted"/environ) || fail "the new backend's port"
backend=$restarted

# 5. Closing the window ends the shell and the backend.
"$close_window" "$window"
wait $shell || fail "the shell exited with $? after the close"
gone_within "$backend" 5 || fail "backend $backend outlived the closed window"

# 6. kill -9 of the shell ends the backend.
"$carrel" >"$work/shell3.log" 2>&1 &
shell=$!
wait_for "$work/shell3.log" '^carrel probe: ' 60
backend=$(backend_of $shell) || fail "no carrel-backend child after the third start"
kill -9 $shell
wait $shell 2>/dev/null || true
gone_within "$backend" 5 || fail "backend $backend outlived kill -9 of the shell"

echo "real run passed"
