#!/usr/bin/env bash
# The GUI run on a display of its own (Xvfb): on the sample assets the host
# window comes up showing the launch surface's page and SIGTERM ends the host
# with 0; a ui.json without `launch` ends the start with 1 and its refusal.
# Usage: gui_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"

start_xvfb

# On a failure the host's whole log goes into this script's output (ctest keeps
# it), since the work folder goes with the script. `dump_logs`
dump_logs() {
  local f
  for f in "$work/nolaunch/err" "$work/out" "$work/err"; do
    [ -s "$f" ] && { echo "---- ${f#"$work"/} ----"; cat "$f"; } >&2
  done
}

# A ui.json without `launch` is refused before any surface opens.
mkdir -p "$work/nolaunch"
cp "$ostrel" "$work/nolaunch/ostrel"
cp -R "$(dirname "$ostrel")/assets" "$work/nolaunch/assets"
echo '{"surfaces": []}' >"$work/nolaunch/assets/ui.json"
"$work/nolaunch/ostrel" >"$work/nolaunch/out" 2>"$work/nolaunch/err"
rc=$?
[ "$rc" -eq 1 ] || fail "start without launch exited $rc, expected 1"
grep -qFx 'Error: InvalidUi("launch is missing")' "$work/nolaunch/err" || fail "start without launch: $(cat "$work/nolaunch/err")"

# On the sample assets the launch surface's page shows in the host window.
start_host 'host window shows the page of app.ostrel.home:' 900
grep -q 'host window shows the page of app.ostrel.home:' "$work/err" ||
  fail "the host window did not show the home page: $(tail -20 "$work/err")"
xwininfo -root -tree 2>/dev/null | grep -q '"Ostrel"' || fail "no window titled Ostrel on the display"
# The tray is set up after the launch: its warning may follow the page.
wait_for_log 'failed to install the tray icon: ' 300 ||
  fail "no tray warning without a session bus: $(grep -i tray "$work/err")"
stop_host "$work/err"

[ "$failures" -eq 0 ] || { dump_logs; exit 1; }
echo "all GUI end-to-end checks passed"
