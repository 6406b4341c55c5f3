#!/usr/bin/env bash
# Tab titles in the real host on its own X display: a loopback page titled at
# load ("First title") and again by a click into it ("Second title") gives its
# tab, the tab's sidebar row and the window showing it each title in turn,
# and the history keeps the last one for the page's address; the settings
# page's tab and window are titled "Settings", never by its internal host
# name; back on the home app, the window has its own title again.
# With OSTREL_TEST_ARTIFACTS set, the screenshots of each step are kept there.
# Usage: tab_titles_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
shots="${OSTREL_TEST_ARTIFACTS:+$OSTREL_TEST_ARTIFACTS/tab-titles}"
shots="${shots:-$work/shots}"
mkdir -p "$shots"

# The page covers the whole tab with one button that retitles it. (Not a
# coprocess: the display's is one already.)
python3 -u - "$work/port" <<'PY' &
import http.server, os, sys
page = (b"<!doctype html><title>First title</title><body style='margin:0'>"
        b"<button style='position:fixed;inset:0;width:100%;height:100%' "
        b"onclick=\"document.title = 'Second title'\">retitle</button></body>")
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".new", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".new", sys.argv[1])
server.serve_forever()
PY
site_pid=$!
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "$site_pid" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 1 300); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port" 2>/dev/null) || { echo "FAIL: the loopback server did not start" >&2; exit 1; }
page="http://127.0.0.1:$port/titled"

cli() { timeout 120 "$ostrel" --cli "$@"; }
# tab_title <tab id>: the tab's title as `browser tabs --json` lists it.
tab_title() {
  cli browser tabs --json 2>/dev/null | python3 -c '
import json, sys
tabs = json.load(sys.stdin)
tabs = tabs.get("tabs", tabs) if isinstance(tabs, dict) else tabs
print(next((t.get("title") or "" for t in tabs if t.get("tab_id", t.get("id")) == sys.argv[1]), ""))' "$1"
}
# main_title: the title of the host's main window.
main_title() {
  cli windows --json 2>/dev/null | python3 -c '
import json, sys
w = json.load(sys.stdin)
w = w.get("windows", w) if isinstance(w, dict) else w
print(next((x["title"] for x in w if x.get("main")), ""))'
}
# until_shows <tab id> <title>: waits until the tab and the main window both show the title.
until_shows() {
  for _ in $(seq 1 300); do
    [ "$(tab_title "$1")" = "$2" ] && [ "$(main_title)" = "$2" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "the tab $1 and its window are not titled \"$2\": tab \"$(tab_title "$1")\", window \"$(main_title)\""
  return 1
}
shot() { cli screenshot -o "$shots/$1.png" >/dev/null 2>&1 || fail "no screenshot of $1"; }

start_host 'host window opened' 900
grep -q 'host window opened' "$work/err" || { fail "the host did not open its window: $(tail -20 "$work/err")"; exit 1; }

tab=$(cli browser open "$page" 2>"$work/open.err") || fail "browser open: $(cat "$work/open.err")"
until_shows "$tab" "First title" && shot 1-first-title
# A click into the page, where the window shows it (right of the sidebar, below the toolbar).
cli mouse click --x 600 --y 300 >/dev/null 2>&1 || fail "the click into the page"
until_shows "$tab" "Second title" && shot 2-second-title

# On a loaded machine the open may stop waiting for the load (its own limit)
# while the tab goes on loading: the tab is there all the same.
settings=$(cli browser open --tab settings orvane://settings 2>"$work/open.err") ||
  grep -qF 'waiting for browser tab settings to load' "$work/open.err" || fail "browser open orvane://settings: $(cat "$work/open.err")"
settings=settings
until_shows "$settings" "Settings" && shot 3-settings
cli browser tabs >"$work/tabs" 2>&1
grep -q 'localhost' "$work/tabs" && fail "a tab is titled by an internal host name: $(cat "$work/tabs")"
cli windows --json >"$work/windows" 2>&1
grep -q 'localhost' "$work/windows" && fail "a window is titled by an internal host name: $(cat "$work/windows")"

# The home app's row in the sidebar: the window shows no tab any more, and is
# titled as it was before it showed one.
cli mouse click --x 57 --y 50 >/dev/null 2>&1 || fail "the click on the home row"
for _ in $(seq 1 300); do
  title=$(main_title)
  [ "$title" = Ostrel ] && break
  sleep 0.1
done
[ "$title" = Ostrel ] || fail "the window is titled \"$title\" after the home app came back, expected \"Ostrel\""
shot 4-home

stop_host "$work/err"
python3 - "$work/state/data/app_state/browser-history.sqlite3" "$page" >"$work/history" 2>&1 <<'PY' ||
import sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute("SELECT title FROM history WHERE url = ?", (sys.argv[2],)).fetchall()
assert rows == [("Second title",)], rows
PY
  fail "the history of $page: $(cat "$work/history")"
grep -q 'BrowserHistory\] record failed\|title update failed' "$work/err" &&
  fail "the history worker failed: $(grep BrowserHistory "$work/err")"

[ "$failures" -eq 0 ] || { echo "the screenshots are in $shots" >&2; exit 1; }
echo "tab title checks passed (screenshots in $shots)"
