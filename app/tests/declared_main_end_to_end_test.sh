#!/usr/bin/env bash
# Declared mains in the real host: the shipped ui.json's "home" main shows the
# home app in place of the app's own main (the window's layout names "home"),
# and a second declared main, a browser, gets a row of its own in the sidebar
# that presents it when clicked.
# Usage: declared_main_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb

# A copy of the host with its own logic, and a ui.json with a second main.
host_with_home_logic "$(dirname "$ostrel")/assets/app.ostrel.home/logic.js"
python3 - "$work/host/assets/ui.json" <<'PY'
import json, sys
ui = json.load(open(sys.argv[1]))
ui["surfaces"].insert(1, {"id": "web", "role": "main", "content": {"kind": "native", "name": "browser"}})
json.dump(ui, open(sys.argv[1], "w"), indent=2)
PY

start_host 'windows surface layout: main=' 900
wait_for_log 'windows surface layout: main=home ' 600 ||
  fail "the home app is not shown in the declared main: $(grep 'surface layout' "$work/err" | tail -3)"
grep -q 'windows surface layout: main=app.ostrel.home ' "$work/err" &&
  fail "the home app's own main was shown beside the declared one"

# The sidebar's row below the home app's group (Home, About) is the declared browser.
shown=
for _ in $(seq 1 20); do
  timeout 60 "$ostrel" --cli mouse click --x 64 --y 147 >/dev/null 2>&1
  if wait_for_log 'windows surface layout: main=web ' 30; then shown=1; break; fi
done
[ -n "$shown" ] || fail "a click on the declared browser's row did not present it: $(grep 'surface layout' "$work/err" | tail -3)"
timeout 60 "$ostrel" --cli browser tabs >"$work/tabs" 2>&1
grep -q 'about:blank' "$work/tabs" || fail "the declared browser opened no blank tab: $(cat "$work/tabs")"

stop_host "$work/err"
[ "$failures" -eq 0 ] || exit 1
echo "declared main checks passed"
