#!/usr/bin/env bash
# Pages over the limit in the real host, on a display of its own: the home
# mini-app's stack page keeps opening pages beside the stack as floats, each
# holding a channel to the app's logic, and relaunching itself on a new stack
# page. Every relaunch over the limit evicts the oldest float's page: the host
# logs the eviction, logic hears that page's channel close once with the
# eviction's reason, and the app goes on answering its pages' requests. The
# host's resident memory does not grow with the evictions.
# Usage: page_eviction_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
fixture="$(dirname "$0")/fixtures/page-eviction"
mkdir -p "$work/host"
cp "$ostrel" "$work/host/ostrel"
cp -R "$(dirname "$ostrel")/assets" "$work/host/assets"
rm -rf "$work/host/assets/app.ostrel.home"
cp -R "$fixture" "$work/host/assets/app.ostrel.home"
# The pages speak the bridge through the page-side script of the library's tests.
cp "$(dirname "$0")/../../libs/orvane-ovapp/tests/data/page_bridge/page_bridge.js" "$work/host/assets/app.ostrel.home/bridge.js"
ostrel="$work/host/ostrel"
export ORVANE_DEV_WS_URL="ws://127.0.0.1:9"  # the bundled apps are installed afresh

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null; }

# The resident size once the first evictions are behind it, and at the end.
start_host 'page-evict: round 20 \|page-evict: round [0-9]* failed\|page-evict: index refused' 3000
early=$(rss_kib)
early_evictions=$(grep -c 'Evicted inactive page: pages/holder/index' "$work/err")
for _ in $(seq 1 6000); do
  grep -q 'page-evict: done \|page-evict: round [0-9]* failed\|page-evict: index refused' "$work/err" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
late=$(rss_kib)
stop_host "$work/err"
lines="$(grep 'page-evict:' "$work/err")"

grep -q 'page-evict: round [0-9]* failed\|page-evict: index refused' <<<"$lines" &&
  fail "a round failed: $(grep 'failed\|refused' <<<"$lines" | head -5)"
grep -qF 'page-evict: done rounds=109 evicted=100 closed-twice=0' <<<"$lines" ||
  fail "the app did not finish its rounds: $(tail -5 <<<"$lines") $(tail -20 "$work/err")"
# Each evicted page's channel closed once, with the eviction's reason.
evictions=$(grep -c 'Evicted inactive page: pages/holder/index' "$work/err")
closed_once=$(grep -c 'page-evict: channel [0-9]* closed 1 BRIDGE_CANCELED/PageInstance evicted while waiting for view response' <<<"$lines")
[ "$evictions" -ge 100 ] || fail "the host evicted $evictions pages, expected at least 100"
[ "$closed_once" -eq "$evictions" ] || fail "$closed_once channels closed for $evictions evictions: $(grep 'channel' <<<"$lines" | head -5)"
grep -q 'page-evict: channel [0-9]* closed [2-9]' <<<"$lines" && fail "a channel closed twice: $(grep 'closed [2-9]' <<<"$lines" | head -3)"
# Only pages beside the stack are evicted.
grep 'Evicted inactive page: ' "$work/err" | grep -qv 'pages/holder/index' &&
  fail "a stack page was evicted: $(grep 'Evicted inactive page: ' "$work/err" | grep -v 'pages/holder/index' | head -3)"

# Flat: far less growth than a page's worth of memory for each eviction.
if [ -n "$early" ] && [ -n "$late" ]; then
  grown=$((late - early))
  counted=$((evictions - early_evictions))
  echo "resident memory: ${early} KiB after $early_evictions evictions, ${late} KiB after $evictions (+${grown} KiB over $counted)"
  [ "$grown" -lt 65536 ] || fail "resident memory grew by ${grown} KiB over $counted evictions"
else
  fail "the host's resident memory could not be read (${early:-none}, ${late:-none})"
fi

[ "$failures" -eq 0 ] || exit 1
echo "page eviction checks passed"
