#!/usr/bin/env bash
# The appearance preference watched by the Control app in the real host, on a
# display of its own: the home app's page opens a watch on
# host.app.watchAppearancePreference, which yields the preference in force
# ("auto" on a fresh start), then "dark" once the page set it; a set without
# `preference` is refused with the reader's text. The second run starts with
# "dark": the setting held across the restart.
# Usage: preference_watch_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
mkdir -p "$work/host"
cp "$ostrel" "$work/host/ostrel"
cp -R "$(dirname "$ostrel")/assets" "$work/host/assets"
cp "$(dirname "$0")/fixtures/preference-watch/index.html" "$work/host/assets/app.ostrel.home/pages/index/index.html"
ostrel="$work/host/ostrel"
export ORVANE_DEV_WS_URL="ws://127.0.0.1:9"  # the bundled apps are installed afresh

start_host 'pref-watch: item 2 \|pref-watch: watch refused\|pref-watch: set refused' 1200
# The page logs the answers to its two sets when they reach it, which may be
# after the watch's second item.
wait_for_log 'pref-watch: set ' 300
wait_for_log 'pref-watch: malformed set ' 300
stop_host "$work/err"
lines="$(grep 'pref-watch:' "$work/err")"
grep -qF 'pref-watch: item 1 "auto"' <<<"$lines" || fail "the first item: ${lines:-$(tail -20 "$work/err")}"
grep -qF 'pref-watch: item 2 "dark"' <<<"$lines" || fail "the change: ${lines:-none}"
grep -qF 'pref-watch: set "dark"' <<<"$lines" || fail "the set: ${lines:-none}"
grep -q 'pref-watch: malformed set .*Invalid input JSON: ' <<<"$lines" || fail "the malformed set: ${lines:-none}"
settings=$(find "$work" -name settings.json -not -path '*webview*' | head -1)
grep -q "\"hostAppearance\": *\"dark\"" "${settings:-/dev/null}" || fail "settings.json ${settings:-missing}: $(cat "${settings:-/dev/null}")"

start_host 'pref-watch: item 1 \|pref-watch: watch refused' 1200
stop_host "$work/err"
lines="$(grep 'pref-watch:' "$work/err")"
grep -qF 'pref-watch: item 1 "dark"' <<<"$lines" || fail "after the restart: ${lines:-$(tail -20 "$work/err")}"
grep -qF 'pref-watch: set' <<<"$lines" && fail "the second run set the preference again: $lines"

[ "$failures" -eq 0 ] || exit 1
echo "preference watch checks passed"
