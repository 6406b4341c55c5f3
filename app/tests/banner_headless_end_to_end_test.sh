#!/usr/bin/env bash
# A mini-app banner on a host with no display: ov.host.banner.show with a
# two-second time-out and an action nobody can press settles with the reason
# "timeout" within three seconds, and the banner and its end are logged.
# Usage: banner_headless_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
host_with_home_logic "$(dirname "$0")/fixtures/banner-headless/logic.js"
unset DISPLAY WAYLAND_DISPLAY

start_host 'banner: settled' 900
stop_host "$work/err"
settled="$(grep -F 'banner: settled' "$work/err" | head -1)"
[ -n "$settled" ] || fail "the banner never settled: $(grep -i banner "$work/err" || tail -20 "$work/err")"
grep -qF 'banner: settled {"id":"soon","status":"canceled","reason":"timeout"} after' <<<"$settled" ||
  fail "not settled by its time-out: $settled"
took="$(sed -n 's/.* after \([0-9]*\) ms$/\1/p' <<<"$settled")"
[ -n "$took" ] && [ "$took" -ge 1900 ] && [ "$took" -lt 4500 ] ||
  fail "settled after ${took:-?} ms: not by its own time-out of 2000 ms (the default is 5000): $settled"
grep -qF 'desktop banner shown: soon | Soon gone | Nobody answers this' "$work/err" ||
  fail "the banner was not logged: $(grep -i banner "$work/err")"
grep -qF 'desktop banner ended: soon (timeout)' "$work/err" || fail "its end was not logged: $(grep -i banner "$work/err")"

[ "$failures" -eq 0 ] || exit 1
echo "$settled"
echo "headless banner checks passed"
