#!/usr/bin/env bash
# Cloud discovery in the real host: with an orvaneId and a cloud server in the
# host configuration, the home app's logic context starting makes the cloud
# client ask the server for its discovery document once: a POST of the
# orvaneId to /api/v1/discovery without authorization. Storing the answer
# records the sign-in mode in the secure store, which without a session bus
# fails and is only logged.
# Usage: cloud_discovery_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
built="$ostrel"
# Never the user's keyring: no session bus at all.
unset DBUS_SESSION_BUS_ADDRESS
# A development run: the bundled home app is installed afresh and its logic starts.
export ORVANE_DEV_WS_URL="ws://127.0.0.1:9"

# A loopback cloud service that writes each request it gets as one JSON line.
coproc SERVER {
  exec python3 -u - "$work/requests.jsonl" <<'PY'
import http.server, json, sys
log = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8", "replace")
        with open(log, "a", encoding="utf-8") as out:
            out.write(json.dumps({"method": "POST", "path": self.path, "body": body,
                                  "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")
        answer = b'{"authorization_endpoint":"https://auth.example/authorize","token_endpoint":"https://auth.example/token"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
}
server_pid=$SERVER_PID
trap 'kill -9 "${pid:-}" 2>/dev/null; kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
read -r -t 30 port <&"${SERVER[0]}" || { echo "FAIL: the loopback cloud service did not start" >&2; exit 1; }

mkdir -p "$work/host"
cp "$built" "$work/host/ostrel"
cp -R "$(dirname "$built")/assets" "$work/host/assets"
python3 - "$work/host/assets/app.json" "$port" <<'PY'
import json, sys
path, port = sys.argv[1], sys.argv[2]
config = json.load(open(path, encoding="utf-8"))
config["orvaneId"] = "ostrel.e2e"
config["orvaneServer"] = f" http://127.0.0.1:{port}// "
json.dump(config, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
ostrel="$work/host/ostrel"

start_host 'persist auth mode failed' 900
stop_host "$work/err"
if [ ! -s "$work/requests.jsonl" ]; then
  fail "the cloud service was never asked: $(grep -i cloud "$work/err" | tail -20)"
else
  python3 - "$work/requests.jsonl" <<'PY' || fail "the discovery request was not as designed: $(cat "$work/requests.jsonl")"
import json, sys
requests = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
first = requests[0]
assert first["path"] == "/api/v1/discovery", first
assert json.loads(first["body"]) == {"orvaneId": "ostrel.e2e"} and first["body"] == '{"orvaneId":"ostrel.e2e"}', first
assert first["headers"].get("content-type") == "application/json", first
assert first["headers"].get("accept") == "application/json", first
assert "authorization" not in first["headers"], first
PY
fi
grep -qF '[orvane-cloud] persist auth mode failed: ' "$work/err" ||
  fail "the discovery answer was not stored: $(grep -i 'orvane-cloud' "$work/err" | tail -20)"

[ "$failures" -eq 0 ] || exit 1
echo "cloud discovery checks passed"
