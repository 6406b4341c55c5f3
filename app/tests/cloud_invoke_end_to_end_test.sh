#!/usr/bin/env bash
# Cloud-function calls in the real host: the home mini-app's logic calls
# ov.cloud.invoke and ov.cloud.upload with an orvaneId and a loopback cloud
# server configured. Without a session bus the keyring cannot be read and the
# calls say so; with a private session bus and a throw-away keyring that holds
# no identity they reject with the session error (data code NO_SESSION,
# outcome notRun), and nothing reaches the functions service. With an identity
# seeded into that keyring the session check asks the service who the token
# belongs to (once), writes the identity's display file, and the invoke and
# the upload (a userdata file, with progress) reach the service with the
# bearer; ov.auth.list() shows the identity from its display cache, its
# activate() checks the session again and its logout() revokes the refresh
# token at the service and removes the identity with its display file; an upload path through a link out of the folder, or climbing out of
# it, is refused. A blank name, a bad deadline or signal and an aborted signal
# are refused before any cloud work.
# Usage: cloud_invoke_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
#          <path to the built ostrel-seed-identity>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
seed="${2:-$(dirname "$ostrel")/ostrel-seed-identity}"
[ -x "$seed" ] || { echo "FAIL: no ostrel-seed-identity at $seed (build that target)" >&2; exit 1; }
unset DBUS_SESSION_BUS_ADDRESS

coproc SERVER {
  exec python3 -u - "$work/requests.jsonl" <<'PY'
import base64, http.server, json, sys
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
                                 "idinfo_endpoint": f"http://127.0.0.1:{port}/idinfo",
                                 "revocation_endpoint": f"http://127.0.0.1:{port}/oauth/revoke",
                                 "quennet_endpoint": f"http://127.0.0.1:{port}/fn"}).encode()
        elif self.path == "/fn/_quennet/upload":
            packed = self.headers.get("x-quennet-upload-payload", "")
            payload = base64.urlsafe_b64decode(packed + "=" * (-len(packed) % 4)).decode()
            answer = json.dumps({"ok": True, "result": {"size": len(body), "payload": payload}}).encode()
        else:
            answer = json.dumps({"ok": True, "result": {"echo": body}}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
    def do_GET(self):
        with open(log, "a", encoding="utf-8") as out:
            out.write(json.dumps({"path": self.path, "method": "GET",
                                  "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")
        # Who the seeded token belongs to; the avatar's host does not answer.
        answer = json.dumps({"tenant": {"id": "tenant-e2e", "name": " E2E Tenant ", "short_name": "E2E"},
                             "user": {"id": "e2e-user", "name": "Ann", "avatar": "https://127.0.0.1:9/me.png"},
                             "extra": {"plan": "free"}}).encode()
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
cloud_host_config "$port"

check_refusals() {
  grep -qF 'cloud-invoke: typeof function function' <<<"$1" || fail "no ov.cloud.invoke and upload: ${1:-$(tail -20 "$work/err")}"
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
grep -qE 'cloud-invoke: upload rejected Error E_[A-Z_]+ \{"outcome":"notRun"\} .+' <<<"$lines" ||
  fail "the upload without a keyring: ${lines:-none}"


# A private session bus with a throw-away keyring that holds no identity.
private_keyring
start_host 'cloud-invoke: done' 900
stop_host "$work/err"
lines="$(grep 'cloud-invoke:' "$work/err")"
check_refusals "$lines"
grep -qF 'cloud-invoke: echo rejected Error E_PERMISSION_DENIED {"code":"NO_SESSION","outcome":"notRun"} Authentication required. Call ov.auth.login() first.' <<<"$lines" ||
  fail "the call without an identity: ${lines:-$(grep -i cloud "$work/err" | tail -20)}"
grep -qF 'cloud-invoke: upload rejected Error E_PERMISSION_DENIED {"code":"NO_SESSION","outcome":"notRun"} Authentication required. Call ov.auth.login() first.' <<<"$lines" ||
  fail "the upload without an identity: ${lines:-none}"
grep -qF 'cloud-invoke: list [] ' <<<"$lines" || fail "the identity list without an identity: ${lines:-none}"
if [ -s "$work/requests.jsonl" ] && grep -q '_quennet\|/idinfo' "$work/requests.jsonl"; then
  fail "a function call reached the service without an identity: $(cat "$work/requests.jsonl")"
fi

# An identity in that keyring, as a finished sign-in leaves it.
cp "$seed" "$work/host/ostrel-seed-identity"
"$work/host/ostrel-seed-identity" ostrel.e2e tenant-e2e prod >"$work/seed-out" 2>&1 ||
  fail "the identity was not seeded: $(cat "$work/seed-out")"
: >"$work/requests.jsonl"
start_host 'cloud-invoke: done' 900
# The avatar download runs on its own; its failure is only logged.
for _ in $(seq 1 300); do
  grep -q 'download avatar failed' "$work/err" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
stop_host "$work/err"
lines="$(grep 'cloud-invoke:' "$work/err")"
check_refusals "$lines"
grep -qF 'cloud-invoke: echo resolved {"echo":"{\"n\":1}"}' <<<"$lines" ||
  fail "the call with an identity: ${lines:-$(grep -i cloud "$work/err" | tail -20)}"
grep -qF 'cloud-invoke: upload rejected Error E_NOT_FOUND {"outcome":"notRun"} Cloud upload file does not exist.' <<<"$lines" ||
  fail "the upload of a file not there yet: ${lines:-none}"
grep -qF 'cloud-invoke: climb rejected Error E_PERMISSION_DENIED {"outcome":"notRun"} Cloud upload filePath must stay inside the ovapp sandbox.' <<<"$lines" ||
  fail "the upload climbing out of the folder: ${lines:-none}"
grep -q 'download avatar failed' "$work/err" || fail "the avatar task left no line: $(grep -i avatar "$work/err")"
expected='cloud-invoke: list [{"tenant":{"id":"tenant-e2e","name":"E2E Tenant","shortName":"E2E","logoUrl":""},"active":true,"user":{"id":"e2e-user","name":"Ann","avatar":"https://127.0.0.1:9/me.png"},"extra":{"plan":"free"}}] function/function'
grep -qF "$expected" <<<"$lines" || fail "the identity list: ${lines:-none}"
grep -qF 'cloud-invoke: activate tenant-e2e true Ann' <<<"$lines" || fail "the activation: ${lines:-none}"
python3 - "$work/requests.jsonl" <<'PY' || fail "the requests with an identity: $(cat "$work/requests.jsonl")"
import json, sys
requests = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
idinfo = [r for r in requests if r["path"] == "/idinfo"]
assert len(idinfo) == 2, "once per run, and again after the identity's activation"
assert idinfo[0]["headers"]["authorization"] == "Bearer e2e-access-token"
invokes = [r for r in requests if r["path"] == "/fn/_quennet/invoke"]
assert len(invokes) == 1 and invokes[0]["headers"]["x-function-name"] == "echo", invokes
assert invokes[0]["headers"]["authorization"] == "Bearer e2e-access-token"
assert 0 < int(invokes[0]["headers"]["x-deadline-ms"]) <= 30000
assert not [r for r in requests if r["path"] == "/fn/_quennet/upload"]
PY
display=$(find "$work" -path '*/orvane/cloud/identity-display/*.json')
[ "$(printf '%s\n' "$display" | grep -c .)" -eq 1 ] || fail "one identity display file expected: $display"
expected='{"version":1,"tenant_name":"E2E Tenant","tenant_short_name":"E2E","logo_url":"","user_id":"e2e-user","user_name":"Ann","user_avatar":"https://127.0.0.1:9/me.png"}'
[ "$(cat "$display" 2>/dev/null)" = "$expected" ] || fail "the identity display file: $(cat "$display" 2>/dev/null)"

# The home app's userdata folders (the signed-in user's was made by that
# run): a file to upload and a link to one outside the folder.
for d in $(find "$work" -type d -path '*/orvane/userdata/*' -prune); do
  [ -d "${d%/userdata/*}/ovapps/${d##*/}" ] || continue
  head -c 200000 /dev/zero | tr '\0' 'p' >"$d/photo.bin"
  ln -s "$work/outside.bin" "$d/outside-link.bin"
done
printf 'outside' >"$work/outside.bin"
: >"$work/requests.jsonl"
start_host 'cloud-invoke: done' 900
stop_host "$work/err"
lines="$(grep 'cloud-invoke:' "$work/err")"
grep -qF 'cloud-invoke: upload resolved {"size":200000,"payload":"{\"kind\":\"photo\"}"} progress true last 200000/200000' <<<"$lines" ||
  fail "the upload with an identity: ${lines:-none}"
grep -qF 'cloud-invoke: link rejected Error E_PERMISSION_DENIED {"outcome":"notRun"} Cloud upload filePath must stay inside the ovapp sandbox.' <<<"$lines" ||
  fail "the upload through a link out of the folder: ${lines:-none}"
grep -qF 'cloud-invoke: logout undefined []' <<<"$lines" || fail "the sign-out: ${lines:-none}"
grep -qF "cloud-invoke: logout again rejected Error E_NOT_FOUND undefined Identity 'tenant-e2e' not found" <<<"$lines" ||
  fail "the second sign-out: ${lines:-none}"
[ -z "$(find "$work" -path '*/orvane/cloud/identity-display/*.json')" ] || fail "the display file outlived the sign-out"
grep -q 'oauth/revoke' "$work/requests.jsonl" &&
  grep 'oauth/revoke' "$work/requests.jsonl" | grep -qF '"body": "token=e2e-refresh-token&token_type_hint=refresh_token&client_id=ostrel-e2e"' ||
  fail "the revocation request: $(grep revoke "$work/requests.jsonl")"
python3 - "$work/requests.jsonl" <<'PY' || fail "the uploads: $(grep _quennet "$work/requests.jsonl")"
import json, sys
requests = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
uploads = [r for r in requests if r["path"] == "/fn/_quennet/upload"]
assert len(uploads) == 1 and uploads[0]["body"] == "p" * 200000, "only the userdata file is sent"
assert uploads[0]["headers"]["content-type"] == "application/octet-stream"
assert uploads[0]["headers"]["authorization"] == "Bearer e2e-access-token"
PY

[ "$failures" -eq 0 ] || exit 1
echo "cloud invoke checks passed"
