#!/usr/bin/env bash
# Going to a page and back in the real host, on a display of its own: the home
# mini-app opens its second page, whose colour the screen shows at the app
# window's place and which a press there reaches; that press takes it back.
# Once the first page hears its onShow again, the host lists one visible app
# window, the first page's colour is on the screen there and a press reaches
# the first page's logic, which opens the second page once more: it is shown
# again.
# Usage: page_return_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

python3 -c 'import ctypes; ctypes.CDLL("libXtst.so.6")' 2>/dev/null || { echo "SKIP: no XTest library"; exit 77; }
source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
fixture="$(dirname "$0")/fixtures/page-return"
host_with_home_logic "$fixture/logic.js"
app="$work/host/assets/app.ostrel.home"
rm -rf "$app/pages"
mkdir -p "$app/pages/index" "$app/pages/detail"
cp "$fixture/ovapp.json" "$app/ovapp.json"
sed 's/PAGE_COLOUR/#1f6feb/' "$fixture/page.html" >"$app/pages/index/index.html"
sed 's/PAGE_COLOUR/#e3b341/' "$fixture/page.html" >"$app/pages/detail/index.html"
printf '{}\n' >"$app/pages/index/index.json"
printf '{}\n' >"$app/pages/detail/index.json"

# The visible app windows the host lists (its asides and chrome windows have
# titles of their own), one "id title" a line.
visible_windows() {
  "$ostrel" --cli windows --json 2>/dev/null | python3 -c '
import json, sys
w = json.load(sys.stdin)
w = w.get("windows", w) if isinstance(w, dict) else w
for x in w:
    if x.get("visible") and x.get("title") == "Ostrel": print(x.get("id"), x.get("title"))'
}
# The app window: the largest viewable X window named "Ostrel", as "left top width height".
app_window() {
  xwininfo -root -tree | python3 -c '
import re, subprocess, sys
found = []
for line in sys.stdin:
    m = re.search(r"(0x[0-9a-f]+) \"Ostrel\".*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
    if m and "IsViewable" in subprocess.run(["xwininfo", "-id", m.group(1)], capture_output=True, text=True).stdout:
        found.append(tuple(map(int, m.groups()[1:])))
if found:
    w, h, x, y = max(found, key=lambda f: f[0] * f[1])
    print(x, y, w, h)'
}
# Waits until the screen shows `colour` ("r g b") at a point. `wait_for_pixel <x> <y> <colour>`
wait_for_pixel() {
  for _ in $(seq 1 300); do [ "$(screen_pixel "$1" "$2")" = "$3" ] && return 0; sleep 0.1; done
  return 1
}
# Near the bottom-right corner of the app window's content: the page, past the
# shell's sidebar and bars. Waits for the app window to be up.
page_point() {
  local left top width height
  for _ in $(seq 1 300); do
    read -r left top width height < <(app_window) && [ -n "${height:-}" ] && break
    sleep 0.1
  done
  [ -n "${height:-}" ] || return 1
  px=$((left + width - 60)) py=$((top + height - 60))
}
# What the host logged of the pages and their windows, for a failure's report.
# A page's teardown and rebuild, and the host's failures, say which step a
# failed navigation stopped at.
window_story() {
  grep -E 'window_host|page-return:|presenting|page event|Removed page|Creating page svc|Rebuilding page|[Ff]ailed|Mapped OvAppError' \
    "$work/err" | tail -60
}
# Fails, with the page-return lines of the log, unless the log shows `line`. `expect_log <line> <tenths>`
expect_log() {
  wait_for_log "page-return: $1\|page-return: .* failed" "$2"
  grep -q "page-return: $1" "$work/err" || { fail "no \"$1\": $(grep 'page-return:' "$work/err" || tail -20 "$work/err")"; return 1; }
}

yellow="227 179 65" blue="31 111 235"
start_host 'page-return: second page shown 1\|page-return: .* failed' 1200
expect_log 'second page shown 1' 10 || { window_story >&2; exit 1; }
page_point || { fail "no app window on the display"; exit 1; }
wait_for_pixel "$px" "$py" "$yellow" || fail "the second page is not on the screen at ($px,$py): $(screen_pixel "$px" "$py")"
xtest_click_at "$px" "$py" || fail "the XTest click on the second page failed"
expect_log 'second page pressed 1' 300 || { window_story >&2; exit 1; }
expect_log 'first page shown again' 300 || { window_story >&2; exit 1; }

# The left page's window is hidden, if not at once: wait for a single visible one.
for _ in $(seq 1 300); do [ "$(visible_windows | wc -l)" -eq 1 ] && break; sleep 0.1; done
shown="$(visible_windows)"
[ "$(wc -l <<<"$shown")" -eq 1 ] || fail "one visible window expected after going back: ${shown:-none}"
page_point || { fail "no app window on the display after going back"; exit 1; }
wait_for_pixel "$px" "$py" "$blue" || fail "the first page is not on the screen at ($px,$py): $(screen_pixel "$px" "$py")"
xtest_click_at "$px" "$py" || fail "the XTest click on the first page failed"
expect_log 'first page pressed' 300 || { window_story >&2; exit 1; }

# Opened again, the second page is on the screen again and takes the press.
expect_log 'second page shown 2' 300 || { window_story >&2; exit 1; }
page_point || { fail "no app window on the display after opening the second page again"; exit 1; }
wait_for_pixel "$px" "$py" "$yellow" || fail "the second page is not on the screen again at ($px,$py): $(screen_pixel "$px" "$py")"
xtest_click_at "$px" "$py" || fail "the XTest click on the second page failed"
expect_log 'second page pressed 2' 300
[ "$failures" -eq 0 ] || window_story >&2
stop_host "$work/err"

[ "$failures" -eq 0 ] || exit 1
echo "page return checks passed"
