#!/usr/bin/env bash
# The host's own update check in the real ostrel against a loopback update
# service: the periodic check asks the configured server, verifies the signed
# offer with the configured key, downloads the package (HEAD refused, a 503
# retried, a cut-off answer resumed with a range), stages it and shows the
# update callout on the display. A package whose digest differs from the
# signed one is never staged, and a development run without keys never hands
# an offer off.
# Usage: host_update_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
built="$ostrel"
start_xvfb
server_pid=
trap 'kill -9 "${pid:-}" 2>/dev/null; kill "${server_pid:-}" 2>/dev/null; kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/host"
cp "$built" "$work/host/ostrel"
cp -R "$(dirname "$built")/assets" "$work/host/assets"
ostrel="$work/host/ostrel"

# The offered build: an executable of the host's name beside its assets.
mkdir -p "$work/pkg/ostrel-2.0.0/assets"
printf '#!/bin/sh\nexit 0\n' >"$work/pkg/ostrel-2.0.0/ostrel"
chmod +x "$work/pkg/ostrel-2.0.0/ostrel"
cp "$work/host/assets/app.json" "$work/pkg/ostrel-2.0.0/assets/app.json"
(cd "$work/pkg" && zip -qr "$work/ostrel-2.0.0.zip" ostrel-2.0.0)

# The service: answers the host's update check with a signed offer, counts
# what it was asked and writes the key the host must trust.
cat >"$work/server.py" <<'PY'
import base64, hashlib, http.server, json, os, sys, threading
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives import serialization

work, mode = sys.argv[1], sys.argv[2]
package = open(os.path.join(work, "ostrel-2.0.0.zip"), "rb").read()
digest = hashlib.sha256(package).hexdigest()
signed_digest = digest if mode == "good" else "0" * 64
key = Ed25519PrivateKey.generate()
raw = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
b64 = lambda b: base64.urlsafe_b64encode(b).rstrip(b"=").decode()
manifest = json.dumps({"v": 1, "kind": "app", "targetId": "ostrel.e2e", "channel": "", "platform": "linux",
                       "version": "2.0.0", "sha256": signed_digest}, separators=(",", ":")).encode()
requests = []
lock = threading.Lock()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def note(self, what):
        with lock:
            requests.append(what)
            open(os.path.join(work, "requests.log"), "a").write(what + "\n")
    def do_HEAD(self):
        self.note("HEAD " + self.path)
        self.send_response(405); self.send_header("Content-Length", "0"); self.end_headers()
    def do_GET(self):
        rng = self.headers.get("Range")
        self.note("GET " + self.path + (" " + rng if rng else ""))
        if self.path == "/api/v2/orvane/ostrel.e2e/update?platform=linux":
            body = json.dumps({"updateInfo": {
                "version": "2.0.0", "sha256": signed_digest,
                "downloadUrl": "http://127.0.0.1:%d/pkg/ostrel-2.0.0.zip" % self.server.server_port,
                "releaseNotes": ["Faster start"],
                "authentication": {"signed": b64(manifest), "signatures": [b64(key.sign(manifest))]}}}).encode()
            self.send_response(200); self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)
            return
        if self.path != "/pkg/ostrel-2.0.0.zip":
            self.send_response(404); self.send_header("Content-Length", "0"); self.end_headers(); return
        gets = sum(1 for r in requests if r.startswith("GET /pkg/"))
        if gets == 1:
            self.send_response(503); self.send_header("Content-Length", "0"); self.end_headers(); return
        if gets == 2:
            # Cut off half-way: the partial file stays for a resumed attempt.
            self.send_response(200); self.send_header("Content-Length", str(len(package))); self.end_headers()
            self.wfile.write(package[: len(package) // 2]); self.wfile.flush()
            self.close_connection = True
            return
        start = int(rng[len("bytes="):].split("-")[0]) if rng else 0
        self.send_response(206 if start else 200)
        if start: self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(package) - 1, len(package)))
        self.send_header("Content-Length", str(len(package) - start)); self.end_headers()
        self.wfile.write(package[start:])

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
open(os.path.join(work, "server.json"), "w").write(json.dumps({"port": server.server_port, "key": b64(raw)}))
server.serve_forever()
PY

# Starts the service in `mode` (good, wrong-digest) and points app.json at it.
serve() {
  rm -f "$work/server.json" "$work/requests.log"
  python3 "$work/server.py" "$work" "$1" &
  server_pid=$!
  for _ in $(seq 1 300); do [ -s "$work/server.json" ] && break; sleep 0.1; done
  [ -s "$work/server.json" ] || { fail "the update service did not start"; return; }
  python3 - "$work/host/assets/app.json" "$work/server.json" "$2" "$3" <<'PY'
import json, sys
path, server, env, keyed = sys.argv[1:5]
config = json.load(open(path, encoding="utf-8"))
info = json.load(open(server))
config.update({"orvaneId": "ostrel.e2e", "orvaneServer": "http://127.0.0.1:%d/" % info["port"],
               "updateCheckIntervalSecs": 1, "env": env, "productVersion": "0.1.0"})
config["updateTrustedPublicKeys"] = [info["key"]] if keyed == "keyed" else []
json.dump(config, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
}
unserve() { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; server_pid=; }
staged() { find "$work" -type d -path '*app_updates/staged/*/expanded' 2>/dev/null | head -1; }

# 1. A good offer: downloaded with its retries, staged, the callout shown.
serve good prod keyed
start_host 'host app auto update: installation handed off\|host app auto update failed' 900
grep -qF '[orvane] host app auto update: installation handed off for version 2.0.0' "$work/err" ||
  fail "the update was not handed off: $(grep -i 'update' "$work/err" | tail -20)"
grep -qF 'Update package download attempt 1/3 failed: http status: 503' "$work/err" ||
  fail "the 503 was not retried: $(grep -i 'attempt' "$work/err")"
grep -qF 'Update package download attempt 2/3 failed: request failed' "$work/err" ||
  fail "the cut-off answer was not retried: $(grep -i 'attempt' "$work/err")"
grep -qF 'HEAD /pkg/ostrel-2.0.0.zip' "$work/requests.log" || fail "no HEAD for the size: $(cat "$work/requests.log")"
grep -q '^GET /pkg/ostrel-2.0.0.zip bytes=[1-9]' "$work/requests.log" ||
  fail "the third attempt did not resume: $(cat "$work/requests.log")"
payload=$(staged)
[ -n "$payload" ] && [ -x "$payload/ostrel-2.0.0/ostrel" ] || fail "nothing staged: $(find "$work" -path '*app_updates*' | head)"
ls "$(dirname "$(dirname "$payload")")"/../app_2.0.0_ostrel-2.0.0.zip >/dev/null 2>&1 ||
  fail "the package is not kept under its name: $(ls "$(dirname "$(dirname "$(dirname "$payload")")")" 2>&1)"
shown=
for _ in $(seq 1 600); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Update"' && { shown=1; break; }
  sleep 0.1
done
[ -n "$shown" ] || fail "no update callout on the display: $(xwininfo -root -tree | grep -c '"')"
stop_host "$work/err"
unserve

# 2. The signed digest differs from the package: never staged.
rm -rf "$work/state" "$work/xdg-cache"
serve wrong-digest prod keyed
start_host 'host app auto update: installation handed off\|host app auto update failed' 900
grep -qF 'host app update failed at download: runtime error: checksum mismatch: expected 0000' "$work/err" ||
  fail "a wrong digest was not refused: $(grep -i 'update' "$work/err" | tail -10)"
[ -z "$(staged)" ] || fail "a package with a wrong digest was staged"
stop_host "$work/err"
unserve

# 3. A development run without keys: checked, never handed off.
rm -rf "$work/state" "$work/xdg-cache"
serve good dev unkeyed
start_host 'host app auto update: installation handed off\|host app auto update failed' 900
grep -qF 'host app update failed at install: runtime error: host app update is not verified against a configured update key' "$work/err" ||
  fail "an unkeyed development run was not refused at install: $(grep -i 'update' "$work/err" | tail -10)"
grep -q '^GET /pkg/' "$work/requests.log" && fail "an unkeyed run downloaded the package"
[ -z "$(staged)" ] || fail "an unkeyed run staged a package"
stop_host "$work/err"
unserve

[ "$failures" -eq 0 ] || exit 1
echo "host update checks passed"
