#!/usr/bin/env bash
# Signing in through the real host on its own display, against a loopback
# identity provider, with a private session bus and a throw-away keyring.
# A device-bound service: the home app's ov.auth.login polls the token
# endpoint with the device fingerprint as device code (pending twice, then
# tokens), its status events come in order, the identity is listed and signed
# out (revoked at the service), and ov.auth.add is refused. An interactive
# service: a login aborted while the authorization page is shown rejects
# "login aborted" and closes the surface; the next login's authorization page
# redirects to orvane-auth://callback with a code, which the engine hands to
# the waiting sign-in, and the code is exchanged with the PKCE verifier whose
# challenge the page was given; the tokens are stored and used by a cloud
# call; ov.auth.add signs a second identity in, whose sign-out revokes it and
# hands over to the first; a callback with another nonce is discarded. Each
# authorization page is shown in a surface window of its own, and the user
# pressing the last one's close button ends that login as dismissed. The
# refusals of the login's arguments and an aborted signal come first. Without
# an orvaneId the logic has no ov.auth, ov.cloud or ov.device.getFingerprint.
# An identity left by an earlier run signs out while the service is unreachable.
# Usage: cloud_sign_in_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
#          <path to the built ostrel-seed-identity>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
seed=$(realpath "${2:-$(dirname "$ostrel")/ostrel-seed-identity}")
[ -x "$seed" ] || { echo "FAIL: no ostrel-seed-identity at $seed (build that target)" >&2; exit 1; }
start_xvfb

# Not a coproc: the display's is one already. The port is its first line.
python3 -u - "$work/requests.jsonl" "$work/mode" >"$work/port" <<'PY' &
import base64, hashlib, http.server, json, sys, threading, urllib.parse
log, mode_file = sys.argv[1], sys.argv[2]
state = {"polls": 0, "authorize": 0, "challenge": None, "code": None}
held = threading.Event()  # the first authorization page was shown
shown = threading.Event()  # the last one, whose window the user closes
def note(entry):
    with open(log, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry) + "\n")
class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body, headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8", "replace")
        note({"method": "POST", "path": self.path, "body": body,
              "headers": {k.lower(): v for k, v in self.headers.items()}})
        port = self.server.server_address[1]
        base = f"http://127.0.0.1:{port}"
        form = dict(urllib.parse.parse_qsl(body))
        if self.path == "/api/v1/discovery":
            config = {"token_endpoint": base + "/oauth/token", "idinfo_endpoint": base + "/idinfo",
                      "revocation_endpoint": base + "/oauth/revoke", "quennet_endpoint": base + "/fn"}
            if open(mode_file).read().strip() == "interactive":
                config["authorization_endpoint"] = base + "/authorize?tenant=e2e"
            return self.answer(200, json.dumps(config))
        if self.path == "/oauth/token" and form.get("grant_type") == "urn:ietf:params:oauth:grant-type:device_code":
            state["polls"] += 1
            if state["polls"] <= 2:
                return self.answer(400, json.dumps({"error": "authorization_pending"}))
            return self.answer(200, json.dumps({"access_token": "device-access", "refresh_token": "device-refresh",
                                                "expires_in": 3600}))
        if self.path == "/oauth/token" and form.get("grant_type") == "authorization_code":
            verifier = form.get("code_verifier", "")
            made = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
            if form.get("code") != state["code"] or made != state["challenge"] or form.get("client_id") != "web-client":
                return self.answer(400, json.dumps({"error": "invalid_grant", "error_description": "bad code"}))
            suffix = "" if form["code"] == "code-2" else "-2"  # the login's, then ov.auth.add's
            state["code"] = None  # a code is good once
            return self.answer(200, json.dumps({"access_token": "web-access" + suffix,
                                                "refresh_token": "web-refresh" + suffix,
                                                "token_type": "Bearer", "expires_in": 3600}))
        if self.path == "/oauth/revoke":
            return self.answer(200, "{}")
        return self.answer(200, json.dumps({"ok": True, "result": {
            "signedIn": self.headers.get("authorization") == "Bearer web-access"}}))
    def do_GET(self):
        note({"method": "GET", "path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}})
        if self.path == "/held":  # answers once the first authorization page is on screen
            return self.answer(200 if held.wait(120) else 504, "held")
        if self.path == "/shown":
            return self.answer(200 if shown.wait(120) else 504, "shown")
        if self.path.startswith("/authorize"):
            query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query))
            state["authorize"] += 1
            if state["authorize"] in (1, 5):  # the pages the user gives up on
                (held if state["authorize"] == 1 else shown).set()
                return self.answer(200, "<!doctype html><title>Sign in</title><p>Waiting", [("Content-Type", "text/html")])
            state["challenge"] = query.get("code_challenge")
            state["code"] = f"code-{state['authorize']}"
            nonce = query.get("orvane_nonce", "")
            if state["authorize"] >= 4:
                nonce = "another-" + nonce
            target = "orvane-auth://callback?" + urllib.parse.urlencode(
                {"code": state["code"], "client_id": "web-client", "orvane_nonce": nonce})
            return self.answer(302, "", [("Location", target)])
        tenant = {"Bearer web-access": "tenant-web", "Bearer web-access-2": "tenant-web-2"}.get(
            self.headers.get("authorization"), "tenant-device")
        self.answer(200, json.dumps({"tenant": {"id": tenant, "name": "E2E " + tenant, "short_name": "E2E"},
                                     "user": {"id": "e2e-user", "name": "Ann", "avatar": ""}, "extra": {}}))
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
server_pid=$!
bus_pid=""
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "$server_pid" "$xvfb_pid" 2>/dev/null; [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 1 300); do
  read -r port <"$work/port" 2>/dev/null && [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "${port:-}" ] || { echo "FAIL: the loopback identity provider did not start" >&2; exit 1; }

host_with_home_logic "$(dirname "$0")/fixtures/cloud-sign-in/logic.js"
cloud_host_config "$port"
logic="$work/host/assets/app.ostrel.home/logic.js"
cp "$logic" "$work/logic.template.js"

private_keyring

check_refusals() {
  grep -qF 'cloud-sign-in: members function 0 function 0 function 0 1' <<<"$1" || fail "the members: ${1:-$(tail -20 "$work/err")}"
  grep -qF 'cloud-sign-in: login(5) threw TypeError E_TYPE undefined Not JS Object' <<<"$1" || fail "login(5): ${1:-none}"
  grep -qF "cloud-sign-in: bad callback threw TypeError E_INVALID_ARG undefined Failed to convert field 'on_auth_status': " <<<"$1" ||
    fail "a callback that is no function: ${1:-none}"
  grep -qF 'cloud-sign-in: pre-aborted rejected Error E_ABORT undefined login aborted' <<<"$1" || fail "an aborted signal: ${1:-none}"
  grep -qF 'cloud-sign-in: pre-aborted events []' <<<"$1" || fail "events of an aborted login: ${1:-none}"
}

# A device-bound service.
echo device >"$work/mode"
sed "s/__MODE__/device/; s|__ORIGIN__|http://127.0.0.1:$port|" "$work/logic.template.js" >"$logic"
start_host 'cloud-sign-in: done' 1200
stop_host "$work/err"
lines="$(grep 'cloud-sign-in:' "$work/err")"
check_refusals "$lines"
fingerprint=$(sed -n 's/.*cloud-sign-in: fingerprint \([0-9a-f-]\{36\}\)$/\1/p' <<<"$lines")
[ -n "$fingerprint" ] || fail "no fingerprint: ${lines:-$(tail -20 "$work/err")}"
grep -qF 'cloud-sign-in: device events [started:0 polling:1 polling:2 polling:3 syncing:0 completed:0]' <<<"$lines" ||
  fail "the device login's events: ${lines:-none}"
grep -qF 'cloud-sign-in: device identity keys tenant,active,user,extra' <<<"$lines" || fail "the device identity: ${lines:-none}"
grep -qF 'cloud-sign-in: add on device rejected Error E_NOT_SUPPORTED undefined ov.auth.add() requires an interactive authorization UI and is not available for device-bound apps.' <<<"$lines" ||
  fail "ov.auth.add on a device-bound service: ${lines:-none}"
grep -qF 'cloud-sign-in: device list tenant-device/true/function/function' <<<"$lines" || fail "the device list: ${lines:-none}"
grep -qF 'cloud-sign-in: device list after []' <<<"$lines" || fail "the sign-out: ${lines:-none}"
python3 - "$work/requests.jsonl" "$fingerprint" <<'PY' || fail "the device requests: $(cat "$work/requests.jsonl")"
import json, sys, urllib.parse
requests = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
polls = [dict(urllib.parse.parse_qsl(r["body"])) for r in requests if r["path"] == "/oauth/token"]
assert len(polls) == 3, polls
for form in polls:
    assert form == {"grant_type": "urn:ietf:params:oauth:grant-type:device_code", "client_id": "ostrel.e2e",
                    "device_code": sys.argv[2]}, form
revoked = [r["body"] for r in requests if r["path"] == "/oauth/revoke"]
assert revoked == ["token=device-refresh&token_type_hint=refresh_token&client_id=ostrel.e2e"], revoked
PY
grep -q 'device-access\|device-refresh' "$work/err" && fail "a token reached the log"

# An interactive service: the authorization page in a URL-callback surface.
echo interactive >"$work/mode"
sed "s/__MODE__/interactive/; s|__ORIGIN__|http://127.0.0.1:$port|" "$work/logic.template.js" >"$logic"
: >"$work/requests.jsonl"
start_host 'cloud-sign-in: dismiss page served\|cloud-sign-in: done' 1200
# The last page is in its surface window, which has a close button: the user presses it.
surface='windows surface present: id=cloud-auth-[0-9a-f]{32} role=Float kind=Overlay web=true close_button=true dismiss=Manual modal=true webtag=app\.orvane\.browser:/tabs/tab-[0-9]+#[0-9]+'
last_surface=$(grep -oE "$surface" "$work/err" | tail -1)
last_id=$(sed 's/.*present: id=\([^ ]*\) .*/\1/' <<<"$last_surface")
last_tab=$(sed 's/.*webtag=//' <<<"$last_surface")
[ -n "$last_tab" ] || fail "the last authorization page has no surface window: $(grep -F 'windows surface present' "$work/err")"
for _ in $(seq 1 300); do
  grep -qF "configure surface interaction: webtag=$last_tab close_button=true dismiss_on_outside=false modal=true" "$work/err" && break
  sleep 0.1
done
# The button's window is named and mapped after the surface is configured: wait for it.
button_id= button_x= button_y=
for _ in $(seq 1 300); do
  read -r button_id button_x button_y < <(xwininfo -root -tree | python3 -c '
import re, sys
for line in sys.stdin:
    m = re.search(r"(0x[0-9a-f]+) \"Close\".*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
    if m:
        w, h, x, y = map(int, m.groups()[1:])
        print(m.group(1), x + w // 2, y + h // 2)')
  [ -n "${button_y:-}" ] && xwininfo -id "$button_id" | grep -q 'Map State: IsViewable' && break
  button_y=
  sleep 0.1
done
[ -n "${button_y:-}" ] || fail "no close button of the authorization window on the display"
[ -n "${button_y:-}" ] && { xtest_click_at "$button_x" "$button_y" || fail "the XTest click failed"; }
for _ in $(seq 1 300); do grep -qF 'cloud-sign-in: done' "$work/err" && break; sleep 0.1; done
# The window and its button went with the surface.
for _ in $(seq 1 100); do xwininfo -root -tree | grep -qF '"Close"' || break; sleep 0.1; done
xwininfo -root -tree | grep -qF '"Close"' && fail "a close button outlived its surface: $(xwininfo -root -tree | grep -F '"Close"')"
stop_host "$work/err"
lines="$(grep 'cloud-sign-in:' "$work/err")"
check_refusals "$lines"
grep -qF "float surface $last_id had no first-content signal" "$work/err" &&
  fail "the shown authorization page was never seen in its window"
[ "$(grep -cE "$surface" "$work/err")" -ge 5 ] ||
  fail "each authorization page in a surface window of its own: $(grep -F 'windows surface present' "$work/err")"
grep -qF 'URL surface browser tab failed' "$work/err" && fail "an authorization page without its tab: $(grep -F 'URL surface' "$work/err")"
grep -qF 'cloud-sign-in: dismissed login rejected Error E_ABORT undefined Authorization surface dismissed before completing.' <<<"$lines" ||
  fail "the login whose window was closed: ${lines:-none}"
grep -qF 'cloud-sign-in: dismissed events [started:0 authorizing:0]' <<<"$lines" || fail "the dismissed login's events: ${lines:-none}"
grep -qF 'cloud-sign-in: aborted login rejected Error E_ABORT undefined login aborted' <<<"$lines" ||
  fail "the aborted login: ${lines:-$(tail -30 "$work/err")}"
grep -qF 'cloud-sign-in: aborted events [started:0 authorizing:0]' <<<"$lines" || fail "the aborted login's events: ${lines:-none}"
grep -qF 'cloud-sign-in: login events [started:0 authorizing:0 syncing:0 completed:0]' <<<"$lines" ||
  fail "the login's events: ${lines:-none}"
grep -qF 'cloud-sign-in: login identity keys tenant,active,user,extra' <<<"$lines" || fail "the signed-in identity: ${lines:-none}"
grep -qF 'cloud-sign-in: add with options rejected Error E_INVALID_ARG undefined ov.auth.add() does not accept options.' <<<"$lines" ||
  fail "ov.auth.add with options: ${lines:-none}"
grep -qF 'cloud-sign-in: echo resolved {"signedIn":true}' <<<"$lines" ||
  fail "the call with the new tokens: ${lines:-none}"
grep -qF 'cloud-sign-in: login again events [started:0 completed:0]' <<<"$lines" || fail "the second login: ${lines:-none}"
grep -qF 'cloud-sign-in: add resolved {"tenant":{"id":"tenant-web-2",' <<<"$lines" || fail "ov.auth.add: ${lines:-none}"
grep -qF 'cloud-sign-in: added members undefined/undefined' <<<"$lines" || fail "the added identity's members: ${lines:-none}"
grep -qF 'cloud-sign-in: list tenant-web/false/function/function tenant-web-2/true/function/function' <<<"$lines" ||
  fail "the list: ${lines:-none}"
grep -qF 'cloud-sign-in: logout resolved undefined' <<<"$lines" || fail "the sign-out: ${lines:-none}"
grep -qF 'cloud-sign-in: list after tenant-web/true' <<<"$lines" || fail "the next identity after the sign-out: ${lines:-none}"
grep -qF "cloud-sign-in: activate removed rejected Error E_NOT_FOUND undefined Identity 'tenant-web-2' not found" <<<"$lines" ||
  fail "activating a removed identity: ${lines:-none}"
grep -qF 'cloud-sign-in: logout first resolved undefined' <<<"$lines" || fail "the last sign-out: ${lines:-none}"
grep -qF 'cloud-sign-in: stray callback rejected Error E_PERMISSION_DENIED undefined Authorization callback nonce did not match; discarding.' <<<"$lines" ||
  fail "the callback with another nonce: ${lines:-none}"
grep -qF 'cloud-sign-in: stray events [started:0 authorizing:0]' <<<"$lines" || fail "the stray login's events: ${lines:-none}"
python3 - "$work/requests.jsonl" <<'PY' || fail "the interactive requests: $(cat "$work/requests.jsonl")"
import json, sys, urllib.parse
requests = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
pages = [urllib.parse.urlsplit(r["path"]) for r in requests if r["path"].startswith("/authorize")]
assert len(pages) >= 3, pages
for page in pages:
    query = urllib.parse.parse_qsl(page.query)
    names = [name for name, _ in query]
    assert names == ["tenant", "orvane_id", "orvane_redirect_url", "orvane_nonce", "code_challenge",
                     "code_challenge_method"], names
    values = dict(query)
    assert values["orvane_redirect_url"] == "orvane-auth://callback" and len(values["orvane_nonce"]) == 43, values
exchanges = [dict(urllib.parse.parse_qsl(r["body"])) for r in requests if r["path"] == "/oauth/token"]
assert [e["code"] for e in exchanges] == ["code-2", "code-3"], exchanges  # the stray code is never sent
revoked = [r["body"] for r in requests if r["path"] == "/oauth/revoke"]
assert revoked == ["token=web-refresh-2&token_type_hint=refresh_token&client_id=web-client",
                   "token=web-refresh&token_type_hint=refresh_token&client_id=web-client"], revoked
PY
grep -q 'web-access\|web-refresh\|code_verifier' "$work/err" && fail "a token or verifier reached the log"

# An identity left by an earlier run, the service unreachable: the sign-out
# makes one discovery attempt, sends no revocation and resolves; the call
# queued meanwhile settles.
"$seed" ostrel.e2e tenant-e2e prod >"$work/seed-out" 2>&1 || fail "the identity was not seeded: $(cat "$work/seed-out")"
python3 - "$work/host/assets/app.json" <<'PY'
import json, sys
config = json.load(open(sys.argv[1], encoding="utf-8"))
config["orvaneServer"] = "http://127.0.0.1:9"
json.dump(config, open(sys.argv[1], "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
sed "s/__MODE__/offline/; s|__ORIGIN__|http://127.0.0.1:9|" "$work/logic.template.js" >"$logic"
start_host 'cloud-sign-in: done' 1200
stop_host "$work/err"
lines="$(grep 'cloud-sign-in:' "$work/err")"
grep -qF 'cloud-sign-in: offline list tenant-e2e/true' <<<"$lines" || fail "the seeded identity: ${lines:-$(tail -20 "$work/err")}"
grep -qF 'cloud-sign-in: offline logout resolved undefined' <<<"$lines" || fail "the offline sign-out: ${lines:-none}"
grep -qE 'cloud-sign-in: queued call (resolved|rejected) ' <<<"$lines" || fail "the queued call: ${lines:-none}"
grep -qF 'cloud-sign-in: offline list after []' <<<"$lines" || fail "the list after the offline sign-out: ${lines:-none}"

# Without an orvaneId the cloud members are not there at all.
python3 - "$work/host/assets/app.json" <<'PY'
import json, sys
config = json.load(open(sys.argv[1], encoding="utf-8"))
del config["orvaneId"]
json.dump(config, open(sys.argv[1], "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
start_host 'cloud-sign-in: done' 1200
stop_host "$work/err"
grep -qF 'cloud-sign-in: no cloud members undefined undefined' "$work/err" ||
  fail "cloud members without an orvaneId: $(grep 'cloud-sign-in:' "$work/err" || tail -20 "$work/err")"
grep -qF 'cloud provider init skipped: host orvaneId is not configured' "$work/err" || fail "no skip line without an orvaneId"

[ "$failures" -eq 0 ] || exit 1
echo "cloud sign-in checks passed"
