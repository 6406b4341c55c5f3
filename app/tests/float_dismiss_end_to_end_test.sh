#!/usr/bin/env bash
# Tap-outside dismissal in the real host on its own X display: the home
# mini-app's logic opens its index page as a float, a pointer click (XTest)
# on the main page away from the float closes it, and the float's handle
# hears the close with the reason "user"; a second float with a close button
# and manual dismissal is closed by a click on that button, again "user".
# Each float's page is disposed of once with its window, for the user's close.
# Usage: float_dismiss_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
python3 -c 'import ctypes; ctypes.CDLL("libXtst.so.6")' 2>/dev/null || { echo "SKIP: no XTest library"; exit 77; }
start_xvfb
host_with_home_logic "$(dirname "$0")/fixtures/float-dismiss/logic.js"

start_host 'float-dismiss: opened\|float-dismiss: failed' 900
presented='configure surface interaction: webtag=app.ostrel.home:pages/index/index#[^ ]+ close_button=false dismiss_on_outside=true'
for _ in $(seq 1 300); do grep -qE "$presented" "$work/err" && break; sleep 0.1; done
grep -qF 'float-dismiss: opened' "$work/err" || fail "the open: $(grep 'float-dismiss:' "$work/err" || tail -20 "$work/err")"
grep -qE "$presented" "$work/err" || fail "the float's presentation: $(grep -F 'configure surface interaction' "$work/err" | head -3)"
! grep -qF 'float-dismiss: closed' "$work/err" || fail "closed before the click: $(grep 'float-dismiss:' "$work/err")"

# The float's window is mapped a moment after it is configured; a press before
# that is no press outside it. Wait (at most 30 s) for two viewable "Ostrel" windows.
viewable_ostrel() {
  xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Ostrel".*/\1/p' | while read -r id; do
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' && echo "$id"
  done | wc -l
}
for _ in $(seq 1 300); do [ "$(viewable_ostrel)" -ge 2 ] && break; sleep 0.1; done
# Near the bottom-right corner of the window's content: the main page, not the centred float.
# The largest window named "Ostrel" is the host's main window (a float is one too).
read -r left top width height < <(xwininfo -root -tree | python3 -c '
import re, sys
found = [tuple(map(int, m.groups())) for m in
         (re.search(r"\"Ostrel\".*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", l) for l in sys.stdin) if m]
if found:
    w, h, x, y = max(found, key=lambda f: f[0] * f[1])
    print(x, y, w, h)')
[ -n "${height:-}" ] || fail "no host window on the display"
xtest_click_at "$((left + width - 60))" "$((top + height - 60))" || fail "the XTest click failed"
for _ in $(seq 1 300); do grep -qF 'float-dismiss: closed' "$work/err" && break; sleep 0.1; done

# The second float's close button: a window of its own named "Close".
with_button='configure surface interaction: webtag=app.ostrel.home:pages/index/index#[^ ]+ close_button=true dismiss_on_outside=false'
for _ in $(seq 1 300); do grep -qE "$with_button" "$work/err" && grep -qF 'surface close button shown for' "$work/err" && break; sleep 0.1; done
grep -qE "$with_button" "$work/err" || fail "the float with a button: $(grep 'float-dismiss:' "$work/err" | tr '\n' ';')"
# The button's window is named before it is mapped: a click is made once it is viewable.
read -r bx by bw bh < <(for _ in $(seq 1 300); do
  found="$(xwininfo -root -tree | python3 -c '
import re, sys
for l in sys.stdin:
    m = re.search(r"(0x[0-9a-f]+) \"Close\".*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", l)
    if m:
        w, h, x, y = map(int, m.groups()[1:])
        print(m.group(1), x, y, w, h)
        break')"
  [ -n "$found" ] && xwininfo -id "${found%% *}" | grep -q 'Map State: IsViewable' && { echo "${found#* }"; break; }
  sleep 0.1
done)
[ -n "${bh:-}" ] || fail "no close button window on the display"
if [ -n "${bh:-}" ]; then
  xtest_click_at "$((bx + bw / 2))" "$((by + bh / 2))" || fail "the XTest click on the close button failed"
  for _ in $(seq 1 300); do grep -qF 'float-dismiss: button closed' "$work/err" && break; sleep 0.1; done
fi
# Each float's page goes with its window: disposed once, for the user's close.
floats="$(grep -oE 'windows surface present: id=[^ ]+ role=Float .* webtag=app\.ostrel\.home:pages/index/index#[0-9a-f-]+#' "$work/err" |
  sed -E 's/.*#([0-9a-f-]+)#$/\1/')"
[ "$(wc -w <<<"$floats")" -eq 2 ] || fail "two float pages expected: ${floats:-none}"
for page in $floats; do
  wait_for_log "Disposed page instance $page reason=user" 300 || fail "the page $page was not disposed for the user's close"
done
stop_host "$work/err"
for page in $floats; do
  [ "$(grep -cF "Disposed page instance $page " "$work/err")" -eq 1 ] ||
    fail "the page $page: $(grep -F "Disposed page instance $page " "$work/err" | tr '\n' ';')"
done
grep -qF 'float-dismiss: button closed user' "$work/err" ||
  fail "the close button: $(grep 'float-dismiss:' "$work/err" | tr '\n' ';')"
[ "$(grep -cF 'float-dismiss: button closed' "$work/err")" -eq 1 ] || fail "the button's float closed more than once"
grep -qF 'dismissing float app.ostrel.home:pages/index/index#' "$work/err" || fail "no dismissal by the press"
grep -qF 'float-dismiss: closed user' "$work/err" ||
  fail "the outside click: $(grep 'float-dismiss:' "$work/err" | tr '\n' ';')"
[ "$(grep -cF 'float-dismiss: closed' "$work/err")" -eq 1 ] || fail "closed more than once: $(grep 'float-dismiss: closed' "$work/err")"

[ "$failures" -eq 0 ] || exit 1
echo "float dismissal checks passed"
