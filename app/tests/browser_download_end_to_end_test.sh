#!/usr/bin/env bash
# A browser download in the real host: the home mini-app's page opens a
# loopback page in a browser tab, the page sends the tab to an attachment, and
# the browser saves it into the Downloads folder under its own name, records
# each step in the browser's downloads store and leaves no in-progress file.
# Usage: browser_download_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"

# The loopback site: "/" is a page that goes to "/report.bin", an attachment of
# 256 KiB of known bytes (also kept as $work/served.bin).
coproc SITE {
  exec python3 -u - "$work" <<'PY'
import http.server, sys
work = sys.argv[1]
body = bytes((i * 11) % 253 for i in range(256 * 1024))
open(work + "/served.bin", "wb").write(body)
page = b"<!doctype html><title>Download page</title><script>location.href = '/report.bin';</script>"
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(work + "/requests", "a") as f:
            f.write(self.path + "\n")
        if self.path == "/":
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", 'attachment; filename="report.bin"')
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

host_with_home_logic "$(dirname "$ostrel")/assets/app.ostrel.home/logic.js"
sed "s|__PAGE_URL__|http://127.0.0.1:$port/|" "$(dirname "$0")/fixtures/browser-tab/index.html" \
  >"$work/host/assets/app.ostrel.home/pages/index/index.html"
: >"$work/requests"

saved="$downloads/report.bin"
start_host 'browser-tab: ' 900
# The saved file and then its completed record are the last things the
# download does; wait for both, or for the host to end.
completed() {
  local store
  store=$(find "$work" -name downloads.kvs | head -1)
  cmp -s "$work/served.bin" "$saved" 2>/dev/null && [ -n "$store" ] && grep -qaF '"status":"completed"' "$store"
}
for _ in $(seq 1 600); do
  completed && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
stop_host "$work/err"

grep -qx '/report.bin' "$work/requests" || fail "the tab never asked for the attachment: $(cat "$work/requests"; tail -20 "$work/err")"
cmp -s "$work/served.bin" "$saved" ||
  fail "the attachment is not in the Downloads folder: $(ls -la "$downloads" 2>&1; grep -i 'download' "$work/err" | tail -20)"
[ -z "$(find "$work" -name '*.part' -o -name '*orvane-tmp*')" ] || fail "in-progress files left behind: $(find "$work" -name '*.part')"
store=$(find "$work" -name downloads.kvs | head -1)
[ -n "$store" ] || fail "no downloads store: $(find "$work" -name '*.kvs')"
grep -qaF '"status":"completed"' "$store" || fail "the store holds no completed record"
grep -qaF "$saved" "$store" || fail "the store's record does not name the saved file"

[ "$failures" -eq 0 ] || exit 1
echo "browser download checks passed"
