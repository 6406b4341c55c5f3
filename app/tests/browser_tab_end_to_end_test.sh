#!/usr/bin/env bash
# A browser tab in the real host: the home mini-app's page asks for a loopback
# page in a new browser tab (host.device.openUrl over its bridge), the host starts the built-in browser app for it, and the
# tab's web view loads the page, whose script then reports back to the same
# server (so the document ran in the tab, not only its request).
# Usage: browser_tab_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"

# The loopback site: "/" is a page whose script asks for "/loaded" with its
# title; every request is written to $work/requests. It ends with the script.
coproc SITE {
  exec python3 -u - "$work/requests" <<'PY'
import http.server, sys
log = sys.argv[1]
page = b"<!doctype html><title>Tab page</title><script>fetch('/loaded?title=' + encodeURIComponent(document.title));</script>"
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log, "a") as f:
            f.write(self.path + "\n")
        body = page if self.path == "/" else b"ok"
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8" if self.path == "/" else "text/plain")
        self.send_header("Content-Length", str(len(body)))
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

host_with_home_logic "$(dirname "$ostrel")/assets/app.ostrel.home/logic.js"
sed "s|__PAGE_URL__|http://127.0.0.1:$port/|" "$(dirname "$0")/fixtures/browser-tab/index.html" \
  >"$work/host/assets/app.ostrel.home/pages/index/index.html"
: >"$work/requests"

start_host 'browser-tab: ' 900
# The page's own report is the last thing the tab does; wait for it, or for the host to end.
for _ in $(seq 1 600); do
  grep -q '^/loaded' "$work/requests" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
stop_host "$work/err"

lines="$(grep 'browser-tab:' "$work/err")"
grep -qF 'browser-tab: opened' <<<"$lines" || fail "the open: ${lines:-$(tail -20 "$work/err")}"
grep -q 'app.orvane.browser not found' "$work/err" && fail "the browser app did not start: $(grep 'not found' "$work/err")"
grep -q 'WebView created and stored: app.orvane.browser:/tabs/tab-' "$work/err" ||
  fail "no tab web view of the browser app: $(grep -i 'browser\|tab' "$work/err" | tail -20)"
grep -qx '/' "$work/requests" || fail "the tab did not ask for the page: $(cat "$work/requests"; tail -20 "$work/err")"
grep -qx '/loaded?title=Tab%20page' "$work/requests" ||
  fail "the page's script did not run in the tab: $(cat "$work/requests"; grep -i 'browser\|tab' "$work/err" | tail -20)"

[ "$failures" -eq 0 ] || exit 1
