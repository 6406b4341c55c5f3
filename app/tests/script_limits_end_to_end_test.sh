#!/usr/bin/env bash
# Hostile script data in the real host, on a display of its own: the home
# mini-app, shipped under the agent-granted id "mervok" so that it has the
# agent tools, hands data nested 100,000 levels deep to JSON.stringify,
# structuredClone, console, callTool, storage and its page's setData, gives
# setData nested arrays that it once walked twice per level, and then starts
# timers without end. Each refusal is an error the logic catches, the timers
# stop at the per-context cap, and the host stays up and ends cleanly.
# Usage: script_limits_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
host_with_home_logic "$(dirname "$0")/fixtures/script-limits/logic.js"
# The home app takes the place of the bundled agent sample.
rm -rf "$work/host/assets/mervok"
mv "$work/host/assets/app.ostrel.home" "$work/host/assets/mervok"
sed -i "s/app\.ostrel\.home/mervok/g" "$work/host/assets/app.json" "$work/host/assets/ui.json" \
  "$work/host/assets/mervok/ovapp.json"

start_host 'script-limits: timers' 1200
wait_for_log 'script-limits: alive' 300
peak="$(grep VmHWM "/proc/$pid/status" 2>/dev/null | tr -s ' ')"
stop_host "$work/err"
lines="$(grep 'script-limits:' "$work/err")"
expect() { grep -qF "script-limits: $1" <<<"$lines" || fail "$1: ${lines:-$(tail -20 "$work/err")}"; }
expect 'stringify InternalError: stack overflow'
expect 'clone InternalError: stack overflow'
expect 'callTool InternalError: stack overflow'
expect 'callTool-5000 RangeError: value nests deeper than 1000 levels of arrays and objects'
expect 'storage Error: Failed to stringify object: stack overflow'
expect 'alive {"v":{"v":{"v":0}}}'
expect 'setData RangeError: value nests deeper than 1000 levels of arrays and objects'
expect 'setData-5000 RangeError: value nests deeper than 1000 levels of arrays and objects'
expect 'setData-20 returned'
expect 'setData-arrays returned'
# The page's own setData timer may hold one of the context's places.
grep -qE 'script-limits: timers started (100000 refused 300000|99999 refused 300001) RangeError: setTimeout: more than 100000 timers pending' <<<"$lines" ||
  fail "the runaway timers: ${lines:-none}"
# What console wrote for the deep value: its first levels.
grep -qF '{ v: { v: { v: [Object] } } }' "$work/err" || fail "console.log of the deep value: $(grep -c . "$work/err") lines"

[ "$failures" -eq 0 ] || exit 1
echo "$lines"
echo "host ${peak:-VmHWM unknown}"
echo "script limit checks passed"
