#!/usr/bin/env bash
# The Control app's host functions in the real ostrel, with a probe home app
# on a display of its own:
#  - autostart: off, then on with one XDG autostart entry whose Exec names
#    this ostrel, then off twice with the entry gone; a host whose path holds
#    a space and a "%" is quoted, one whose path holds a newline is refused;
#  - the appearance and display-language preferences: the refusals and the
#    changes delivered to the watchers by each watch's revision rule;
#  - the update manager; the host update check against a loopback update
#    service: a verified offer applies once, an offer needing a newer runtime
#    is hidden with a warning, an offer signed by an unknown key never shows;
#  - the cache size and clearing over a fixture tree in the storage folders.
# Usage: control_functions_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
built="$ostrel"
start_xvfb
server_pid=
trap 'kill -9 "${pid:-}" 2>/dev/null; kill "${server_pid:-}" 2>/dev/null; kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
export ORVANE_DEV_WS_URL="ws://127.0.0.1:9"  # the bundled apps are installed afresh
probe="$(dirname "$0")/fixtures/control-functions/logic.js"
# An isolated run keeps its autostart entry in the state folder, where no session starts it.
autostart_dir="$ORVANE_STATE_ROOT/desktop/autostart"

# Puts a copy of the host with the probe in MODE `mode` into folder `dir`
# and points $ostrel at it. `place_host <dir> <mode>`
place_host() {
  mkdir -p "$1"
  cp "$built" "$1/ostrel"
  [ -d "$1/assets" ] || cp -R "$(dirname "$built")/assets" "$1/assets"
  sed "s/^const MODE = 'main';/const MODE = '$2';/" "$probe" >"$1/assets/app.ostrel.home/logic.js"
  ostrel="$1/ostrel"
}
# Runs the host until the probe is done. `run_probe`
run_probe() {
  start_host 'ctl: done' 1500
  grep -q 'ctl: done' "$work/err" || fail "the probe did not finish: $(grep 'ctl:' "$work/err" || tail -20 "$work/err")"
  stop_host "$work/err"
  lines="$(grep 'ctl: ' "$work/err")"
}
expect() { grep -qF -- "ctl: $1" <<<"$lines" || fail "expected 'ctl: $1' in: $lines"; }
entries() { find "$autostart_dir" -name '*.desktop' 2>/dev/null; }

# The cache fixture: what a clean-up frees, and what it leaves.
state="$ORVANE_STATE_ROOT"
fixture() { mkdir -p "$(dirname "$1")"; head -c "$2" /dev/zero >"$1"; }
fixture "$state/data/orvane/usercache/app.idle/a.bin" 1000
fixture "$state/data/orvane/usercache/app.idle/deep/b.bin" 500
fixture "$state/cache/orvane/ovapps/temp/app.idle/session-1/t.bin" 300
fixture "$state/cache/orvane/ovapps/temp/app.idle/loose.bin" 77
fixture "$state/cache/orvane/ovapps/icons/x.png" 40
fixture "$state/data/orvane/ovapps/stale-package/ovapp.json" 200
touch -d '2 hours ago' "$state/data/orvane/ovapps/stale-package/ovapp.json" "$state/data/orvane/ovapps/stale-package"
fixture "$state/data/orvane/ovapps/young-package/ovapp.json" 100
fixture "$state/cache/orvane/ovapps/download/orphan.tar.zst" 60
touch -d '2 hours ago' "$state/cache/orvane/ovapps/download/orphan.tar.zst"

# 1. Autostart on, the preferences, the update manager, no configured update service, the caches.
place_host "$work/host" main
run_probe
expect 'autostart-before ok false'
expect 'autostart-on ok undefined'
expect 'autostart-after ok true'
[ "$(entries | wc -l)" -eq 1 ] || fail "autostart entries: $(entries)"
grep -qxF "Exec=\"$work/host/ostrel\"" "$(entries | head -1)" 2>/dev/null ||
  fail "the entry does not start this ostrel: $(cat "$(entries | head -1)" 2>&1)"
expect "appearance-set-Dark err 1002 appearance: expected auto, light, or dark; received 'Dark'"
expect 'appearance-set-dark ok undefined'
prefs=$(grep -o 'ctl: appearance-pref .*' <<<"$lines" | tr '\n' ' ')
[ "$prefs" = "ctl: appearance-pref auto ctl: appearance-pref dark ctl: appearance-pref light " ] ||
  fail "appearance preference deliveries: $prefs"
grep -q 'ctl: appearance \(light\|dark\)' <<<"$lines" || fail "no appearance delivery: $lines"
expect 'language-set-empty err 1002 language tag must not be empty'
expect 'language-set-AUTO ok undefined'
langs=$(grep -o 'ctl: language-pref .*' <<<"$lines" | tr '\n' ' ')
[ "$langs" = "ctl: language-pref auto ctl: language-pref de-DE " ] || fail "language preference deliveries: $langs"
expect 'language de-DE'
expect 'manager-same true true'
expect 'manager-remover function undefined undefined'
expect 'manager-not-function E_NOT_FUNCTION Not JS Function'
expect 'claim ok undefined'
expect 'check ok {"hasUpdate":false}'
expect 'cache-size ok 2100'
grep -q 'ctl: cache-clear ok {"freedBytes":2100,"skippedActivePaths":[1-9][0-9]*,"webview":"failed","failures":\[.*"WebView cache: WebView error: [^"]*"\]}' <<<"$lines" ||
  fail "the clean-up's report: $(grep 'cache-clear' <<<"$lines")"
expect 'cache-size-after ok 0'
[ -e "$state/data/orvane/usercache/app.idle" ] && fail "the idle user cache is still there"
[ -e "$state/cache/orvane/ovapps/temp/app.idle/session-1" ] && fail "the temp folder is still there"
[ -e "$state/cache/orvane/ovapps/temp/app.idle/loose.bin" ] || fail "a file beside the temp folders went"
[ -e "$state/data/orvane/ovapps/stale-package" ] && fail "the stale package is still there"
[ -e "$state/data/orvane/ovapps/young-package" ] || fail "the young package went"
[ -e "$state/cache/orvane/ovapps/download/orphan.tar.zst" ] && fail "the orphan archive is still there"
[ -n "$(find "$state/data/orvane/ovapps" -mindepth 2 -maxdepth 2 -name ovapp.json -not -path '*young-package*')" ] ||
  fail "the installed home app went: $(ls "$state/data/orvane/ovapps")"

# 2. Off twice: the entry is gone and a missing one is no error.
place_host "$work/host" off
run_probe
expect 'autostart-before ok true'
expect 'autostart-off ok undefined'
expect 'autostart-off-again ok undefined'
expect 'autostart-after ok false'
[ -z "$(entries)" ] || fail "the entry is still there: $(entries)"

# 3. A path with a space and a "%": quoted by the desktop entry rules.
odd="$work/my apps 50%"
place_host "$odd" on
run_probe
expect 'autostart-after ok true'
grep -qxF "Exec=\"$work/my apps 50%%/ostrel\"" "$(entries | head -1)" 2>/dev/null ||
  fail "the quoted entry: $(cat "$(entries | head -1)" 2>&1)"
rm -f "$autostart_dir"/*.desktop

# 4. A path with a newline: no Exec line can hold it.
place_host "$work/line"$'\n'"break" on
run_probe
expect 'autostart-on err 1005 cannot resolve app executable: '
[ -z "$(entries)" ] || fail "an entry was written for a path with a newline: $(entries)"

# 5. The host update check against a loopback service, in three answers.
cat >"$work/server.py" <<'PY'
import base64, http.server, json, os, sys
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives import serialization

work, mode = sys.argv[1], sys.argv[2]
trusted = Ed25519PrivateKey.generate()
signer = trusted if mode != "stranger" else Ed25519PrivateKey.generate()
raw = trusted.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
b64 = lambda b: base64.urlsafe_b64encode(b).rstrip(b"=").decode()
manifest = json.dumps({"v": 1, "kind": "app", "targetId": "ostrel.e2e", "channel": "", "platform": "linux",
                       "version": "2.0.0", "sha256": "ab" * 32}, separators=(",", ":")).encode()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def do_GET(self):
        if self.path != "/api/v2/orvane/ostrel.e2e/update?platform=linux":
            self.send_response(404); self.send_header("Content-Length", "0"); self.end_headers(); return
        offer = {"version": "2.0.0", "sha256": "ab" * 32, "packageSize": 4096,
                 "downloadUrl": "http://127.0.0.1:%d/pkg/ostrel-2.0.0.zip" % self.server.server_port,
                 "authentication": {"signed": b64(manifest), "signatures": [b64(signer.sign(manifest))]}}
        if mode == "runtime": offer["minRuntime"] = "0.31.0"
        body = json.dumps({"updateInfo": offer}).encode()
        self.send_response(200); self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
open(os.path.join(work, "server.json"), "w").write(json.dumps({"port": server.server_port, "key": b64(raw)}))
server.serve_forever()
PY
serve() {
  rm -f "$work/server.json"
  python3 "$work/server.py" "$work" "$1" &
  server_pid=$!
  for _ in $(seq 1 300); do [ -s "$work/server.json" ] && break; sleep 0.1; done
  [ -s "$work/server.json" ] || { fail "the update service did not start"; return; }
  python3 - "$work/host/assets/app.json" "$work/server.json" <<'PY'
import json, sys
path, server = sys.argv[1:3]
config = json.load(open(path, encoding="utf-8"))
info = json.load(open(server))
config.update({"orvaneId": "ostrel.e2e", "orvaneServer": "http://127.0.0.1:%d/" % info["port"],
               "updateTrustedPublicKeys": [info["key"]], "productVersion": "0.1.0"})
json.dump(config, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
}
unserve() { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; server_pid=; }

place_host "$work/host" update
serve good
run_probe
expect 'check ok {"hasUpdate":true,"update":{"version":"2.0.0","size":4096,"releaseNotes":null,"channel":"direct"}}'
expect 'apply-1 ok "object"'
expect 'apply-2 err 1003 app update already applied'
unserve

serve runtime
run_probe
expect 'check ok {"hasUpdate":false}'
grep -qF 'Host app update is hidden from JS because runtime is incompatible: host app update 2.0.0 requires runtime >= 0.31, current SDK runtime is 0.30.0; update host app first' "$work/err" ||
  fail "no warning for the hidden offer: $(grep -i 'hidden' "$work/err")"
unserve

serve stranger
run_probe
expect 'check err 1002 update authentication signature is invalid'
grep -q 'ctl: apply' <<<"$lines" && fail "an offer signed by an unknown key was shown: $lines"
unserve

[ "$failures" -eq 0 ] || exit 1
echo "control function checks passed"
