#!/usr/bin/env bash
# Home opens the Notes sample in the real host on a display of its own, as a
# user does: Home lists the apps the host ships from its records, a pointer
# click (XTest) on the Notes entry opens Notes as the window's main app, its
# onLaunch runs and its page reports from its bridge.
# The test's copy of Home's page also says where it sits on the screen.
# Usage: home_opens_notes_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
host_with_home_logic "$(dirname "$ostrel")/assets/app.ostrel.home/logic.js"
python3 - "$work/host/assets/app.ostrel.home/pages/index/index.html" <<'PY'
import sys
path = sys.argv[1]
probe = """<script>
(function () {
  function log(text) { window.__orvaneBridge.log('info', 'home-test: ' + text); }
  document.addEventListener('click', function (e) { log('click at ' + Math.round(e.clientX) + ' ' + Math.round(e.clientY)); }, true);
  // The Apps row is filled from the host's records once they are read.
  document.addEventListener('homeappslisted', function () {
    var notes = document.querySelector('[data-open-app="app.ostrel.notes"]');
    if (!notes) return log('no notes button');
    var r = notes.getBoundingClientRect();
    log('notes at ' + Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2));
  });
})();
</script>
</body>"""
text = open(path, encoding="utf-8").read()
open(path, "w", encoding="utf-8").write(text.replace("</body>", probe, 1))
PY

start_host 'home-test: notes at' 1200
read -r notes_x notes_y < <(sed -n 's/.*home-test: notes at \([0-9]*\) \([0-9]*\)$/\1 \2/p' "$work/err" | tail -1)
[ -n "${notes_y:-}" ] || fail "Home's page did not show its Notes button: $(tail -20 "$work/err")"
# A click on an empty spot tells where the page sits on the screen.
for _ in $(seq 1 20); do
  xtest_click_at 700 500
  wait_for_log 'home-test: click at' 20 && break
done
read -r page_x page_y < <(sed -n 's/.*home-test: click at \([0-9]*\) \([0-9]*\)$/\1 \2/p' "$work/err" | tail -1)
[ -n "${page_y:-}" ] || fail "no click reached Home's page: $(grep 'home' "$work/err" | tail -5)"
xtest_click_at $((700 - ${page_x:-0} + ${notes_x:-0})) $((500 - ${page_y:-0} + ${notes_y:-0}))
wait_for_log 'notes: colour scheme' 300
stop_host "$work/err"
grep -qF 'home: apps listed: app.ostrel.notes' "$work/err" || fail "Home's app list: $(grep 'home' "$work/err" | tail -5)"
grep -qF 'home: opened app.ostrel.notes as main' "$work/err" || fail "Home's open: $(grep 'home' "$work/err" | tail -5)"
grep -qF '[OVLogic:app.ostrel.notes] notes: onLaunch' "$work/err" || fail "Notes' onLaunch: $(grep 'notes' "$work/err" | tail -5)"
grep -q '\[OVView:app.ostrel.notes:pages/index/index\] notes: colour scheme' "$work/err" ||
  fail "Notes' page: $(grep 'notes' "$work/err" | tail -5)"

[ "$failures" -eq 0 ] || exit 1
echo "home opens notes checks passed"
