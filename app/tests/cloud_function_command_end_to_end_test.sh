#!/usr/bin/env bash
# The `function` command through the real host against a loopback cloud
# service: with an identity seeded into a throw-away keyring (on a private
# session bus), `ostrel --cli function list|info|invoke|upload --app shop`
# reach the running host, which loads the target's delegate manifest with the
# bearer, looks up the function's effect (a reading function goes ahead
# without consent; a writing one needs the user's answer, which nobody gives
# on a headless host), and invokes or uploads with the designed headers. A
# 404 and a delegate refusal come back with their texts and exit codes, and a
# function name holding a line break sends nothing.
# Usage: cloud_function_command_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
#          <path to the built ostrel-seed-identity>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
seed="${2:-$(dirname "$ostrel")/ostrel-seed-identity}"
[ -x "$seed" ] || { echo "FAIL: no ostrel-seed-identity at $seed (build that target)" >&2; exit 1; }
unset DISPLAY DBUS_SESSION_BUS_ADDRESS

coproc SERVER {
  exec python3 -u - "$work/requests.jsonl" <<'PY'
import base64, http.server, json, sys
log = sys.argv[1]
MANIFEST = {"functions": [
    {"name": "echo", "delegate": True, "effect": "read", "description": "Echo  the\tpayload"},
    {"name": "gone", "delegate": True, "effect": "read"},
    {"name": "refused", "delegate": True, "effect": "read"},
    {"name": "a\nb", "delegate": True, "effect": "read"},
    {"name": "sync", "delegate": True, "effect": "write"}],
    "upload": {"delegate": True, "effect": "read", "summary": "Photos"}}
class Handler(http.server.BaseHTTPRequestHandler):
    def record(self, body):
        with open(log, "a", encoding="utf-8") as out:
            out.write(json.dumps({"method": self.command, "path": self.path, "body": body,
                                  "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")
    def answer(self, status, value):
        data = b"" if value is None else json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8", "replace")
        self.record(body if len(body) < 1000 else f"<{len(body)} bytes>")
        port = self.server.server_address[1]
        if self.path == "/api/v1/discovery":
            return self.answer(200, {"token_endpoint": f"http://127.0.0.1:{port}/oauth/token",
                                     "idinfo_endpoint": f"http://127.0.0.1:{port}/idinfo",
                                     "quennet_endpoint": f"http://127.0.0.1:{port}/fn///"})
        if self.path == "/fn/_quennet/upload":
            packed = self.headers.get("x-quennet-upload-payload", "")
            payload = base64.urlsafe_b64decode(packed + "=" * (-len(packed) % 4)).decode()
            return self.answer(200, {"ok": True, "result": {"size": len(body), "payload": json.loads(payload)}})
        name = self.headers.get("x-function-name")
        if name == "gone":
            return self.answer(404, None)
        if name == "refused":
            return self.answer(403, {"ok": False, "error": {"kind": "platform", "code": "DELEGATE_NOT_ALLOWED",
                                                            "status": 403}})
        return self.answer(200, {"ok": True, "result": {"echo": body, "b": 2, "a": 1}})
    def do_GET(self):
        self.record(None)
        if self.path == "/fn/_quennet/well_known":
            return self.answer(200, MANIFEST)
        return self.answer(200, {"tenant": {"id": "tenant-e2e", "name": "E2E Tenant", "short_name": "E2E"},
                                 "user": {"id": "e2e-user", "name": "Ann", "avatar": ""}})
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

mkdir -p "$work/host"
cp "$ostrel" "$work/host/ostrel"
cp -R "$(dirname "$ostrel")/assets" "$work/host/assets"
cp "$seed" "$work/host/ostrel-seed-identity"
ostrel="$work/host/ostrel"
cloud_host_config "$port"
private_keyring
"$work/host/ostrel-seed-identity" ostrel.e2e tenant-e2e prod >"$work/seed-out" 2>&1 ||
  fail "the identity was not seeded: $(cat "$work/seed-out")"

start_host 'control socket listening' 900
grep -q 'control socket listening' "$work/err" || fail "the host's control socket: $(tail -20 "$work/err")"

# `run <name> <expected exit> <args...>`: the command's stdout in $work/<name>.out, stderr in .err.
run() {
  local name=$1 expected=$2
  shift 2
  "$ostrel" --cli function "$@" >"$work/$name.out" 2>"$work/$name.err"
  local rc=$?
  [ "$rc" -eq "$expected" ] || fail "function $*: exit $rc, expected $expected: $(cat "$work/$name.out" "$work/$name.err")"
}
printf 'p%.0s' $(seq 1 5000) >"$work/photo.bin"

run list 0 list --app shop
printf 'echo\tread\tEcho the payload\n' | cmp -s - <(head -1 "$work/list.out") || fail "list: $(cat "$work/list.out")"
grep -qxF "$(printf 'upload\tread\tPhotos')" "$work/list.out" || fail "list's upload line: $(cat "$work/list.out")"
run info 0 info --app shop --name ' echo ' --json
grep -qxF '{"name":"echo","delegate":true,"effect":"read","description":"Echo  the\tpayload"}' "$work/info.out" ||
  fail "info: $(cat "$work/info.out")"
run invoke 0 invoke --app ' shop ' --name echo --payload '{"n":1}'
grep -qxF '{"echo":"{\"n\":1}","b":2,"a":1}' "$work/invoke.out" || fail "invoke: $(cat "$work/invoke.out")"
run gone 3 invoke --app shop --name gone
grep -qxF "Error: function.invoke failed (not_found): Cloud function 'gone' is unavailable." "$work/gone.err" ||
  fail "a 404: $(cat "$work/gone.err")"
run refused 10 invoke --app shop --name refused
grep -qxF "Error: function.invoke failed (request_failed): (delegate_not_allowed): DELEGATE_NOT_ALLOWED: Cloud function 'refused' is not available to delegates." "$work/refused.err" ||
  fail "a delegate refusal: $(cat "$work/refused.err")"
run newline 10 invoke --app shop --name "$(printf 'a\nb')"
grep -qxF 'Error: function.invoke failed (request_failed): (internal): Cloud request failed; the operation may have completed.' "$work/newline.err" ||
  fail "a name with a line break: $(cat "$work/newline.err")"
# Headless, the consent card cannot be shown, so the call does not go ahead.
run sync 8 invoke --app shop --name sync
grep -qxF 'Error: function.invoke failed (unavailable): The consent card could not be shown: banner waiter dropped' "$work/sync.err" ||
  fail "a writing function: $(cat "$work/sync.err")"
run upload 0 upload --app shop --file "$work/photo.bin" --payload '{"kind":"photo"}'
grep -qxF '{"size":5000,"payload":{"kind":"photo"}}' "$work/upload.out" || fail "upload: $(cat "$work/upload.out")"
stop_host "$work/err"

python3 - "$work/requests.jsonl" <<'PY' || fail "the requests: $(cat "$work/requests.jsonl")"
import json, sys
requests = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
manifests = [r for r in requests if r["path"] == "/fn/_quennet/well_known"]
assert manifests, "the manifest was asked for"
for r in manifests:
    assert r["headers"]["authorization"] == "Bearer e2e-access-token", r
    assert r["headers"]["x-quennet-worker-id"] == "shop" and r["headers"]["x-orvane-id"] == "ostrel.e2e", r
invokes = [r for r in requests if r["path"] == "/fn/_quennet/invoke"]
assert [r["headers"]["x-function-name"] for r in invokes] == ["echo", "gone", "refused"], invokes
echo = invokes[0]
assert echo["body"] == '{"n":1}', echo
assert echo["headers"]["authorization"] == "Bearer e2e-access-token"
assert echo["headers"]["x-quennet-worker-id"] == "shop" and echo["headers"]["x-orvane-id"] == "ostrel.e2e"
assert 0 < int(echo["headers"]["x-deadline-ms"]) <= 30000, echo
assert "x-quennet-act" not in echo["headers"]
uploads = [r for r in requests if r["path"] == "/fn/_quennet/upload"]
assert len(uploads) == 1 and uploads[0]["body"] == "<5000 bytes>", uploads
packed = uploads[0]["headers"]["x-quennet-upload-payload"]
assert packed == "eyJraW5kIjoicGhvdG8ifQ" and not packed.endswith("="), packed
assert uploads[0]["headers"]["content-type"] == "application/octet-stream"
assert int(uploads[0]["headers"]["x-deadline-ms"]) <= 300000
PY

[ "$failures" -eq 0 ] || exit 1
echo "cloud function command checks passed"
