#!/usr/bin/env bash
# The cloud update check and the log export in the real host against a
# loopback cloud service: the host's own update check asks
# /api/v2/orvane/<id>/update?platform=linux with the device headers in their
# order; an error waiting in the log journal from an earlier run is posted at
# start as gzipped OTLP protobuf to /v1/logs (with the warning before it, not
# the info record); turned away once with a 503 it is sent again after the
# back-off, and the cursor moves to the error's id.
# With an identity seeded into a throw-away keyring the check carries its
# tenant and user.
# Usage: cloud_logs_update_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
#          <path to the built ostrel-seed-identity>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
built="$ostrel"
seed="${2:-$(dirname "$ostrel")/ostrel-seed-identity}"
[ -x "$seed" ] || { echo "FAIL: no ostrel-seed-identity at $seed (build that target)" >&2; exit 1; }

# The service: every request one JSON line (headers in the order sent), each
# log export's body in a file of its own.
coproc SITE {
  exec python3 -u - "$work" <<'PY'
import gzip, http.server, json, os, sys
work = sys.argv[1]
count = [0]
logs = [0]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def note(self, body):
        count[0] += 1
        name = ""
        if self.path == "/v1/logs":
            name = os.path.join(work, "export-%d.gz" % count[0])
            open(name, "wb").write(body)
        with open(os.path.join(work, "requests.jsonl"), "a") as out:
            out.write(json.dumps({"method": self.command, "path": self.path, "headers": list(self.headers.items()),
                                  "body_file": name}) + "\n")
    def answer(self, status, body=b"", kind="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        self.note(b"")
        if "/update?" in self.path: return self.answer(200, b'{"updateInfo":null}')
        self.answer(404)
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.note(body)
        if self.path == "/v1/logs":
            # The first export of the seeded error is turned away: it comes again after the back-off.
            seeded = b"e2e failed" in gzip.decompress(body)
            logs[0] += seeded
            return self.answer(503 if seeded and logs[0] == 1 else 200, b"", "application/x-protobuf")
        self.answer(404)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
}
site_port
# A private session bus with a throw-away keyring; both end with the test.
private_keyring
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "$site_pid" "$bus_pid" 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/host"
cp "$built" "$work/host/ostrel"
cp -R "$(dirname "$built")/assets" "$work/host/assets"
python3 - "$work/host/assets/app.json" "$port" <<'PY'
import json, sys
path, port = sys.argv[1], sys.argv[2]
config = json.load(open(path, encoding="utf-8"))
config.update({"orvaneId": "ostrel.e2e", "orvaneServer": "http://127.0.0.1:%s//" % port,
               "updateCheckIntervalSecs": 1, "productVersion": "0.1.0",
               # A key to trust makes the production run check; no offer is made, so it verifies nothing.
               "updateTrustedPublicKeys": ["A" * 43]})
json.dump(config, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
ostrel="$work/host/ostrel"
cp "$seed" "$work/host/ostrel-seed-identity"
"$work/host/ostrel-seed-identity" ostrel.e2e tenant-e2e prod >"$work/seed-out" 2>&1 ||
  fail "the identity was not seeded: $(cat "$work/seed-out")"

# The first run makes the journal's folder and checks for a host update.
start_host 'host app auto update: up to date\|host app auto update failed' 900
stop_host "$work/err"
grep -qF 'host app auto update: up to date' "$work/err" ||
  fail "the host's update check did not answer up to date: $(grep -i 'update' "$work/err" | tail -5)"
python3 - "$work/requests.jsonl" <<'PY' || fail "the update check was not as designed"
import json, sys
checks = [json.loads(l) for l in open(sys.argv[1]) if "/update?" in l]
assert checks, "no update check reached the service"
check = checks[0]
assert check["method"] == "GET" and check["path"] == "/api/v2/orvane/ostrel.e2e/update?platform=linux", check
names = [k for k, _ in check["headers"]]
device = [k for k in names if k.lower().startswith("x-ov")]
order = ["X-Ov-Device-Id", "X-Ov-Tenant-Id", "X-Ov-User-Id", "X-OV-OS", "X-OV-OS-Version", "X-OV-Device-Brand",
         "X-OV-Device-Model", "X-OV-Arch"]
assert device == [k for k in order if k in device], device
values = dict(check["headers"])
assert values.get("X-OV-OS") == "Linux" and values.get("X-OV-Arch") == "x86_64", values
assert values.get("X-Ov-Tenant-Id") == "tenant-e2e" and values.get("X-Ov-User-Id") == "e2e-user", values
assert len(values.get("X-Ov-Device-Id", "")) > 0, values
for k in device:
    assert values[k].strip() == values[k] and values[k].lower() != "unknown", (k, values[k])
assert values.get("Accept") == "application/json", values
print("update check:", check["path"], device)
PY

logs=$(find "$work/state" -type d -path '*/orvane-cloud/logs' | head -1)
[ -n "$logs" ] || { fail "no journal folder under $work/state"; exit 1; }
# An info record, a warning and an error of an earlier run, after what is there.
ids=$(python3 - "$logs" <<'PY'
import json, os, sys, time
logs = sys.argv[1]
records = os.path.join(logs, "records.jsonl")
last = 0
if os.path.exists(records):
    for line in open(records):
        try: last = max(last, json.loads(line)["id"])
        except Exception: pass
try: last = max(last, int(open(os.path.join(logs, "cursor")).read().strip()))
except Exception: pass
now = int(time.time() * 1000)
def entry(i, level, message):
    return json.dumps({"id": i, "log": {"timestamp_ms": now - 1000 + i - last, "level": level, "tag": "OVLogic",
                       "ovappId": "app.ostrel.home", "path": None, "target": None, "message": message}},
                      separators=(",", ":"))
with open(records, "a") as out:
    out.write("\n".join([entry(last + 1, "info", "e2e noted"), entry(last + 2, "warn", "e2e warned"),
                         entry(last + 3, "error", "e2e failed")]) + "\n")
print(last + 3)
PY
)
rm -f "$work/requests.jsonl" "$work"/export-*.gz
start_host 'host bootstrap complete' 900
for _ in $(seq 1 300); do
  [ "$(cat "$logs/cursor" 2>/dev/null)" -ge "$ids" ] 2>/dev/null && break
  sleep 0.1
done
stop_host "$work/err"
[ "$(cat "$logs/cursor" 2>/dev/null)" -ge "$ids" ] 2>/dev/null ||
  fail "the cursor did not reach the error's id $ids: $(cat "$logs/cursor" 2>/dev/null) $(grep -F '[orvane-cloud]' "$work/err" | tail -5)"

python3 - "$work/requests.jsonl" <<'PY' >"$work/export.bin" || fail "no export carried the waiting error"
import gzip, json, sys
accepted = b""
for line in open(sys.argv[1]):
    request = json.loads(line)
    if request["path"] != "/v1/logs": continue
    headers = dict(request["headers"])
    assert request["method"] == "POST", request
    assert headers.get("Content-Type") == "application/x-protobuf", headers
    assert headers.get("Content-Encoding") == "gzip" and "Authorization" not in headers, headers
    body = gzip.decompress(open(request["body_file"], "rb").read())
    if b"e2e failed" in body: accepted = body
sys.stdout.buffer.write(accepted)
PY
if [ -s "$work/export.bin" ]; then
  [ "$(grep -c '"path": "/v1/logs"' "$work/requests.jsonl")" -ge 2 ] || fail "the refused export was not sent again"
  grep -qF 'OTLP log export failed: OTLP log export returned HTTP 503' "$work/err" || fail "the 503 was not reported"
  grep -qF 'e2e warned' "$work/export.bin" || fail "the warning before the error was not sent with it"
  grep -qF 'e2e noted' "$work/export.bin" && fail "an info record was exported"
  for text in orvane.ovlogic.console error_trigger service.namespace ostrel.e2e os.type linux app.ostrel.home; do
    grep -qF "$text" "$work/export.bin" || fail "the export lacks $text"
  done
  if command -v protoc >/dev/null; then
    protoc --decode_raw <"$work/export.bin" >"$work/export.txt" 2>&1 || fail "protoc cannot read the export: $(head -5 "$work/export.txt")"
    for line in '1: "orvane.ovlogic.console"' '2: "0.30.0"' '2: 17' '2: 13' '1: "orvane.upload.reason"' \
        '1: "error_trigger"' '1: "service.name"' '1: "ostrel.e2e"' '1: "os.type"' '1: "linux"'; do
      grep -qF "$line" "$work/export.txt" || fail "protoc does not show $line"
    done
  else
    echo "protoc is not installed: the raw decoding is not checked"
  fi
fi

[ "$failures" -eq 0 ] || exit 1
echo "cloud update and log export checks passed"
