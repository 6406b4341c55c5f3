#!/usr/bin/env bash
# Page surfaces in the real host: the home mini-app's logic opens its index
# page as a float, the page's handle receives the opener's message at once as
# the same object (and the opener the page's reply), a window is refused on
# this host, a page whose logic-side page cannot be made fails after its
# surface opened, and closing the opener's handle ends both handles with
# "programmatic".
# Usage: surface_open_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
host_with_home_logic "$(dirname "$0")/fixtures/surface-open/logic.js"

start_host 'surface-open: closed\|surface-open: failed\|surface-open: no page' 900
stop_host "$work/err"
lines="$(grep 'surface-open:' "$work/err")"
grep -qF 'surface-open: opened page float alive=true same=true' <<<"$lines" || fail "the open: ${lines:-$(tail -20 "$work/err")}"
grep -qF "surface-open: window refused E_NOT_SUPPORTED this host build cannot realize window; check ov.supports('surface.window') first" <<<"$lines" ||
  fail "the window: ${lines:-none}"
grep -qF 'surface-open: page replied pong' <<<"$lines" || fail "the reply: ${lines:-none}"
grep -qF 'surface-open: about failed E_INTERNAL failed' <<<"$lines" || fail "the failed page: ${lines:-none}"
grep -qF 'surface-open: closed opener programmatic, page programmatic' <<<"$lines" || fail "the close: ${lines:-none}"

[ "$failures" -eq 0 ] || exit 1
echo "surface open checks passed"
