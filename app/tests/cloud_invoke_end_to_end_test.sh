#!/usr/bin/env bash
# Cloud-function calls in the real host: the home mini-app's logic calls
# ov.cloud.invoke with an orvaneId and a loopback cloud server configured.
# Without a session bus the keyring cannot be read and the call says so; with
# a private session bus and a throw-away keyring that holds no identity the
# call rejects with the session error (data code NO_SESSION, outcome notRun).
# A blank name, a bad deadline or signal and an aborted signal are refused
# before any cloud work. No call
# reaches the functions service without an identity.
# Usage: cloud_invoke_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
unset DBUS_SESSION_BUS_ADDRESS

coproc SERVER {
  exec python3 -u - "$work/requests.jsonl" <<'PY'
import http.server, json, sys
log = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8", "replace")
        with open(log, "a", encoding="utf-8") as out:
            out.write(json.dumps({"path": self.path, "body": body,
                                  "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")
        port = self.server.server_address[1]
        if self.path == "/api/v1/discovery":
            answer = json.dumps({"token_endpoint": f"http://127.0.0.1:{port}/oauth/token",
                                 "quennet_endpoint": f"http://127.0.0.1:{port}/fn"}).encode()
        else:
            answer = json.dumps({"ok": True, "result": {"echo": body}}).encode()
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
bus_pid=""
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "$server_pid" 2>/dev/null; [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null; rm -rf "$work"' EXIT
read -r -t 30 port <&"${SERVER[0]}" || { echo "FAIL: the loopback cloud service did not start" >&2; exit 1; }

host_with_home_logic "$(dirname "$0")/fixtures/cloud-invoke/logic.js"
python3 - "$work/host/assets/app.json" "$port" <<'PY'
import json, sys
path, port = sys.argv[1], sys.argv[2]
config = json.load(open(path, encoding="utf-8"))
config["orvaneId"] = "ostrel.e2e"
config["orvaneServer"] = f"http://127.0.0.1:{port}"
json.dump(config, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY

check_refusals() {
  grep -qF 'cloud-invoke: typeof function' <<<"$1" || fail "no ov.cloud.invoke: ${1:-$(tail -20 "$work/err")}"
  grep -qF 'cloud-invoke: blank rejected Error E_INVALID_ARG {"outcome":"notRun"} Cloud function name cannot be empty.' <<<"$1" ||
    fail "the blank name: ${1:-none}"
  grep -qF 'cloud-invoke: deadline rejected Error E_INVALID_ARG {"outcome":"notRun"} `deadlineMs` must be a whole number from 1 to 300000 (five minutes).' <<<"$1" ||
    fail "the bad deadline: ${1:-none}"
  grep -qF 'cloud-invoke: signal rejected Error E_INVALID_ARG {"outcome":"notRun"} `signal` must be an AbortSignal.' <<<"$1" ||
    fail "the bad signal: ${1:-none}"
  grep -qF 'cloud-invoke: aborted rejected AbortError E_ABORT {"cancelled":true,"outcome":"notRun"} The cloud call was cancelled.' <<<"$1" ||
    fail "the aborted signal: ${1:-none}"
}

# No session bus: the keyring cannot be asked.
start_host 'cloud-invoke: done' 900
stop_host "$work/err"
lines="$(grep 'cloud-invoke:' "$work/err")"
check_refusals "$lines"
grep -qE 'cloud-invoke: echo rejected Error E_[A-Z_]+ \{"outcome":"notRun"\} .+' <<<"$lines" ||
  fail "the call without a keyring: ${lines:-none}"

# A private session bus with a throw-away keyring that holds no identity.
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
read -r bus_address bus_pid < <(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 | paste -sd' ')
export DBUS_SESSION_BUS_ADDRESS="$bus_address"
printf 'throw-away' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
start_host 'cloud-invoke: done' 900
stop_host "$work/err"
lines="$(grep 'cloud-invoke:' "$work/err")"
check_refusals "$lines"
grep -qF 'cloud-invoke: echo rejected Error E_PERMISSION_DENIED {"code":"NO_SESSION","outcome":"notRun"} Authentication required. Call ov.auth.login() first.' <<<"$lines" ||
  fail "the call without an identity: ${lines:-$(grep -i cloud "$work/err" | tail -20)}"
if [ -s "$work/requests.jsonl" ] && grep -q '_quennet' "$work/requests.jsonl"; then
  fail "a function call reached the service without an identity: $(cat "$work/requests.jsonl")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "cloud invoke checks passed"
