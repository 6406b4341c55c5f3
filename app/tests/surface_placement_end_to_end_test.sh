#!/usr/bin/env bash
# Page surfaces placed on a display of the host's own: the home mini-app's
# logic finds windows supported, opens its About page as a float sized by
# percentages, which takes half of the area its page fills each way, and then
# in a desktop window of its own of the size it asked for.
# Usage: surface_placement_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
host_with_home_logic "$(dirname "$0")/fixtures/surface-placement/logic.js"
# The page says its size at load and at every resize: it may be laid out once
# at another size before it takes its place beside the chrome.
page_probe "$work/host/assets/app.ostrel.home/pages/index/index.html" \
  "const placementSay = () => window.__orvaneBridge.log('info', 'placement-page: ' + innerWidth + 'x' + innerHeight);
   placementSay(); addEventListener('resize', placementSay);"

start_host 'placement: window \|placement: failed' 1200
lines=$(grep 'placement' "$work/err")
grep -qF 'placement: supports window=true fullChrome=true' <<<"$lines" || fail "ov.supports: ${lines:-$(tail -20 "$work/err")}"
grep -qF 'placement: float page float alive=true' <<<"$lines" || fail "the float: ${lines:-none}"
grep -qF 'placement: window page window alive=true' <<<"$lines" || fail "the window: ${lines:-none}"
# The page's size as it said last.
page_size() { sed -n 's/.*placement-page: \([0-9]*\)x\([0-9]*\)$/\1 \2/p' "$work/err" | tail -1; }
read -r page_w page_h < <(page_size)
[ -n "${page_h:-}" ] || fail "the launch page did not say its size: ${lines:-none}"

# The X server's top-level windows as "width height", once both are up.
sizes() { xwininfo -root -tree | sed -n 's/^ \{5\}0x[0-9a-f]* "[^"]*": ([^)]*) *\([0-9]*\)x\([0-9]*\)+.*/\1 \2/p'; }
float_w=$(( (${page_w:-0} + 1) / 2 )) float_h=$(( (${page_h:-0} + 1) / 2 ))
near() { [ $(( $1 - $2 )) -le 1 ] && [ $(( $2 - $1 )) -le 1 ]; }
found_float="" found_window=""
for _ in $(seq 1 300); do
  read -r page_w page_h < <(page_size)
  float_w=$(( (${page_w:-0} + 1) / 2 )) float_h=$(( (${page_h:-0} + 1) / 2 ))
  while read -r w h; do
    near "$w" "$float_w" && near "$h" "$float_h" && found_float=1
    [ "$w" = 500 ] && [ "$h" = 300 ] && found_window=1
  done < <(sizes)
  [ -n "$found_float" ] && [ -n "$found_window" ] && break
  sleep 0.1
done
# The page sits beside the chrome, inside the app window (the largest one): a
# size sent while its document commits must still reach it.
read -r host_w host_h < <(sizes | sort -n -k1,1 -k2,2 | tail -1)
{ [ "${page_w:-0}" -lt "${host_w:-0}" ] && [ "${page_h:-0}" -lt "${host_h:-0}" ]; } ||
  fail "the page was laid out at ${page_w:-?}x${page_h:-?}, not inside the window's ${host_w:-?}x${host_h:-?} beside the chrome"
[ -n "$found_float" ] || fail "no float of ${float_w}x${float_h} (half of the page's ${page_w:-?}x${page_h:-?}): $(sizes | tr '\n' ';')"
[ -n "$found_window" ] || fail "no window of 500x300: $(sizes | tr '\n' ';')"
stop_host "$work/err"

[ "$failures" -eq 0 ] || exit 1
echo "surface placement checks passed"
