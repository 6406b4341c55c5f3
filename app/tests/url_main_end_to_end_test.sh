#!/usr/bin/env bash
# A URL main surface through the real host on a display of its own: a copy of
# the sample whose ui.json opens a main surface of kind "url" (a loopback
# page) at launch shows that page in the window's main place, beside the
# sidebar, as a browser tab owned by the home app with a sidebar row of its
# own; the home app's logic still starts.
# Usage: url_main_end_to_end_test.sh <path to the built ostrel> <screenshot folder>
set -uo pipefail

shots=${2:?usage: url_main_end_to_end_test.sh <ostrel> <screenshot folder>}
source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
screen="python3 $(dirname "$0")/window_journey_screen.py"
rm -rf "$shots"
mkdir -p "$shots"

coproc SITE {
  exec python3 -u - <<'PY'
import http.server
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/red":
            return self.send_error(404)
        body = b'<!doctype html><title>Page red</title><body style="margin:0;background:#c03030">'
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
}
site_port

mkdir -p "$work/host"
cp "$ostrel" "$work/host/ostrel"
cp -R "$(dirname "$ostrel")/assets" "$work/host/assets"
ostrel="$work/host/ostrel"
python3 - "$work/host/assets/ui.json" "http://127.0.0.1:$port/red" <<'PY'
import json, sys
path, url = sys.argv[1], sys.argv[2]
ui = json.load(open(path, encoding="utf-8"))
ui["surfaces"].insert(1, {"id": "web", "role": "main", "edge": "left", "content": {"kind": "url", "url": url}})
ui["launch"]["initialSurface"] = "web"
json.dump(ui, open(path, "w", encoding="utf-8"), indent=2)
PY

start_host 'home: onLaunch' 900
grep -q 'home: onLaunch' "$work/err" || fail "the home app's logic did not start: $(tail -20 "$work/err")"
line=""
for _ in $(seq 1 300); do line=$($screen windows | head -1); [ -n "$line" ] && break; sleep 0.1; done
read -r _ left top _ <<<"$line"
if [ -z "${left:-}" ]; then
  fail "no app window on the display: $(tail -20 "$work/err")"
else
  shown=""
  for _ in $(seq 1 200); do
    shown=$($screen pixel $((left + 604)) $((top + 340)))
    [ "$shown" = "192 48 48" ] && break
    sleep 0.1
  done
  $screen shot "$shots/url-main.png"
  echo "screenshot in $shots/url-main.png"
  [ "$shown" = "192 48 48" ] || fail "the URL main's page is not in the main place (it shows $shown)"
  [ "$($screen pixel $((left + 74)) $((top + 400)))" = "245 246 248" ] || fail "no sidebar beside the URL main"
  # The tab's own row in the sidebar, below the home app's, selected while its page is the main.
  for _ in $(seq 1 100); do row=$($screen pixel $((left + 104)) $((top + 147))); [ "$row" = "214 228 253" ] && break; sleep 0.1; done
  [ "$row" = "214 228 253" ] || fail "the URL main's tab has no selected sidebar row (it shows $row)"
fi
tabs=$("$ostrel" --cli browser tabs 2>/dev/null)
grep -q "127.0.0.1:$port/red" <<<"$tabs" || fail "the browser lists no tab of the URL main: $tabs"
stop_host "$work/err"

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
