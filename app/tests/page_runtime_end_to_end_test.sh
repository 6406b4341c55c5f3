#!/usr/bin/env bash
# A mini-app page that loads the shared bridge runtime and writes no protocol
# of its own, in the real host on a display of its own: it receives the
# logic's state (snapshot and patches), calls a handler of its logic and gets
# its answer, and the toast its logic asks for in onReady is drawn by the
# runtime: onReady waits for the page's bridge, so the toast does not fail; a
# modal the page leaves unanswered reaches the logic as the view call's timeout.
# Usage: page_runtime_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
fixtures="$(dirname "$0")/fixtures/page-runtime"
host_with_home_logic "$fixtures/logic.js"
cp "$fixtures/index.html" "$work/host/assets/app.ostrel.home/pages/index/index.html"

start_host 'runtime: bump answered\|runtime: bump refused' 1200
wait_for_log 'runtime: onReady toast' 300
wait_for_log 'runtime: data {"title":"Runtime probe","count":3' 300
wait_for_log 'runtime: modal' 600
stop_host "$work/err"
lines="$(grep 'runtime:' "$work/err")"
grep -qF 'runtime: data {"title":"Runtime probe","count":1,"items":["a"]}' <<<"$lines" ||
  fail "the state from onLoad: ${lines:-$(tail -20 "$work/err")}"
grep -qF 'runtime: bump answered {"count":3}' <<<"$lines" || fail "the handler's answer: ${lines:-none}"
grep -qF 'runtime: data {"title":"Runtime probe","count":3,"items":["a","b"]}' <<<"$lines" ||
  fail "the handler's patch: ${lines:-none}"
grep -qF 'runtime: view ui.showToast {"title":"ready toast"' <<<"$lines" || fail "the toast view call: ${lines:-none}"
grep -qF 'runtime: onReady toast shown' <<<"$lines" || fail "the toast from onReady: ${lines:-none}"
# A modal the page never answers fails after the view call's 15 s, and the
# logic gets the timeout as the error's detail.
grep -qF 'runtime: modal failed E_INTERNAL Internal error {"bizCode":1005,"detail":"WebView modal failed: Bridge error: BRIDGE_TIMEOUT: View call timed out after 15s"}' <<<"$lines" ||
  fail "the unanswered modal: ${lines:-none}"

[ "$failures" -eq 0 ] || exit 1
echo "page runtime checks passed"
