#!/usr/bin/env bash
# Home opens the Notes sample in the real host on a display of its own, as a
# user does: Home lists the apps the host ships from its records, a pointer
# click (XTest) on the Notes entry opens Notes as the window's main app, its
# onLaunch runs and its page reports from its bridge.
# Notes is pinned from its sidebar row, and after a restart the Pin opens it.
# The test's copy of Home's page also says where it sits on the screen.
# Usage: home_opens_notes_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
host_with_home_logic "$(dirname "$ostrel")/assets/app.ostrel.home/logic.js"
# The Apps row is filled from the host's records once they are read.
probe_page "$work/host/assets/app.ostrel.home/pages/index/index.html" \
  "$(home_app_probe notes app.ostrel.notes)"

start_host 'page-probe: notes at' 1200
grep -q 'page-probe: notes at' "$work/err" || fail "Home's page did not show its Notes button: $(tail -20 "$work/err")"
find_page_offset || fail "no click reached Home's page: $(grep 'home' "$work/err" | tail -5)"
clicked=$(wc -l <"$work/err")
click_probe notes
wait_for_log 'notes: colour scheme' 300
grep -qF 'home: apps listed: app.ostrel.notes' "$work/err" || fail "Home's app list: $(grep 'home' "$work/err" | tail -5)"
# Home's page hears the open's answer only when it outlives the switch: Notes
# replaces Home as the window's main, and on a busy machine Home's page may be
# gone first. So the host must show Notes as the main, and an answer that did
# arrive must say so. Notes' page may log before its session presents it.
notes_main() {
  grep -qF 'home: opened app.ostrel.notes as main' "$work/err" ||
    grep -qF 'presenting current Windows ovapp main appid=app.ostrel.notes ' "$work/err"
}
wait_until 300 notes_main ||
  fail "Home's open: Notes was not presented as the main; the host after the click: $(tail -n +"$clicked" "$work/err" |
    grep -E 'notes|home: |present|surface layout|group-main|reconcile|window_host|open' | tail -30 | cut -c1-260)
its windows: $(timeout 60 "$ostrel" --cli windows 2>&1)"
grep -q 'home: opening app.ostrel.notes refused\|home: opened app.ostrel.notes as [^m]' "$work/err" &&
  fail "Home's open: $(grep 'home: open' "$work/err" | tail -5)"
grep -qF '[OVLogic:app.ostrel.notes] notes: onLaunch' "$work/err" || fail "Notes' onLaunch: $(grep 'notes' "$work/err" | tail -5)"
grep -q '\[OVView:app.ostrel.notes:pages/index/index\] notes: colour scheme' "$work/err" ||
  fail "Notes' page: $(grep 'notes' "$work/err" | tail -5)"

# Pinned from Notes' row in the sidebar: a right click, then "Pin to Sidebar",
# the third row of the menu drawn at the pointer. The menu's window is listed
# before it is mapped, so the choice waits until it is viewable, and is made
# again (at most three times) while nothing is pinned.
# The host window's place on the screen, found by the title the host gives it.
host_origin() {
  local title
  title=$(timeout 60 "$ostrel" --cli windows 2>/dev/null |
    awk 'NR > 1 && $3 == "yes" {for (i = 6; i <= NF; i++) printf "%s%s", $i, (i < NF ? " " : ""); exit}')
  [ -n "$title" ] && xwininfo -name "$title" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x, y}'
}
read -r left top < <(host_origin)
[ -n "${top:-}" ] || fail "no host window: $(timeout 60 "$ostrel" --cli windows 2>&1)"
pins="$work/state/data/app_state/shell-pins-v1.json"
pinned() { grep -qsF '"app.ostrel.notes"' "$pins"; }
# Notes' row is the second, below Home's, once the sidebar shows Notes selected.
row=90
menu_shown() {
  local id
  id=$(xwininfo -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) (has no name): ([^)]*)  [0-9]*x[0-9]*+$((left + 73))+$((top + row)) .*/\1/p" | head -1)
  [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable'
}
pin_once() {
  wait_until 300 selected_app_row || { fail "no app row below Home's is selected: $(screen_pixel $((left + 130)) $((top + 50))) at Home's"; return 0; }
  [ "$row" = 90 ] || { fail "Notes' row is at $row, not the second"; return 0; }
  xtest_click_at $((left + 73)) $((top + row)) 3
  wait_until 300 menu_shown || { fail "no menu at the pointer: $(xwininfo -root -tree | grep -v '1x1' | tail -5)"; return 0; }
  xtest_click_at $((left + 73 + 60)) $((top + row + 55))
  wait_until 100 pinned
}
for _ in 1 2 3; do pinned || pin_once; done
pinned || fail "Notes was not pinned: $(cat "$pins" 2>&1)"
stop_host "$work/err"

# After a restart the pin is back at the top of the sidebar; a click on it
# opens Notes (clicked again while nothing opens: the sidebar may not be
# drawn yet on a busy machine).
start_host 'shell state restored with 1 Pin(s)' 1200
grep -qF 'shell state restored with 1 Pin(s)' "$work/err" || fail "the pin was not restored: $(grep 'shell state' "$work/err")"
for _ in $(seq 1 6); do
  read -r left top < <(host_origin)
  [ -n "${top:-}" ] && xtest_click_at $((left + 24)) $((top + 50))
  wait_for_log 'notes: colour scheme' 50 && break
done
stop_host "$work/err"
grep -qF '[OVLogic:app.ostrel.notes] notes: onLaunch' "$work/err" ||
  fail "the pin did not start Notes: $(grep -i 'notes\|pin' "$work/err" | tail -5)"
grep -q '\[OVView:app.ostrel.notes:pages/index/index\] notes: colour scheme' "$work/err" ||
  fail "the pin did not show Notes' page: $(grep 'notes' "$work/err" | tail -5)"

[ "$failures" -eq 0 ] || exit 1
echo "home opens notes checks passed"
