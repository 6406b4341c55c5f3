#!/usr/bin/env bash
# A navigation from outside the pages in the real host: the Control app asks
# to come forward at a page it does not configure (refused by the page check
# before anything opens) and at its "about" page by name with a query, which
# the host opens at that page's path after the readiness step.
# Usage: navigation_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
host_with_home_logic "$(dirname "$0")/fixtures/navigation/logic.js"

start_host 'navigation: about loaded\|navigation: about refused\|navigation could not open' 900
stop_host "$work/err"
lines="$(grep 'navigation' "$work/err")"
grep -qF 'navigation: nowhere refused E_INVALID_ARG Invalid parameter {"bizCode":1002,"detail":"ov.surface.bringToFront page name is not configured: nowhere"}' <<<"$lines" ||
  fail "the unknown page: ${lines:-$(tail -20 "$work/err")}"
grep -qF 'navigation: about asked' <<<"$lines" || fail "the about page was not asked for: ${lines:-none}"
grep -qF 'navigation from menu opened app app.ostrel.home/about' <<<"$lines" || fail "the dispatch: ${lines:-none}"
grep -qF 'navigation: about loaded from=menu' <<<"$lines" || fail "the about page did not load with its query: ${lines:-none}"
grep -qF 'navigation could not open' <<<"$lines" && fail "an opening failed: ${lines}"

[ "$failures" -eq 0 ] || exit 1
echo "navigation checks passed"
