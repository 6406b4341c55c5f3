#!/usr/bin/env bash
# A URL aside in the real host on its own X display: the home mini-app's
# logic opens a loopback https page with ov.surface.openUrl as an aside; the
# window host registers it as an aside surface window that shows a
# standalone tab of the app's session (not a tab of the main browser), the
# tab's web view is drawn in the aside's window, the aside panel's tabs list
# it (and then the notes app's aside beside it), and closing the aside
# through its handle closes that tab with it.
# Usage: url_aside_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb

# A loopback https site with a throw-away certificate, and a plain loopback
# port whose /looked answers once the test has looked at the aside.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1 || { echo "FAIL: no certificate" >&2; exit 1; }
# Not a coproc: the display's is one already. The ports are its first line.
python3 -u - "$work/cert.pem" "$work/key.pem" "$work/looked" >"$work/ports" <<'PY' &
import http.server, os, ssl, sys, threading, time
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/looked":
            while not os.path.exists(sys.argv[3]):
                time.sleep(0.05)
        body = b"<!doctype html><title>Aside page</title><p>Aside"
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
site.socket = context.wrap_socket(site.socket, server_side=True)
control = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=control.serve_forever, daemon=True).start()
print(site.server_address[1], control.server_address[1], flush=True)
site.serve_forever()
PY
site_pid=$!
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "$site_pid" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 1 300); do
  read -r port control <"$work/ports" 2>/dev/null && [ -n "$control" ] && break
  kill -0 "$site_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "${control:-}" ] || { echo "FAIL: the loopback server did not start" >&2; exit 1; }

host_with_home_logic "$(dirname "$0")/fixtures/url-aside/logic.js"
sed -i "s|__ASIDE_URL__|https://127.0.0.1:$port/|; s|__CONTROL__|http://127.0.0.1:$control|" \
  "$work/host/assets/app.ostrel.home/logic.js"

start_host 'url-aside: opened\|url-aside: failed' 900
registered="windows surface present: id=[^ ]+ role=Aside kind=Overlay web=true close_button=false dismiss=TapOutside modal=false webtag=app\\.orvane\\.browser:/tabs/[^ ]+"
grep -qF 'url-aside: opened kind=tab realized=aside scope=tab activate=function' "$work/err" ||
  fail "the open: $(grep 'url-aside:' "$work/err" || tail -20 "$work/err")"
grep -qE "$registered" "$work/err" || fail "the aside's surface window: $(grep -F 'windows surface present' "$work/err")"
webtag=$(grep -oE "$registered" "$work/err" | head -1 | sed 's/.*webtag=//')
tab=$(sed 's|.*/tabs/\([^#]*\)#.*|\1|' <<<"$webtag")
# Drawn: the tab's web view gets the aside's window.
for _ in $(seq 1 300); do grep -qF "configure surface interaction: webtag=$webtag " "$work/err" && break; sleep 0.1; done
grep -qF "configure surface interaction: webtag=$webtag close_button=false dismiss_on_outside=true modal=false" "$work/err" ||
  fail "the aside was not drawn: $(grep -F 'configure surface interaction' "$work/err")"
touch "$work/looked"
for _ in $(seq 1 300); do grep -qF 'url-aside: done' "$work/err" && break; sleep 0.1; done
stop_host "$work/err"
grep -qF 'url-aside: closed' "$work/err" || fail "the close: $(grep 'url-aside:' "$work/err")"
grep -qF "closed tab $tab " "$work/err" || fail "the aside's tab $tab outlived it: $(grep -F 'closed tab' "$work/err")"
grep -qF 'URL surface browser tab failed' "$work/err" && fail "the aside without its tab: $(grep -F 'URL surface' "$work/err")"
# The aside panel's tabs: the URL aside by its address's host, then beside the notes app's aside.
grep -qF 'url-aside: notes opened kind=app realized=aside' "$work/err" || fail "the notes aside: $(grep 'url-aside:' "$work/err")"
surface=$(grep -oE "$registered" "$work/err" | head -1 | sed 's/.*id=\([^ ]*\) .*/\1/')
# Any edge: the chrome offers the lane's edge while the lane is not yet shown
# or the main window has the focus, which under load may still be so when the
# label comes.
grep -qE "aside panel chrome: tabs=\[$surface=127\.0\.0\.1:$port active url\] marked=(true|false) edge=[0-9]+" "$work/err" ||
  fail "the panel's tab of the URL aside: $(grep -F 'aside panel chrome' "$work/err")"
grep -E "aside panel chrome: tabs=\[.*\]" "$work/err" | grep -F "$surface=127.0.0.1:$port" | grep -qF 'app.ostrel.notes=Notes' ||
  fail "no panel tabs with both asides: $(grep -F 'aside panel chrome' "$work/err")"

[ "$failures" -eq 0 ] || exit 1
echo "url aside checks passed"
