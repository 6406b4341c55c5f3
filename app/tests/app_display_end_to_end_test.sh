#!/usr/bin/env bash
# The Control app's own display name and icon in the real host: the home
# mini-app's logic sets a name and an SVG icon from its bundle on the first
# run, which the host stores under the display icon store by the icon's
# SHA-256; the second run clears the icon, and the stored file goes with it.
# Usage: app_display_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
fixtures="$(dirname "$0")/fixtures/app-display"
host_with_home_logic "$fixtures/logic.js"
cp "$fixtures/display.svg" "$work/host/assets/app.ostrel.home/display.svg"
icon="$(sha256sum "$fixtures/display.svg" | cut -d' ' -f1).svg"

start_host 'app-display: ' 900
stop_host "$work/err"
grep -qF "app-display: first set, then E_INVALID_ARG ov.shell.setAppDisplay icon 'https://example.com/x.png' is not an accessible local file" "$work/err" ||
  fail "the first run: $(grep 'app-display' "$work/err" || tail -20 "$work/err")"
stored=$(find "$work" -type f -path '*/orvane/ovapps/display-icons/*')
[ "$(basename "${stored:-none}")" = "$icon" ] || fail "the stored icon $icon expected: ${stored:-none}"
cmp -s "$stored" "$fixtures/display.svg" || fail "the stored icon differs from the chosen one"

start_host 'app-display: ' 900
stop_host "$work/err"
grep -qF 'app-display: again cleared undefined' "$work/err" ||
  fail "the second run: $(grep 'app-display' "$work/err" || tail -20 "$work/err")"
[ -z "$(find "$work" -type f -path '*/orvane/ovapps/display-icons/*')" ] || fail "the cleared icon is still stored"

[ "$failures" -eq 0 ] || exit 1
echo "app display checks passed"
