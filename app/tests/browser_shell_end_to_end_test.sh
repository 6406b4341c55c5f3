#!/usr/bin/env bash
# The browser's internal pages reach the browser shell through the real host:
# the settings page's bridge calls host methods (`ostrel --cli browser eval`
# in its tab). A loopback page opened in another tab is recorded in the
# history with its title by the history worker; the privacy methods count it,
# name the tab's website and clear that site's cookie and storage in headless
# Chromium; history clears; the downloads, bookmarks and tabs methods answer;
# a cached favicon is served to the settings page and cleared with the cache;
# a route closed to browser documents is refused before it is dispatched.
# Usage: browser_shell_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
unset DISPLAY WAYLAND_DISPLAY
fixtures="$(dirname "$0")/fixtures/browser-shell"
# A copy of the host, so that a rebuild meanwhile does not pull it away.
mkdir -p "$work/host"
cp "$ostrel" "$work/host/ostrel"
cp -R "$(dirname "$ostrel")/assets" "$work/host/assets"
ostrel="$work/host/ostrel"

coproc SITE {
  exec python3 -u - "$fixtures/site.html" <<'PY'
import http.server, sys
page = open(sys.argv[1], "rb").read()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        known = self.path.split("?")[0] == "/site.html"
        body = page if known else b"not here"
        self.send_response(200 if known else 404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
}
site_port
site="http://127.0.0.1:$port/site.html"

start_host 'host window opened' 900
[ -s "$work/state/data/orvane/control/endpoint" ] || { fail "the host wrote no endpoint file: $(tail -20 "$work/err")"; exit 1; }

# The settings page; its load may outlast the open's own wait, so the bridge's
# binding is what is waited for.
timeout 120 "$ostrel" --cli browser open --tab settings orvane://settings >"$work/open" 2>"$work/open.err"
for _ in $(seq 1 900); do
  grep -q 'app.orvane.browser.*bridge bound\|bridge bound.*app.orvane.browser' "$work/err" && break
  sleep 0.1
done

# eval <tab> <script>: the script's JSON value in $work/eval.
eval_in() {
  timeout 120 "$ostrel" --cli browser eval --tab "$1" --js "$2" >"$work/eval" 2>"$work/eval.err"
}
# host <method> [<params JSON>]: the method's answer (or {"error": ...}) as JSON text in $work/answer.
host() {
  local params=${2:-undefined}
  eval_in settings "window.__orvaneBridge.request('host.$1', $params).then(r => JSON.stringify({ok: r}), e => JSON.stringify({error: e}))" ||
    { fail "host.$1: $(cat "$work/eval.err")"; echo '{}' >"$work/answer"; return; }
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1])))' "$work/eval" >"$work/answer"
}
# check <python expression over `a`, the answer> <what>
check() {
  python3 - "$work/answer" "$1" <<'PY' || fail "$2: $(cat "$work/answer")"
import json, sys
a = json.load(open(sys.argv[1]))
assert eval(sys.argv[2]), a
PY
}

host app.getInfo
check 'a["ok"]["productName"] and a["ok"]["sdkVersion"] == "0.30.0"' "app.getInfo through the route table"

# A route that admits no browser document (a mini-app page's navigation) is
# refused before dispatch: dropped and counted as the tab bridge's rejection.
rejected='BrowserInbound\] rejected reason=malformed_envelope count=1'
grep -q "$rejected" "$work/err" && fail "a rejection before the refused route: $(grep BrowserInbound "$work/err")"
eval_in settings "(window.__orvaneBridge.request('host.navigation.navigateTo', {url: 'pages/x'}).catch(() => {}), 'sent')" ||
  fail "send host.navigation.navigateTo: $(cat "$work/eval.err")"
for _ in $(seq 1 600); do grep -q "$rejected" "$work/err" && break; sleep 0.1; done
grep -q "$rejected" "$work/err" ||
  fail "host.navigation.navigateTo from the settings page was not refused: $(grep -i 'BrowserInbound\|navigateTo' "$work/err" | tail -5)"

# site_state [<js>]: waits for the loaded page (one where the script `js` holds)
# and gives its cookie and stored value in $work/eval.
site_state() {
  for _ in $(seq 1 100); do
    eval_in site "(${1:-true} ? document.readyState : 'other') + ' [' + document.cookie + '] ' + localStorage.getItem('probe')"
    grep -q '^"complete' "$work/eval" && return
    sleep 0.2
  done
}
# The page stores a cookie and a value when asked to (?set), then is shown
# without that, so that a reload stores nothing. `store_site_data`
store_site_data() {
  timeout 120 "$ostrel" --cli browser open --tab site "$site?set" >"$work/open-site" 2>"$work/open-site.err" ||
    fail "open the site: $(cat "$work/open-site.err")"
  site_state
  grep -qx '"complete \[probe=1\] 1"' "$work/eval" || fail "the site did not store its data: $(cat "$work/eval" "$work/eval.err")"
  timeout 120 "$ostrel" --cli browser open --tab site "$site" >"$work/open-site" 2>"$work/open-site.err" ||
    fail "show the site again: $(cat "$work/open-site.err")"
  site_state
  grep -qx '"complete \[probe=1\] 1"' "$work/eval" || fail "the site's data did not stay: $(cat "$work/eval" "$work/eval.err")"
}
store_site_data

# Both visits reach the history through the worker, newest first, each with
# the title the browser held for it (this engine reports the address as the
# first title of a page).
for _ in $(seq 1 100); do
  host history.list
  python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); sys.exit(0 if len(a["ok"]["entries"]) >= 2 else 1)' \
    "$work/answer" 2>/dev/null && break
  sleep 0.2
done
check "[e['url'] for e in a['ok']['entries']] == ['$site', '$site?set'] and all(e['title'] for e in a['ok']['entries'])" "the visits in the history"
check "all(not e['url'].startswith('orvane:') for e in a['ok']['entries'])" "internal pages stay out of the history"

host privacy.getUsage
check 'list(a["ok"]) == ["historyEntries", "cacheSites", "siteDataSites", "cookies"]' "the usage's keys"
check 'a["ok"]["historyEntries"] >= 1 and a["ok"]["cacheSites"] == 0 and a["ok"]["cookies"] >= 1 and a["ok"]["siteDataSites"] >= 1' "the usage counts"

host privacy.getSiteDataContext '{tabId: "site"}'
check "a['ok'] == {'url': '$site', 'host': '127.0.0.1'}" "the site tab's website"
host privacy.getSiteDataContext '{tabId: "settings"}'
check 'a["error"]["message"].endswith("current tab URL is not a website")' "an internal page is no website"
host privacy.clearSiteData '{tabId: "site"}'
check 'a["error"]["message"].endswith("select site data or cache to clear")' "clearing nothing"

# The document before the clear is marked: the reload that follows it is another.
eval_in site "window.beforeClear = true"
host privacy.clearSiteData '{tabId: "site", siteData: true}'
check 'a["ok"] == {"cacheCleared": False, "siteDataCleared": True}' "clearing the site's data"
# The tab reloads without storing anything: the cookie and the value are gone.
site_state '!window.beforeClear'
grep -qx '"complete \[\] null"' "$work/eval" || fail "the site's data after clearing: $(cat "$work/eval" "$work/eval.err")"
timeout 120 "$ostrel" --cli browser cookies list --tab site >"$work/cookies" 2>"$work/cookies.err"
grep -q '"probe"' "$work/cookies" && fail "the cookie store still holds the site's cookie: $(cat "$work/cookies")"

# The same from a page: the page menu's "Clear site data" opens the settings
# page at the tab's site, which names it and clears it with a click.
store_site_data
# Its load may outlast the open's own wait: the page's naming of the site is what is waited for.
timeout 120 "$ostrel" --cli browser open --tab clear "orvane://settings#clear-site-data?tabId=site" >"$work/open" 2>"$work/open.err"
named=
for _ in $(seq 1 100); do
  eval_in clear "document.getElementById('site').textContent + ' ' + document.getElementById('clear-site').disabled"
  grep -qx '"127.0.0.1 false"' "$work/eval" && { named=1; break; }
  sleep 0.2
done
[ -n "$named" ] || fail "the settings page did not name the tab's site: $(cat "$work/eval" "$work/eval.err")"
eval_in site "window.beforeClear = true"
timeout 120 "$ostrel" --cli browser click --tab clear --css '#clear-site' >"$work/click" 2>&1 ||
  fail "click the settings page's clear button: $(cat "$work/click")"
site_state '!window.beforeClear'
grep -qx '"complete \[\] null"' "$work/eval" || fail "the site's data after the page cleared it: $(cat "$work/eval" "$work/eval.err")"

host history.clear '{sinceMs: null}'
check 'a["ok"]["removed"] >= 1' "clearing the history"
host history.list
check 'a["ok"]["entries"] == []' "the history after clearing"

host downloads.list
check 'list(a["ok"]) == ["downloadDir", "hasActiveDownloads", "downloads"] and a["ok"]["downloads"] == []' "the downloads list"
host downloads.getSettings
check 'a["ok"]["canChooseDirectory"] is False and a["ok"]["usesDefaultDir"] is True' "the download settings"
host downloads.cancel '{taskId: " "}'
check 'a["error"]["message"].endswith("downloads.cancel requires taskId")' "a blank task id"
host downloads.remove '{taskId: "nope"}'
check 'a["error"]["message"].startswith("download not found: nope")' "an unknown download"
host downloads.clearCompleted
check 'a["ok"] == {"removed": 0}' "clearing no completed download"

host bookmarks.toggle "{url: '$site', title: 'Probe'}"
check 'a["ok"]["bookmarked"] is True and a["ok"]["entry"]["title"] == "Probe"' "toggling a bookmark on"
host bookmarks.toggle "{url: '$site'}"
check 'a["ok"] == {"bookmarked": False}' "toggling it off"
# An overlong title is refused with an answer: past the bridge's frame by the
# page's bridge, below it by the store; nothing is stored.
host bookmarks.add "{url: '$site', title: 'x'.repeat(100000)}"
check 'a["error"]["code"] == "BRIDGE_MESSAGE_TOO_LARGE"' "a bookmark title past the bridge's frame"
host bookmarks.add "{url: '$site', title: 'x'.repeat(60000)}"
check 'a["error"]["message"].endswith("bookmark title must be at most 4096 bytes")' "a bookmark title past the store's limit"
host bookmarks.getStatus "{url: '$site'}"
check 'a["ok"] == {"bookmarked": False}' "no overlong bookmark stored"
host tabs.recentlyClosed
check 'isinstance(a["ok"], list)' "the recently closed tabs"

# The favicon cache under the host's data folder: an SVG icon, as a fetch
# would have kept it for the site, is served to the settings page as an image;
# clearing the cache deletes it, and the page then gets the 404.
icons="$work/state/data/browser-favicons"
icon="$icons/$(python3 -c 'import hashlib,sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest()[:32])' "http://127.0.0.1:$port").svg"
mkdir -p "$icons"
echo '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="red"/></svg>' >"$icon"
show_icon() {
  eval_in settings "new Promise(done => { const i = new Image(); i.onload = () => done('loaded ' + i.naturalWidth);
    i.onerror = () => done('refused'); i.src = 'orvane://favicon/?url=' + encodeURIComponent('$site') + '&n=$1'; })"
}
show_icon 1
grep -qx '"loaded 16"' "$work/eval" || fail "the cached SVG icon: $(cat "$work/eval" "$work/eval.err")"
host privacy.clearBrowsingData "{timeRange: 'allTime', cache: true}"
check '"error" not in a' "clearing the cache"
[ -e "$icon" ] && fail "clearing the cache left the favicon $icon"
show_icon 2
grep -qx '"refused"' "$work/eval" || fail "the icon after clearing: $(cat "$work/eval" "$work/eval.err")"

stop_host "$work/err"
grep -q 'BrowserHistory\] record failed\|title update failed' "$work/err" &&
  fail "the history worker failed: $(grep BrowserHistory "$work/err")"
[ -f "$work/state/data/app_state/browser-history.sqlite3" ] || fail "no history database in the host's state"

[ "$failures" -eq 0 ] || exit 1
echo "browser shell checks passed"
