#!/usr/bin/env bash
# URL tabs in the real host: the home mini-app's logic opens a loopback https
# page with ov.surface.openUrl, gets a tab handle for the in-app tab the
# browser opened (alive, visible), brings it forward, closes it through the
# handle so that its close listener runs once with "programmatic", opens the
# downloads page with ov.shell.openBuiltin and comes forward with
# ov.surface.bringToFront; its ov.surface.watchContext listener is called
# before the call returns.
# Usage: url_tabs_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"

# A loopback https site with a throw-away certificate; it only has to exist.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1 || { echo "FAIL: no certificate" >&2; exit 1; }
coproc SITE {
  exec python3 -u - "$work/cert.pem" "$work/key.pem" <<'PY'
import http.server, ssl, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>Tab page</title>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
}
site_port

host_with_home_logic "$(dirname "$0")/fixtures/url-tabs/logic.js"
sed -i "s|__TAB_URL__|https://127.0.0.1:$port/|" "$work/host/assets/app.ostrel.home/logic.js"

start_host 'url-tabs: done' 900
stop_host "$work/err"
lines="$(grep 'url-tabs:' "$work/err")"
grep -qF 'url-tabs: opened kind=tab realized=tab scope=tab alive=true visible=true close=function' <<<"$lines" ||
  fail "the open: ${lines:-$(tail -20 "$work/err")}"
grep -qF 'url-tabs: activated' <<<"$lines" || fail "the activate: ${lines:-none}"
grep -qF 'url-tabs: closed alive=false visible=false closes=programmatic' <<<"$lines" || fail "the close: ${lines:-none}"
grep -qF 'url-tabs: builtin kind=builtin realized=main alive=true' <<<"$lines" || fail "the downloads page: ${lines:-none}"
grep -qF 'url-tabs: front undefined' <<<"$lines" || fail "the bring-to-front: ${lines:-none}"
grep -qE 'url-tabs: context (regular|compact) canDock=(true|false) width=number' <<<"$lines" || fail "the surface context: ${lines:-none}"

[ "$failures" -eq 0 ] || exit 1
echo "url tab checks passed"
