#!/usr/bin/env bash
# Internal pages of the browser in the real host, loaded into their tabs as
# trusted documents of the browser app (the engine commits the document the
# load prepared). `ostrel --cli browser open orvane://settings` opens the
# bundled settings page, whose headings the tab then shows; the page's bridge
# runtime says hello with its bootstrap, the host binds it to the tab page's
# bridge, and the bound page's first console line reaches the host's log
# through the bridge. The home mini-app
# asks the shell for the built-in downloads page, which the host opens as
# "orvane://downloads": that is a
# registered route of the bundle and loads as the tab's trusted document.
# Usage: browser_internal_page_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
host_with_home_logic "$(dirname "$0")/fixtures/browser-internal-page/logic.js"

# Runs the host until the tab's internal load ended one way or the other.
run_host() {
  start_host 'internal-page: open failed\|Trusted document committed for tab\|Failed to attach startup page' 900
  stop_host "$work/err"
  grep -qF 'internal-page: opened alive=true' "$work/err" ||
    fail "the open: $(grep 'internal-page:' "$work/err" || tail -20 "$work/err")"
  grep -q 'WebView created and stored: app.orvane.browser:/tabs/' "$work/err" ||
    fail "no tab web view for the page: $(grep -i 'browser\|tab' "$work/err" | tail -20)"
}

# The settings route, through the host's control socket.
start_host 'host window opened' 900
if timeout 120 "$ostrel" --cli browser open orvane://settings >"$work/open" 2>"$work/open.err"; then
  tab=$(cat "$work/open")
elif grep -qF 'waiting for browser tab settings to load orvane://settings' "$work/open.err"; then
  # On a loaded machine the open may stop waiting for the load (its own
  # limit) while the tab goes on loading: the tab is there, its load below.
  tab=settings
else
  fail "browser open orvane://settings: $(cat "$work/open.err")"
  tab=
fi
[ "$tab" = settings ] || fail "the settings route's tab: $tab"
for _ in $(seq 1 600); do
  grep -q 'Trusted document committed for tab settings\|Failed to attach startup page' "$work/err" && break
  sleep 0.1
done
# The document's own script may still be building the page: ask until it shows.
for _ in $(seq 1 100); do
  timeout 120 "$ostrel" --cli browser snapshot --tab settings >"$work/snapshot" 2>"$work/snapshot.err"
  grep -qF 'heading "Settings"' "$work/snapshot" && break
  sleep 0.2
done
# The settings tab's own line: the home logic's downloads tab binds its bridge too.
bound='app.orvane.browser.*/tabs/settings.*bridge bound\|bridge bound.*app.orvane.browser'
for _ in $(seq 1 600); do
  grep -q "$bound" "$work/err" && break
  sleep 0.1
done
# What the page sent while the host ran; a message that meets the host's
# stop is not the page's fault.
running_lines=$(wc -l <"$work/err")
stop_host "$work/err"
grep -q '\[InternalBrowser\] Bridge session opened for tab settings$' "$work/err" ||
  fail "the settings page's hello opened no bridge session: $(grep 'InternalBrowser\|BrowserInbound' "$work/err" | tail -20)"
grep -q "$bound" "$work/err" ||
  fail "the bound settings page's console line did not reach the log: $(grep 'bridge\|BrowserInbound' "$work/err" | tail -20)"
head -n "$running_lines" "$work/err" | grep -q '\[BrowserInbound\] rejected' &&
  fail "the settings page's bridge messages were refused: $(head -n "$running_lines" "$work/err" | grep -B3 'BrowserInbound')"
grep -q '\[InternalBrowser\] Trusted document committed for tab settings$' "$work/err" ||
  fail "the settings page was not committed as a trusted document: $(grep 'InternalBrowser' "$work/err" | tail -20)"
grep -qF 'heading "Settings"' "$work/snapshot" ||
  fail "the settings tab does not show its page: $(cat "$work/snapshot" "$work/snapshot.err")"

# As shipped: the shell's downloads page is a route of the bundle and loads as the tab's trusted document.
run_host
grep -q '\[InternalBrowser\] Trusted document committed for tab downloads-[0-9a-f]*$' "$work/err" ||
  fail "the internal page was not committed as a trusted document: $(grep 'InternalBrowser' "$work/err" | tail -20)"
grep -q 'Failed to attach startup page\|Failed to load startup page' "$work/err" &&
  fail "the internal page failed: $(grep 'InternalBrowser' "$work/err")"
grep -q 'host window shows the page of app.orvane.browser:pages/' "$work/err" &&
  fail "the browser app's own page was shown outside a tab: $(grep 'app.orvane.browser:pages/' "$work/err")"

[ "$failures" -eq 0 ] || exit 1
echo "browser internal page checks passed"
