#!/usr/bin/env bash
# Script transfers in the real host, against a loopback server: the home
# mini-app's logic downloads a 1 MiB file into its userdata folder, uploads it
# back raw and as a multipart form (its body checked byte for byte), has a
# header with a line break refused before anything is sent, and downloads one
# name twice at once into the Downloads folder; a second host ends on SIGTERM while its download is stalled.
# Usage: transfers_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"

# The loopback server: GET answers 1 MiB of known bytes; POST keeps the body
# under $work/got<path> and answers with its length.
coproc SITE {
  exec python3 -u - "$work" <<'PY'
import http.server, sys, time
work = sys.argv[1]
body = bytes((i * 7) % 251 for i in range(1 << 20))
open(work + "/served.bin", "wb").write(body)
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        if self.path == "/stall":
            # The first bytes, then silence for longer than any run of this test.
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:65536])
            self.wfile.flush()
            time.sleep(600)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        open(work + "/got" + self.path.replace("/", "_"), "wb").write(data)
        reply = ("stored-%d" % len(data)).encode()
        self.send_response(201)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
}
site_port

sed "s|__ORIGIN__|http://127.0.0.1:$port|" "$(dirname "$0")/fixtures/transfers/logic.js" >"$work/logic.js"
host_with_home_logic "$work/logic.js"

start_host 'transfers: finished' 900
stop_host "$work/err"
log() { grep 'transfers:' "$work/err" || tail -20 "$work/err"; }
grep -qF 'transfers: downloaded ov://userdata/dl/file.bin userdata 1048576' "$work/err" || fail "download: $(log)"
grep -qF 'transfers: raw 201 stored-1048576' "$work/err" || fail "raw upload: $(log)"
grep -qE 'transfers: form 201 stored-[0-9]+ completed 1' "$work/err" || fail "form upload: $(log)"
grep -qF 'transfers: header refused 1002 uploadFile headers must not contain control characters' "$work/err" ||
  fail "header: $(log)"
grep -qF "transfers: to downloads downloads $downloads/report (1).bin $downloads/report.bin" "$work/err" ||
  fail "two downloads of one name into the Downloads folder: $(log)"
for name in 'report.bin' 'report (1).bin'; do
  cmp -s "$work/served.bin" "$downloads/$name" || fail "the Downloads file $name differs from the served one"
done

folder=$(find "$work" -type d -path '*/orvane/userdata/*' -prune | head -1)
cmp -s "$work/served.bin" "$folder/dl/file.bin" || fail "the downloaded file differs from the served one"
cmp -s "$work/served.bin" "$work/got_raw" || fail "the raw upload differs from the file"
grep -qF 'name="k"' "$work/got_form" || fail "the form lacks its field"
grep -qaF 'filename="file.bin"' "$work/got_form" || fail "the form's file part is not named after the file"
# The form as sent: an "orvane-" boundary of 64 hex digits, the file's bytes
# whole after its part's head, the closing boundary last.
python3 - "$work/got_form" "$work/served.bin" <<'PY' || fail "the form body is not the streamed multipart body"
import re, sys
body = open(sys.argv[1], "rb").read()
served = open(sys.argv[2], "rb").read()
first = re.match(rb"--(orvane-[0-9a-f]{64})\r\n", body)
assert first, body[:80]
boundary = first.group(1)
trailer = b"\r\n--" + boundary + b"--\r\n"
assert body.endswith(trailer), body[-80:]
head_end = body.index(b"\r\n\r\n", body.index(b'filename="file.bin"')) + 4
assert body[head_end:len(body) - len(trailer)] == served
PY
[ -z "$(find "$work" -name '*.part' -o -name '*orvane-tmp*')" ] || fail "in-progress files left behind"

# A host whose download is stalled mid-body still ends on SIGTERM: the
# download stops with the process instead of holding its exit.
sed "s|__ORIGIN__|http://127.0.0.1:$port|" "$(dirname "$0")/fixtures/transfers/stalled_logic.js" \
  >"$work/host/assets/app.ostrel.home/logic.js"
start_host 'transfers: stalled download progress' 900
if grep -qF 'transfers: stalled download progress' "$work/err"; then
  kill -TERM "$pid"
  for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "the host did not end within a minute of SIGTERM while a download was stalled"
  else
    wait "$pid"
    rc=$?
    [ "$rc" -eq 0 ] || fail "SIGTERM during a stalled download ended the host with $rc: $(tail -20 "$work/err")"
  fi
  pid=
else
  fail "the stalled download never reported progress: $(log)"
  stop_host "$work/err"
fi

[ "$failures" -eq 0 ] || exit 1
echo "transfer checks passed"
