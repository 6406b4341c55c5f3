#!/usr/bin/env bash
# Switching mini-apps in the real host: the home mini-app's logic is refused
# a navigation that names a path, sets its tray menu and navigation bar, then opens a second
# mini-app shipped in the host's assets (installed into the temp store on
# the way) at its "detail" page with a query; that app's logic goes back
# with ov.navigateBackApp, the shell's record of it is gone and the home's
# page is shown again (its onShow).
# Usage: app_switching_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb

fixtures="$(dirname "$0")/fixtures/app-switching"
host_with_home_logic "$fixtures/logic.js"
cp -R "$fixtures/app.test.switchee" "$work/host/assets/app.test.switchee"

start_host 'switching: home is main again' 900
# The second app's own log of its going back may come after the home's.
wait_for_log 'switching: switchee went back' 300
# The home's page is shown again once the second app's main is gone.
wait_for_log 'switching: home page onShow 2' 300
stop_host "$work/err"
lines="$(grep 'switching:' "$work/err")"
grep -qF 'switching: path refused 1002 path is not supported; pass the configured page name in page' <<<"$lines" ||
  fail "the path refusal: ${lines:-$(tail -20 "$work/err")}"
grep -qF 'switching: tray menu set' <<<"$lines" || fail "the tray menu: ${lines:-none}"
grep -qF 'switching: navigation bar updated' <<<"$lines" || fail "the navigation bar: ${lines:-none}"
grep -qF 'switching: switchee detail query {"a":"two words","z":"1"}' <<<"$lines" ||
  fail "the second app at its detail page: ${lines:-$(tail -20 "$work/err")}"
grep -qF 'switching: switchee opened' <<<"$lines" || fail "navigateToApp did not resolve: ${lines:-none}"
# The second app goes back in its own onReady, so the home's watch may first
# read its record after that: then the host's own line says it was presented.
grep -qF 'switching: switchee record alive=true realized=main visible=true' <<<"$lines" ||
  grep -qE 'presenting app\.test\.switchee \(session [0-9]+\)' "$work/err" ||
  fail "the second app was not the main app: ${lines:-none}"
# The second app's main is a record of the surface window registry, which
# draws it when the shell shows it: its presentation configures the page's
# interaction (no close button, no tap-outside dismissal).
main_tag="$(grep -oE 'windows surface present: id=app\.test\.switchee role=Main kind=Overlay web=false [^ ]+ [^ ]+ [^ ]+ webtag=[^ ]+' "$work/err" | head -1 | sed 's/.*webtag=//')"
[ -n "$main_tag" ] || fail "the second app's main is no surface record: $(grep -F 'windows surface present' "$work/err" | head -3)"
grep -qF "configure surface interaction: webtag=$main_tag close_button=false dismiss_on_outside=false modal=false" "$work/err" ||
  fail "the registry did not present the second app's main: $(grep -F 'app.test.switchee' "$work/err" |
    grep -E 'surface|present|group-main|WebView|went back' | head -12)"
grep -qF 'switching: switchee went back' <<<"$lines" || fail "navigateBackApp: ${lines:-none}"
grep -qF 'switching: home is main again' <<<"$lines" || fail "the second app's main surface stayed: ${lines:-none}"
grep -qF 'switching: home page onShow 1' <<<"$lines" || fail "the home page was never shown: ${lines:-none}"
grep -qF 'switching: home page onShow 2' <<<"$lines" || fail "the home page got no onShow after the second app went back: ${lines:-none}"
[ -f "$(find "$work" -path '*ovapps*' -name ovapp.json -exec grep -l app.test.switchee {} + | head -1)" ] ||
  fail "the second app was not installed into the store"

[ "$failures" -eq 0 ] || exit 1
echo "$lines"
echo "app switching checks passed"
