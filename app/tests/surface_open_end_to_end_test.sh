#!/usr/bin/env bash
# Page surfaces in the real host: the home mini-app's logic opens its index
# page as a float, the page's handle receives the opener's message at once as
# the same object (and the opener the page's reply), a window of its own
# opens and closes, a page whose logic-side page cannot be made fails after its
# surface opened, and closing the opener's handle ends both handles with
# "programmatic". Hiding through the opener's handle hides the page's handle
# too; closed handles refuse show and hide. The app's own handle from
# ov.shell.getApp cannot hide its main surface, nor close it: the home app's
# main is the window's stable root;
# the launch page starts its pull-down refresh. The float page is handed to the
# surface window registry and shown through the host backend; its close
# disposes of its page once, as "programmatic".
# Usage: surface_open_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
host_with_home_logic "$(dirname "$0")/fixtures/surface-open/logic.js"

start_host 'surface-open: app handle close \|surface-open: app handle missing\|surface-open: failed\|surface-open: no page' 900
# The window host ends the float's record and disposes of its page on its own
# thread, after the page's service ran its unload: on a loaded machine that
# comes after the logic's last line, so the host stops only once it is logged.
float_page="$(grep -oE 'windows surface present: id=[^ ]+ role=Float .* webtag=app\.ostrel\.home:pages/index/index#[0-9a-f-]+#' "$work/err" |
  head -1 | sed -E 's/.*#([0-9a-f-]+)#$/\1/')"
[ -z "$float_page" ] || wait_for_log "Disposed page instance $float_page " 600
stop_host "$work/err"
lines="$(grep 'surface-open:' "$work/err")"
grep -qF 'surface-open: opened page float alive=true same=true' <<<"$lines" || fail "the open: ${lines:-$(tail -20 "$work/err")}"
grep -qF "surface-open: window opened page window supported=true" <<<"$lines" || fail "the window: ${lines:-none}"
grep -qF 'surface-open: page replied pong' <<<"$lines" || fail "the reply: ${lines:-none}"
grep -qF 'surface-open: about failed E_INTERNAL failed' <<<"$lines" || fail "the failed page: ${lines:-none}"
grep -qF 'surface-open: closed opener programmatic, page programmatic' <<<"$lines" || fail "the close: ${lines:-none}"
grep -qF 'surface-open: hidden visible=false/false' <<<"$lines" || fail "the hide: ${lines:-none}"
grep -qF 'surface-open: shown visible=true/true events opener hide opener, page hide opener, opener show opener, page show opener' <<<"$lines" ||
  fail "the show: ${lines:-none}"
closed_refusal='E_SURFACE_CLOSED closed surface handle is closed'
grep -qF "surface-open: after close alive=false/false closes=2 show $closed_refusal; hide $closed_refusal; close resolved; post $closed_refusal" <<<"$lines" ||
  fail "the closed handles: ${lines:-none}"
grep -qF 'surface-open: app handle app main alive=true visible=true same=true unknown=undefined' <<<"$lines" ||
  fail "the app handle: ${lines:-none}"
grep -qF 'surface-open: app handle shown' <<<"$lines" || fail "the app handle's show: ${lines:-none}"
grep -qF 'surface-open: pull-down started undefined' <<<"$lines" || fail "the pull-down refresh: ${lines:-none}"
grep -qF 'surface-open: app handle hide refused E_SURFACE_ROLE_LOCKED role_locked a main surface cannot be hidden; select another main or close it' <<<"$lines" ||
  fail "the app handle's hide: ${lines:-none}"
grep -qF 'surface-open: app handle close refused E_SURFACE_ROLE_LOCKED role_locked the stable root main surface cannot be closed' <<<"$lines" ||
  fail "the app handle's close: ${lines:-none}"
! grep -qF 'surface-open: app handle closed' <<<"$lines" || fail "the root main closed: ${lines:-none}"

registry="$(grep -F 'windows surface present:' "$work/err")"
grep -qE 'windows surface present: id=[^ ]+ role=Float kind=Overlay web=false .*webtag=[^ ]+:[^ ]+#[0-9]+' <<<"$registry" ||
  fail "the float's registration: ${registry:-$(grep -F 'orvane_platform::windows::surface' "$work/err" | head -5)}"
grep -qE 'configure surface interaction: webtag=app.ostrel.home:pages/index/index#[^ ]+ close_button=false dismiss_on_outside=true modal=false' "$work/err" ||
  fail "the float's presentation: $(grep -F 'configure surface interaction' "$work/err" | head -3)"
! grep -qE 'Failed to present surface|Timed out waiting for surface WebView' "$work/err" ||
  fail "the float's window: $(grep -E 'Failed to present surface|Timed out waiting for surface WebView' "$work/err")"
# The app's own close of the float disposes of the float's page once, as "programmatic".
[ -n "$float_page" ] && [ "$(grep -cF "Disposed page instance $float_page " "$work/err")" -eq 1 ] &&
  grep -qF "Disposed page instance $float_page reason=programmatic" "$work/err" ||
  fail "the float's page: ${float_page:-none}: $(grep -F 'Disposed page instance' "$work/err" | tr '\n' ';' | grep . || echo 'no page disposed')"

[ "$failures" -eq 0 ] || exit 1
echo "surface open checks passed"
