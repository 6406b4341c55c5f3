#!/usr/bin/env bash
# A user's day through the real host on a display of its own, driven only from
# outside: `ostrel --cli ...` over the control socket (pointer input goes in
# through XTest), loopback servers for the web, a private session bus. Each
# journey ends with SIGTERM and exit 0, no Chromium left over, and a second
# start on the same state root. On failure the host's log and the screenshots
# are kept in $OSTREL_TEST_ARTIFACTS (or the working folder).
#   first-start  the shell (sidebar, page bar, caption buttons), doctor, the tray item
#   browser      a loopback page in a tab: snapshot refs, a click on a link, a download, history
#   preferences  dark and "zh" from the Control app: chrome palette, tab titles, a new page
#   host-killed  kill -9 of the host during a download: the next start lists it as
#                interrupted and a retry goes on from its bytes
#   renderer-killed  kill -9 of the page's renderer: its app is restarted in place
#   disk-full    the state root on a small file system of its own, filled up: a
#                bookmark written then fails with a clear error and the old file stays
#   mini-apps    a signed-in user's app installed from a signed offer of a loopback
#                cloud, two pages on and back, pinned from its sidebar row; the pin
#                is back after a restart and opens the installed app
#   agent        an agent joined through `--cli agent-mcp` reads the tool catalogue, opens
#                its page beside the app's page (which stays shown and asks on) and calls
#                tools needing consent: granted once it is not asked again, refused the
#                page stays as it was
# Usage: user_journeys_end_to_end_test.sh <path to the built ostrel> <journey>
# Exit 77 (skipped) when the disk-full journey cannot have a file system of its own.
set -uo pipefail

journey=${2:?usage: user_journeys_end_to_end_test.sh <ostrel> <journey>}
# A file system of its own needs a user and mount namespace (no root needed).
if [ "$journey" = disk-full ] && [ -z "${OSTREL_JOURNEY_NAMESPACE:-}" ]; then
  unshare -Urm true 2>/dev/null || { echo "SKIP: no user and mount namespace for a small state file system"; exit 77; }
  OSTREL_JOURNEY_NAMESPACE=1 exec unshare -Urm bash "$0" "$@"
fi
source "$(dirname "$0")/isolated_env.sh" "$1"
if [ "$journey" = disk-full ]; then
  mkdir -p "$ORVANE_STATE_ROOT"
  mount -t tmpfs -o size=256m ostrel-state "$ORVANE_STATE_ROOT" || { echo "FAIL: no small file system for the state root" >&2; exit 1; }
  # The browser's profile stays on the big disk: the engine deletes files of
  # its own while it runs, which would free room on the full one.
  mkdir -p "$ORVANE_STATE_ROOT/cache" "$work/state-cache"
  mount --bind "$work/state-cache" "$ORVANE_STATE_ROOT/cache" || { echo "FAIL: no cache folder beside the small file system" >&2; exit 1; }
fi
start_xvfb
started=$SECONDS
shots="$work/shots"
mkdir -p "$shots"
helpers=()

# A private session bus with a scripted StatusNotifierWatcher that logs each call.
read -r address bus_pid < <(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 | paste -sd' ')
[ -n "${bus_pid:-}" ] || { echo "FAIL: dbus-daemon did not start" >&2; exit 1; }
helpers+=("$bus_pid")
export DBUS_SESSION_BUS_ADDRESS="$address"
/usr/bin/python3 -m dbusmock --session -l "$work/watcher.log" org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
  org.kde.StatusNotifierWatcher >/dev/null 2>&1 &
helpers+=("$!")
bus_has() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
for _ in $(seq 1 300); do bus_has org.kde.StatusNotifierWatcher && break; sleep 0.1; done
bus_has org.kde.StatusNotifierWatcher || { echo "FAIL: python3-dbusmock (installed by scripts/setup) did not start" >&2; exit 1; }
gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
  --method org.freedesktop.DBus.Mock.AddMethod org.kde.StatusNotifierWatcher RegisterStatusNotifierItem s '' '' >/dev/null

# The loopback site: "/" links to "/next", which links to the attachment
# "/report.bin" (256 KiB of known bytes, also kept as $work/served.bin);
# "/slow.bin" sends half of its bytes and then holds the connection open; once
# cut, a range request for it gets the rest. "/counter" has a button that
# counts its clicks and a text field.
coproc SITE {
  exec python3 -u - "$work" <<'PY'
import http.server, sys, threading
work = sys.argv[1]
body = bytes((i * 11) % 253 for i in range(256 * 1024))
open(work + "/served.bin", "wb").write(body)
hold, slow_cut = threading.Event(), threading.Event()
pages = {
    "/": b'<!doctype html><title>Start page</title><h1>Start</h1><a href="/next">Next page</a>',
    "/next": b'<!doctype html><title>Next page</title><h1>Next</h1><a href="/report.bin">Get the report</a>'
             b'<a href="/slow.bin">Get the slow file</a>',
    "/counter": b'<!doctype html><title>Counter</title><button id="go" onclick="count.textContent = +count.textContent + 1">'
                b'Add one</button><output id="count">0</output><input id="name" value="">',
}
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(work + "/requests", "a") as f:
            f.write(self.path + "\n")
        if self.path in pages:
            page = pages[self.path]
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(page)
            return
        if self.path not in ("/report.bin", "/slow.bin"):
            self.send_error(404)
            return
        if self.path == "/report.bin":
            self.whole("report.bin")
            self.wfile.write(body)
            return
        ranged = self.headers.get("Range", "")
        if ranged.startswith("bytes=") and slow_cut.is_set():
            with open(work + "/requests", "a") as f:
                f.write("range " + ranged + "\n")
            start = int(ranged[6:].split("-")[0])
            self.send_response(206)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Range", f"bytes {start}-{len(body) - 1}/{len(body)}")
            self.send_header("ETag", '"v1"')
            self.send_header("Content-Length", str(len(body) - start))
            self.end_headers()
            self.wfile.write(body[start:])
            return
        self.whole("slow.bin")
        self.wfile.write(body[: len(body) // 2])
        self.wfile.flush()
        slow_cut.set()
        with open(work + "/requests", "a") as f:
            f.write("half sent\n")
        hold.wait()
    def whole(self, name):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", f'attachment; filename="{name}"')
        self.send_header("Content-Length", str(len(body)))
        self.send_header("ETag", '"v1"')
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
PY
}
helpers+=("$SITE_PID")
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "${helpers[@]}" "$xvfb_pid" 2>/dev/null; umount "$ORVANE_STATE_ROOT" 2>/dev/null; rm -rf "$work"' EXIT
read -r -t 30 port <&"${SITE[0]}" || { echo "FAIL: the loopback site did not start" >&2; exit 1; }
site="http://127.0.0.1:$port"
: >"$work/requests"

shown='host window shows the page of app.ostrel.home:'
# The agent journey's host: the home app shipped as the agent-granted app, its
# logic the agent app of fixtures/agent-journey, its page reporting where the
# consent buttons are drawn and where a pointer click landed.
if [ "$journey" = agent ]; then
  host_with_home_logic "$(dirname "$0")/fixtures/agent-journey/logic.js"
  assets="$work/host/assets"
  mkdir -p "$work/bin"
  : >"$work/agent.log"
  printf '#!/bin/sh\nexec python3 %s/agent.py %s\n' "$work" "$work" >"$work/bin/journey-agent"
  chmod 755 "$work/bin/journey-agent"
  sed -i "s|@AGENT@|$work/bin/journey-agent|" "$assets/app.ostrel.home/logic.js"
  python3 - "$assets/app.ostrel.home/pages/index/index.html" <<'PY'
import sys
path = sys.argv[1]
script = """<script>
(function () {
  function log(text) {
    window.chrome.webview.postMessage(JSON.stringify({ __orvane_console__: true, level: "info", message: "agent page: " + text }));
  }
  function middle(node) {
    var r = node.getBoundingClientRect();
    return Math.round(r.left + r.width / 2) + " " + Math.round(r.top + r.height / 2);
  }
  document.addEventListener("click", function (e) {
    if (!document.querySelector(".ov-layer")) log("click at " + Math.round(e.clientX) + " " + Math.round(e.clientY));
  }, true);
  document.addEventListener("ovview", function (event) {
    if (event.detail.method !== "ui.showModal") return;
    function report() {
      var allow = document.querySelector(".ov-layer [data-ov-confirm]");
      if (!allow) return requestAnimationFrame(report);
      log("consent drawn, allow at " + middle(allow) + ", deny at " + middle(allow.parentNode.querySelector("button")));
    }
    requestAnimationFrame(report);
  });
})();
</script>"""
text = open(path).read()
open(path, "w").write(text.replace("</body>", script + "\n</body>", 1))
PY
  # The home app takes the place of the bundled agent sample.
  rm -rf "$assets/mervok"
  mv "$assets/app.ostrel.home" "$assets/mervok"
  sed -i "s/app\.ostrel\.home/mervok/g" "$assets/app.json" "$assets/ui.json" "$assets/mervok/ovapp.json"
  shown='host window shows the page of mervok:'
  # The agent: it reads its MCP server entry from stdin, starts that command as
  # its MCP server and speaks MCP to it; each step is a line of agent.log.
  cat >"$work/agent.py" <<'PY'
import json, os, subprocess, sys, time
work = sys.argv[1]
log = open(work + "/agent.log", "a", buffering=1)
entry = json.loads(sys.stdin.readline())
env = dict(os.environ, **{v["name"]: v["value"] for v in entry["env"]})
server = subprocess.Popen([entry["command"], *entry["args"]], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          env=env, text=True)
sent = 0
def send(message):
    server.stdin.write(json.dumps(dict(message, jsonrpc="2.0")) + "\n")
    server.stdin.flush()
def rpc(method, params):
    global sent
    sent += 1
    send({"id": sent, "method": method, "params": params})
    line = server.stdout.readline()
    if not line:
        log.write("the MCP server closed\n")
        sys.exit(1)
    return json.loads(line)["result"]
init = rpc("initialize", {"protocolVersion": "2024-11-05", "capabilities": {},
                          "clientInfo": {"name": "journey-agent", "version": "1"}})
send({"method": "notifications/initialized"})
log.write("initialized " + init["serverInfo"]["name"] + "\n")
names = [t["name"] for t in rpc("tools/list", {})["tools"]]
log.write(f"tools {len(names)} {'ostrel_browser_click' in names} {'ostrel_browser_fill' in names}\n")
# The page to work on comes once the user is ready for it: its URL is in agent-go.
while not os.path.exists(work + "/agent-go") or not open(work + "/agent-go").read().strip():
    time.sleep(0.1)
url = open(work + "/agent-go").read().strip()
def call(step, name, arguments):
    result = rpc("tools/call", {"name": name, "arguments": arguments})
    text = result["content"][0]["text"] if result["content"] else ""
    log.write(f"call {step} {'refused' if result.get('isError') else 'done'}: {text.splitlines()[0] if text else ''}\n")
    return None if result.get("isError") else text
# Opened where the user sees it without losing the chat; the later calls work in that tab.
opened = json.loads(call(1, "ostrel_browser_open", {"url": url}) or "{}")
tab = opened.get("tab_id", "")
log.write(f"opened {tab} {opened.get('surface', {}).get('region')} covers {opened.get('covers_caller', False)}\n")
calls = [("ostrel_browser_click", {"selector": "#go", "element": "Add one", "tab": tab}),
         ("ostrel_browser_click", {"selector": "#go", "element": "Add one", "tab": tab}),
         ("ostrel_browser_fill", {"selector": "#name", "element": "the name field", "text": "agent", "tab": tab})]
for step, (name, arguments) in enumerate(calls, 2):
    call(step, name, arguments)
server.stdin.close()
log.write(f"done, server exit {server.wait()}\n")
PY
fi
# The mini-apps journey's host: a signed-in user (an identity seeded into a
# throw-away keyring on the journey's bus) and a loopback cloud whose update
# endpoint offers the package of fixtures/mini-apps-journey, signed with a test
# key the host is configured to trust; the Control app's page has a button
# that opens that app as the user's app list would.
field=app.journey.field
if [ "$journey" = mini-apps ]; then
  built="$ostrel"
  host_with_home_logic "$(dirname "$built")/assets/app.ostrel.home/logic.js"
  cp "$(dirname "$0")/../../libs/orvane-ovapp/tests/data/page_bridge/page_bridge.js" "$work/field-bridge.js"
  python3 -u - "$work" "$(dirname "$0")/fixtures/mini-apps-journey" <<'PY' >"$work/cloud.log" 2>&1 &
import base64, hashlib, http.server, io, json, os, subprocess, sys, tarfile
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives import serialization
work, fixture = sys.argv[1], sys.argv[2]
# The package, a zstd-compressed tar: the fixture's manifest, its three pages
# made from one page, each going on to the next, and the page bridge.
raw = io.BytesIO()
def add(tar, name, data):
    entry = tarfile.TarInfo(name)
    entry.size = len(data)
    tar.addfile(entry, io.BytesIO(data))
with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
    add(tar, "ovapp.json", open(fixture + "/ovapp.json", "rb").read())
    template = open(fixture + "/page.html", encoding="utf-8").read()
    for page, following, label in [("index", "second", "On to the second page"), ("second", "third", "On to the third page"),
                                   ("third", "", "The last page")]:
        text = template.replace("@PAGE@", page).replace("@NEXT@", following).replace("@LABEL@", label)
        add(tar, f"pages/{page}/index.html", text.encode())
    add(tar, "bridge.js", open(work + "/field-bridge.js", "rb").read())
package = subprocess.run(["zstd", "-q", "-c"], input=raw.getvalue(), stdout=subprocess.PIPE, check=True).stdout
sha = hashlib.sha256(package).hexdigest()
key = Ed25519PrivateKey.generate()
b64 = lambda b: base64.urlsafe_b64encode(b).rstrip(b"=").decode()
public = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
manifest = json.dumps({"v": 1, "kind": "ovapp", "targetId": "app.journey.field", "channel": "release",
                       "platform": "any", "version": "1.0.0", "sha256": sha}, separators=(",", ":")).encode()
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def answer(self, status, body=b"", kind="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        with open(work + "/cloud-requests", "a") as out:
            out.write(self.path + "\n")
        port = self.server.server_address[1]
        if self.path == "/api/v2/ovapp/app.journey.field/update?channel=release":
            offer = {"version": "1.0.0", "sha256": sha, "packageSize": len(package),
                     "downloadUrl": f"http://127.0.0.1:{port}/pkg/field-1.0.0.tar.zst",
                     "authentication": {"signed": b64(manifest), "signatures": [b64(key.sign(manifest))]}}
            return self.answer(200, json.dumps({"updateInfo": offer}).encode())
        if self.path == "/pkg/field-1.0.0.tar.zst":
            return self.answer(200, package, "application/octet-stream")
        if "/update?" in self.path:
            return self.answer(200, b'{"updateInfo":null}')
        self.answer(404, b'{}')
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.answer(404, b'{}')
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
json.dump({"port": server.server_address[1], "key": b64(public)}, open(work + "/cloud.json.tmp", "w"))
os.rename(work + "/cloud.json.tmp", work + "/cloud.json")
server.serve_forever()
PY
  helpers+=("$!")
  for _ in $(seq 1 300); do [ -s "$work/cloud.json" ] && break; sleep 0.1; done
  [ -s "$work/cloud.json" ] || { echo "FAIL: the loopback cloud did not start: $(cat "$work/cloud.log")" >&2; exit 1; }
  cloud_host_config "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$work/cloud.json")"
  # The test key is a setting of this host, as a release's key would be.
  python3 - "$work/host/assets/app.json" "$work/cloud.json" <<'PY'
import json, sys
config = json.load(open(sys.argv[1], encoding="utf-8"))
config["updateTrustedPublicKeys"] = [json.load(open(sys.argv[2]))["key"]]
json.dump(config, open(sys.argv[1], "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
  unlock_keyring
  cp "$(dirname "$built")/ostrel-seed-identity" "$work/host/ostrel-seed-identity" 2>/dev/null &&
    "$work/host/ostrel-seed-identity" ostrel.e2e tenant-e2e prod >"$work/seed-out" 2>&1 ||
    { echo "FAIL: the identity was not seeded (is ostrel-seed-identity built?): $(cat "$work/seed-out" 2>&1)" >&2; exit 1; }
  # A row after the Control app page's own: the user's app, opened by a click.
  python3 - "$work/host/assets/app.ostrel.home/pages/index/index.html" "$field" <<'PY'
import sys
path, app = sys.argv[1], sys.argv[2]
row = """<div class="row"><span>Apps</span><button id="open-field">Field Notes</button></div>
  </section>
  <script>
    document.getElementById('open-field').addEventListener('click', function () {
      window.chrome.webview.postMessage(JSON.stringify({ v: 2, kind: 'req', id: 'open-field', cap: 'host',
        method: 'host.navigator.navigateToApp', params: { appId: '%s' } }));
    });
  </script>""" % app
text = open(path).read()
open(path, "w").write(text.replace("</section>", row, 1))
PY
fi
# cli <name> <arguments...>: stdout in $work/<name>, failure counted.
cli() {
  local name=$1
  shift
  timeout 120 "$ostrel" --cli "$@" >"$work/$name" 2>"$work/$name.err" || fail "--cli $* exited $?: $(cat "$work/$name.err")"
}
# wait_for <tenths> <command...>: polls until the command succeeds or the host
# started as "$pid" (if any) ends.
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq 1 "$tenths"); do
    "$@" && return 0
    [ -z "${pid:-}" ] || kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  "$@"
}
# The downloads store of the host's data directory, which the browser's tabs
# record into and its downloads page lists.
browser_store() { echo "$work/state/data/app_state/downloads.kvs"; }
logged() { grep -qF -- "$1" "$work/err"; }
# shot <name>: the host window as $shots/<name>.png.
shot() { cli "shot-$1" screenshot -o "$shots/$1.png"; }
# Reads the screenshots (8-bit RGB or RGBA PNG) without an imaging library:
# `png <name> pixel <x> <y>` prints "r g b", `png <name> dark <w> <h> <x> <y>`
# counts the area's pixels darker than mid grey, `png <name> hash <w> <h> <x> <y>`
# prints a digest of the area, `png <name> width` its width.
cat >"$work/png.py" <<'PY'
import hashlib, struct, sys, zlib
from itertools import accumulate, repeat
from operator import and_
data = open(sys.argv[1], "rb").read()
pos, idat = 8, b""
while pos < len(data):
    size, kind = struct.unpack(">I4s", data[pos:pos + 8])
    chunk = data[pos + 8:pos + 8 + size]
    if kind == b"IHDR":
        w, h, depth, color = struct.unpack(">IIBB", chunk[:10])
    elif kind == b"IDAT":
        idat += chunk
    pos += 12 + size
assert depth == 8 and color in (2, 6), (depth, color)
op, args = sys.argv[2], [int(v) for v in sys.argv[3:]]
if op == "width":
    print(w)
    sys.exit()
bpp = 3 if color == 2 else 4
stride = w * bpp
# Each row is read against the one above, so rows are undone down to the
# last one asked about; "up" and "sub" rows without a loop in Python, which
# at a full screen's size took seconds on a busy machine.
last = args[1] if op == "pixel" else args[3] + args[1] - 1
raw = zlib.decompress(idat)
low, high = int.from_bytes(b"\x7f" * stride, "big"), int.from_bytes(b"\x80" * stride, "big")
rows, prev = [], bytes(stride)
for y in range(last + 1):
    f, line = raw[y * (stride + 1)], raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)]
    if f == 1:
        undone = bytearray(stride)
        for c in range(bpp):
            undone[c::bpp] = bytes(map(and_, accumulate(line[c::bpp]), repeat(255)))
        line = bytes(undone)
    elif f == 2:
        a, b = int.from_bytes(line, "big"), int.from_bytes(prev, "big")
        line = (((a & low) + (b & low)) ^ ((a ^ b) & high)).to_bytes(stride, "big")
    elif f in (3, 4):
        line = bytearray(line)
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            else:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        line = bytes(line)
    rows.append(line)
    prev = line
px = lambda x, y: tuple(rows[y][x * bpp:x * bpp + 3])
if op == "pixel":
    print(*px(*args))
else:
    aw, ah, ax, ay = args
    area = [px(x, y) for y in range(ay, ay + ah) for x in range(ax, ax + aw)]
    if op == "dark":
        print(sum(1 for r, g, b in area if 0.299 * r + 0.587 * g + 0.114 * b < 128))
    else:
        print(hashlib.sha256(bytes(v for p in area for v in p)).hexdigest())
PY
png() { local name=$1; shift; python3 "$work/png.py" "$shots/$name.png" "$@"; }
# xtest_click <x> <y>: a left click at a point of the host window's content,
# through the X server's XTest extension as a user's pointer would.
# The main host window's place on the screen, found by the title the host gives
# it now (a window showing a browser tab takes the tab's title).
host_origin() {
  local title
  title=$(timeout 60 "$ostrel" --cli windows 2>/dev/null |
    awk 'NR > 1 && $3 == "yes" {for (i = 6; i <= NF; i++) printf "%s%s", $i, (i < NF ? " " : ""); exit}')
  xwininfo -name "${title:-Ostrel}" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x, y}'
}
xtest_click() {
  local left top
  read -r left top < <(host_origin)
  xtest_click_at "$((left + $1))" "$((top + $2))" || fail "XTest click at $1,$2 failed"
}
luminance() { awk '{print int(0.299 * $1 + 0.587 * $2 + 0.114 * $3)}'; }
# No Chromium process on this state root's profile is left.
no_chromium() { ! pgrep -f -- "--user-data-dir=$work/state" >/dev/null; }
# end_run: SIGTERM, exit 0, no Chromium left for this state root.
end_run() {
  stop_host "$work/err"
  wait_for 300 no_chromium ||
    fail "Chromium outlived the host: $(pgrep -af -- "--user-data-dir=$work/state" | cut -c1-160)"
  cp "$work/err" "$work/host-$((runs += 1)).log"
}
runs=0
# The host is started afresh on the same state root; the shell comes back.
second_start() {
  start_host "$shown" 900
  logged "$shown" || fail "the second start did not show the home page: $(tail -20 "$work/err")"
  logged 'shell state restored' || fail "the second start did not restore the shell state"
}
# settings <method> [<params>]: asks the browser's settings page, as its own
# script would, for host.<method>; the answer's JSON in $work/settings.
settings() {
  if [ ! -f "$work/settings-open-$runs" ]; then
    # Its load may outlast the open's own wait: the bridge's binding is what counts.
    timeout 60 "$ostrel" --cli browser open --tab settings orvane://settings >"$work/settings-open-$runs" 2>&1
    wait_for 900 bash -c "grep -q 'app.orvane.browser.*bridge bound\|bridge bound.*app.orvane.browser' '$work/err'" ||
      fail "the settings page's bridge was not bound: $(grep -i 'bridge\|InternalBrowser' "$work/err" | tail)"
  fi
  cli settings browser eval --tab settings --js \
    "window.__orvaneBridge.request('host.$1', ${2:-undefined}).then(r => JSON.stringify({ok: r}), e => JSON.stringify({error: e}))"
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1])))' "$work/settings" >"$work/settings.json" 2>/dev/null ||
    echo '{}' >"$work/settings.json"
}
keep_on_failure() {
  [ "$failures" -eq 0 ] && return
  [ -f "$work/err" ] && cp "$work/err" "$work/host-$((runs + 1)).log"
  local kept
  kept="${OSTREL_TEST_ARTIFACTS:-$PWD}/user-journey-$journey-$(date +%Y%m%d-%H%M%S)"
  mkdir -p "$kept" && cp -R "$shots" "$work"/host-*.log "$kept/" 2>/dev/null
  echo "the host's logs and the screenshots are kept in $kept" >&2
}

start_host "$shown" 900
logged "$shown" || { fail "the home page was not shown: $(tail -20 "$work/err")"; keep_on_failure; exit 1; }

case "$journey" in
first-start)
  cli doctor doctor --json
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["platform"] == "linux", d' "$work/doctor" ||
    fail "doctor: $(cat "$work/doctor")"
  cli windows windows --json
  python3 -c 'import json,sys; w=json.load(open(sys.argv[1])); w = w.get("windows", w) if isinstance(w, dict) else w
assert [x for x in w if x["title"] == "Ostrel" and x["visible"]], w' "$work/windows" || fail "no Ostrel window: $(cat "$work/windows")"
  # The tray item registered with the watcher under the host's process and answers with its title.
  item="org.kde.StatusNotifierItem-$pid-1"
  wait_for 100 grep -qF "RegisterStatusNotifierItem \"$item\"" "$work/watcher.log" ||
    fail "no tray item registered: $(cat "$work/watcher.log"; grep -i tray "$work/err")"
  bus_has "$item" || fail "the tray item's name $item is not on the bus"
  gdbus call --session --dest "$item" --object-path /StatusNotifierItem --method org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierItem Title 2>&1 | grep -qF "Ostrel" || fail "the tray item's title is not Ostrel"

  # The shell as drawn: a sidebar beside the page, a page bar with the page's
  # title in its middle, and the caption buttons at the top right.
  shot first
  width=$(png first width)
  [ "$(png first pixel 70 400 | luminance)" -lt "$(png first pixel 600 400 | luminance)" ] ||
    fail "no sidebar beside the page: $(png first pixel 70 400) against $(png first pixel 600 400)"
  [ "$(png first dark 120 16 $(((width + 148) / 2 - 60)) 44)" -gt 20 ] || fail "no title in the page bar"
  [ "$(png first dark 140 28 $((width - 140)) 2)" -gt 10 ] || fail "no caption buttons"

  # A click on "About" in the sidebar opens the home app's second page.
  cli about mouse click --x 80 --y 111
  wait_for 300 logged 'path=pages/about/index' || fail "the sidebar click did not open the About page: $(tail -20 "$work/err")"
  end_run
  second_start
  end_run
  ;;
browser)
  cli open browser open "$site/"
  tab=$(cat "$work/open")
  [[ "$tab" == tab-* ]] || fail "open printed: $tab"
  # Opening returns once the tab shows the URL; the document may still be parsing.
  cli loaded browser wait --tab "$tab" --loaded --timeout-ms 60000
  cli snapshot browser snapshot --tab "$tab"
  ref=$(grep -oE 'link "Next page" \[ref=e[0-9]+\]' "$work/snapshot" | grep -oE 'e[0-9]+')
  [ -n "$ref" ] || fail "the snapshot has no ref for the link: $(cat "$work/snapshot")"
  cli click browser click --tab "$tab" --ref "${ref:-e0}"
  cli next browser wait-url --tab "$tab" --url "$site/next" --timeout-ms 60000
  cli next-loaded browser wait --tab "$tab" --loaded --timeout-ms 60000
  cli snapshot2 browser snapshot --tab "$tab"
  grep -qF 'heading "Next"' "$work/snapshot2" || fail "the link was not followed: $(cat "$work/snapshot2")"
  cli download browser click --tab "$tab" --css 'a[href="/report.bin"]'
  saved="$downloads/report.bin"
  completed() {
    local store
    store=$(browser_store)
    cmp -s "$work/served.bin" "$saved" 2>/dev/null && [ -n "$store" ] && grep -qaF '"status":"completed"' "$store"
  }
  wait_for 600 completed || fail "the download did not complete: $(ls -la "$downloads" 2>&1; grep -i download "$work/err" | tail)"
  store=$(browser_store)
  grep -qaF "$saved" "${store:-/dev/null}" || fail "the download's record does not name $saved"
  end_run
  # The history lists both pages, also after a restart.
  second_start
  settings history.list
  python3 - "$work/settings.json" "$site" <<'PY' || fail "the history: $(cat "$work/settings.json")"
import json, sys
urls = [e["url"] for e in json.load(open(sys.argv[1]))["ok"]["entries"]]
assert sys.argv[2] + "/" in urls and sys.argv[2] + "/next" in urls, urls
PY
  end_run
  ;;
preferences)
  shot before
  sidebar_before=$(png before pixel 70 400 | luminance)
  tabs_before=$(png before hash 100 60 20 70)
  # The Control app's buttons: Dark clicked as the user would, then 中文 through
  # the control channel's mouse, which reaches the page as well.
  # A page just shown may not take the pointer yet on a busy machine: each
  # button is clicked again until the page reports it (a second click changes nothing).
  dark_once() { xtest_click 556 206 && wait_for 50 logged 'home: appearance set to dark'; }
  wait_for 6 dark_once || fail "the Dark button: $(grep 'home:' "$work/err")"
  zh_once() { cli lang mouse click --x 556 --y 246 && wait_for 50 logged 'home: page texts in zh'; }
  wait_for 6 zh_once || fail "the 中文 button: $(grep 'home:' "$work/err")"
  dark_chrome() { shot after && [ "$(png after pixel 70 400 | luminance)" -lt 100 ]; }
  wait_for 100 dark_chrome || fail "the chrome stayed light: sidebar $(png after pixel 70 400), before $sidebar_before"
  [ "$(png after hash 100 60 20 70)" != "$tabs_before" ] || fail "the sidebar's tab titles did not change with the language"
  # A page opened now sees the dark scheme.
  cli open browser open "$site/"
  cli open-loaded browser wait --tab "$(cat "$work/open")" --loaded --timeout-ms 60000
  cli scheme browser eval --tab "$(cat "$work/open")" --js "matchMedia('(prefers-color-scheme: dark)').matches"
  grep -qx 'true' "$work/scheme" || fail "a new page does not match prefers-color-scheme: dark: $(cat "$work/scheme")"
  end_run
  # Both preferences hold across the restart.
  second_start
  wait_for 100 logged 'home: page texts in zh' || fail "the language did not hold across the restart"
  dark_again() { shot restarted && [ "$(png restarted pixel 70 400 | luminance)" -lt 100 ]; }
  wait_for 100 dark_again || fail "the dark chrome did not hold across the restart: $(png restarted pixel 70 400)"
  end_run
  ;;
host-killed)
  cli open browser open "$site/next"
  cli open-loaded browser wait --tab "$(cat "$work/open")" --loaded --timeout-ms 60000
  cli slow browser click --tab "$(cat "$work/open")" --css 'a[href="/slow.bin"]'
  wait_for 600 grep -qx 'half sent' "$work/requests" || fail "the slow download did not start"
  # Killed once a checkpoint has kept some bytes: how many depends on when the
  # last one was saved, at most what the server sent.
  in_progress() {
    grep -qaF '"status":"downloading"' "$(browser_store)" 2>/dev/null &&
      grep -qaE '"downloadedBytes":[1-9]' "$(browser_store)" 2>/dev/null
  }
  wait_for 300 in_progress || fail "no download in progress with kept bytes on record: $(cat "$(browser_store)")"
  kill -9 "$pid"
  wait "$pid" 2>/dev/null
  pid=
  wait_for 300 no_chromium ||
    fail "Chromium outlived the killed host: $(pgrep -af -- "--user-data-dir=$work/state" | cut -c1-160)"
  cp "$work/err" "$work/host-$((runs += 1)).log"
  second_start
  # The browser's downloads list has it cut off, its bytes so far kept to go on from.
  settings downloads.list
  python3 - "$work/settings.json" "$site/slow.bin" <<'PY' || fail "the downloads after the kill: $(cat "$work/settings.json"; find "$work/state" -name downloads.kvs)"
import json, sys
records = [d for d in json.load(open(sys.argv[1]))["ok"]["downloads"] if d["url"] == sys.argv[2]]
assert len(records) == 1, records
d = records[0]
assert d["status"] == "failed" and d["error"] == "Download interrupted" and 0 < d["downloadedBytes"] <= 131072, d
open(sys.argv[1] + ".task", "w").write(d["taskId"])
PY
  # Retried from the list, it goes on from those bytes and completes.
  settings downloads.retry "{taskId: '$(cat "$work/settings.json.task" 2>/dev/null)'}"
  grep -qF '"ok"' "$work/settings.json" || fail "the retry: $(cat "$work/settings.json")"
  resumed() { cmp -s "$work/served.bin" "$downloads/slow.bin" && grep -qaF '"status":"completed"' "$(browser_store)"; }
  wait_for 600 resumed || fail "the retried download did not complete: $(ls -la "$downloads"; cat "$work/requests")"
  grep -q '^range ' "$work/requests" || fail "the retry did not go on from the kept bytes: $(cat "$work/requests")"
  end_run
  ;;
renderer-killed)
  # kill -9 of the renderers on this profile while the home page is the one shown:
  # the page's app is restarted in place and its page shown again; the host stays up.
  renderers=()
  for r in $(pgrep -f -- '--type=renderer'); do
    grep -qaF -- "--user-data-dir=$work/state" "/proc/$r/cmdline" 2>/dev/null && renderers+=("$r")
  done
  [ "${#renderers[@]}" -gt 0 ] || fail "no renderer of the host's Chromium found"
  before=$(grep -c "$shown" "$work/err")
  kill -9 "${renderers[@]}" 2>/dev/null
  wait_for 300 logged 'Page renderer terminated; scheduling recovery' || fail "the host did not see the renderer go"
  shown_again() { [ "$(grep -c "$shown" "$work/err")" -gt "$before" ]; }
  wait_for 600 shown_again || fail "the page did not come back: $(tail -20 "$work/err")"
  recovered() { shot recovered && [ "$(png recovered dark 120 16 $((($(png recovered width) + 148) / 2 - 60)) 44)" -gt 20 ]; }
  wait_for 100 recovered || fail "the page bar is not drawn after the recovery"
  cli doctor doctor
  end_run
  second_start
  end_run
  ;;
disk-full)
  settings bookmarks.add "{url: '$site/kept', title: 'Kept'}"
  python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); assert a["ok"]["created"] is True, a' "$work/settings.json" ||
    fail "the first bookmark: $(cat "$work/settings")"
  store=$(find "$ORVANE_STATE_ROOT" -name browser-bookmarks.json | head -1)
  [ -n "$store" ] && cp "$store" "$work/bookmarks-before" || fail "no bookmarks file under the state root"
  # The state root's file system is filled to its last block.
  dd if=/dev/zero of="$ORVANE_STATE_ROOT/filler" bs=1M 2>/dev/null
  dd if=/dev/zero of="$ORVANE_STATE_ROOT/filler-tail" bs=4k 2>/dev/null
  [ "$(df --output=avail "$ORVANE_STATE_ROOT" | tail -1 | tr -d ' ')" -eq 0 ] || fail "the state file system is not full: $(df "$ORVANE_STATE_ROOT")"
  settings bookmarks.add "{url: '$site/lost', title: 'Lost'}"
  python3 - "$work/settings.json" <<'PY' || fail "the write on a full disk: $(cat "$work/settings")"
import json, sys
a = json.load(open(sys.argv[1]))
assert "ok" not in a and "No space left on device" in json.dumps(a["error"]), a
PY
  cmp -s "$work/bookmarks-before" "${store:-/dev/null}" || fail "the bookmarks file changed: $(cat "${store:-/dev/null}")"
  settings bookmarks.list
  grep -qF "$site/kept" "$work/settings.json" && ! grep -qF "$site/lost" "$work/settings.json" ||
    fail "the bookmarks after the failed write: $(cat "$work/settings")"
  rm -f "$ORVANE_STATE_ROOT/filler" "$ORVANE_STATE_ROOT/filler-tail"
  end_run
  # The old state is what the next start reads.
  second_start
  settings bookmarks.list
  grep -qF "$site/kept" "$work/settings.json" && ! grep -qF "$site/lost" "$work/settings.json" ||
    fail "the bookmarks after a restart: $(cat "$work/settings")"
  end_run
  ;;
mini-apps)
  # The user's app from the Control app's page: it is not installed, so the
  # host asks the cloud, checks the signed offer and installs the package.
  field_shows() { logged "host window shows the page of $field:pages/$1/index"; }
  # The home page's first frame may come before it takes the pointer: the click
  # is made again until the host asks the cloud for the app (it goes on once).
  asked() { grep -qsF "/api/v2/ovapp/$field/update" "$work/cloud-requests"; }
  # The added row is the page's fourth, below the Apps row of the sample's own.
  open_field() { xtest_click 348 326 && wait_for 100 asked; }
  wait_for 5 open_field
  wait_for 600 field_shows index ||
    { fail "the app did not open: $(grep -i 'field\|install\|offer\|update' "$work/err" | tail; cat "$work/cloud-requests")"
      keep_on_failure; exit 1; }
  grep -qxF "/api/v2/ovapp/$field/update?channel=release" "$work/cloud-requests" &&
    grep -qxF '/pkg/field-1.0.0.tar.zst' "$work/cloud-requests" || fail "the store was not asked: $(cat "$work/cloud-requests")"
  logged "Recorded downloaded update: appid=$field, release_type=release, version=1.0.0" ||
    fail "the package was not recorded: $(grep -i 'update\|install' "$work/err" | tail)"
  installed=$(grep -l "\"$field\"" "$work"/state/data/orvane/ovapps/*/ovapp.json 2>/dev/null | head -1)
  [ -n "$installed" ] && cmp -s "$installed" "$(dirname "$0")/fixtures/mini-apps-journey/ovapp.json" ||
    fail "the package is not installed in the store: $(ls "$work"/state/data/orvane/ovapps)"
  # Two pages on through the pages' own buttons, then back with the page bar's
  # back button. A page just shown may not take the pointer yet on a busy
  # machine: the click is made again until the page reports one (it goes on once).
  # The host logs a page as shown before its script has run, and a click
  # before that reaches no handler: on a loaded machine that is seconds, so
  # each page is clicked once it says it has loaded.
  click_page() { xtest_click 700 500 && wait_for 20 logged "field: $1 clicked"; }
  go_on() {
    wait_for 600 logged "field: $1 loaded" || { fail "the $1 page never said it loaded: $(grep 'field' "$work/err")"; return; }
    wait_for 10 click_page "$1" || { fail "the $1 page took no click: $(grep 'field' "$work/err")"; return; }
    wait_for 300 field_shows "$2" || fail "the $1 page's click did not show the $2 page: $(grep 'field' "$work/err")"
  }
  go_on index second
  go_on second third
  shot third
  back_once() { xtest_click 167 51 && wait_for 20 logged "[Native:$field] Navigation button 'back' clicked"; }
  wait_for 10 back_once || fail "the back button took no click: $(grep "$field" "$work/err" | tail -5)"
  back_on_second() { logged "Disposed page instance" && logged "Peek $field:pages/second/index"; }
  wait_for 300 back_on_second || fail "the back button did not leave the third page: $(grep "$field" "$work/err" | tail -5)"
  # Pinned from the app's row in the sidebar: a right click, then "Pin to Sidebar"
  # (the third row of the menu drawn at the pointer).
  # The menu's window is listed before it is mapped; a click before that lands
  # on the sidebar and closes it, so the choice waits for it to be viewable and
  # is made again (at most three times) while nothing is pinned.
  read -r left top < <(host_origin)
  pins="$work/state/data/app_state/shell-pins-v1.json"
  pinned() { grep -qsF "\"$field\"" "$pins"; }
  # The app's row is the selected one below Home's.
  row=90
  menu_shown() {
    local id
    id=$(xwininfo -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) (has no name): ([^)]*)  [0-9]*x[0-9]*+$((left + 73))+$((top + row)) .*/\1/p" | head -1)
    [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable'
  }
  pin_once() {
    wait_for 300 selected_app_row || { fail "no app row below Home's is selected: $(screen_pixel $((left + 130)) $((top + 50))) at Home's"; return 0; }
    xtest_click_at $((left + 73)) $((top + row)) 3
    wait_for 300 menu_shown || { fail "no menu at the pointer: $(xwininfo -root -tree | grep -v '1x1')"; return 0; }
    xtest_click_at $((left + 73 + 60)) $((top + row + 55))
    wait_for 100 pinned
  }
  for _ in 1 2 3; do pinned || pin_once; done
  pinned || fail "the app was not pinned: $(cat "$pins" 2>&1)"
  end_run
  # After a restart the pin is back at the top of the sidebar, and a click on
  # it opens the app from the store's copy: the package is not fetched again.
  : >"$work/cloud-requests"
  second_start
  logged 'shell state restored with 1 Pin(s)' || fail "the pin was not restored: $(grep 'shell state' "$work/err")"
  shot restarted
  # Clicked again while it shows nothing: the sidebar may not be drawn yet on a busy machine.
  open_pin() { xtest_click 24 50 && wait_for 50 field_shows index; }
  wait_for 6 open_pin || fail "the pin did not open the app at its first page: $(grep "$field" "$work/err" | tail -5)"
  shot pin-opened
  grep -q '^/pkg/' "$work/cloud-requests" && fail "the installed package was fetched again: $(cat "$work/cloud-requests")"
  end_run
  ;;
agent)
  # The agent joined through `--cli agent-mcp` and read the catalogue.
  wait_for 300 grep -qF 'tools 51 True True' "$work/agent.log" ||
    { fail "the agent did not read the tool catalogue: $(cat "$work/agent.log"; grep 'agent-journey\|agent-mcp' "$work/err")"
      keep_on_failure; exit 1; }
  grep -qxF 'initialized ostrel' "$work/agent.log" || fail "the MCP handshake: $(cat "$work/agent.log")"
  # Where the agent app's page sits in the window: one click on an empty spot of
  # it, which the page reports. Clicked on every try: on a busy machine the first
  # may come before the page listens.
  on_agent_page() { xtest_click 400 500 && wait_for 20 logged 'agent page: click at'; }
  wait_for 30 on_agent_page || fail "the agent app's page is not shown: $(grep 'agent page\|shows the page' "$work/err" | tail -5)"
  read -r page_x page_y < <(sed -n 's/.*agent page: click at \([0-9]*\) \([0-9]*\)$/\1 \2/p' "$work/err" | tail -1)
  left=$((400 - ${page_x:-0})) top=$((500 - ${page_y:-0}))
  # consent <n> allow|deny: the n-th question drawn on the page is answered as the user would.
  consent() {
    wait_for 300 bash -c "[ \$(grep -c 'agent page: consent drawn' '$work/err') -ge $1 ]" ||
      { fail "consent question $1 was not drawn: $(grep 'agent-journey\|agent page' "$work/err")"; return; }
    local x y
    read -r x y < <(grep 'agent page: consent drawn' "$work/err" | sed -n "$1s/.*$2 at \([0-9]*\) \([0-9]*\).*/\1 \2/p")
    shot "consent-$1"
    xtest_click $((left + x)) $((top + y))
  }
  echo "$site/counter" >"$work/agent-go"
  # The agent opens its page: asked first, then shown beside the app's page, in
  # the side panel; the app's page stays where it was.
  consent 1 allow
  wait_for 300 grep -q '^opened ' "$work/agent.log" || fail "the agent's page was not opened: $(cat "$work/agent.log")"
  read -r _ tab region _ covers < <(grep '^opened ' "$work/agent.log")
  [ "$region" = aside ] && [ "$covers" = False ] || fail "the agent's page is not beside its app: $(grep '^opened \|^call 1' "$work/agent.log")"
  [[ "$tab" == tab-* ]] || fail "the agent's page has no tab: $(cat "$work/agent.log")"
  cli open-loaded browser wait --tab "$tab" --loaded --timeout-ms 60000
  count() { cli count browser eval --tab "$tab" --js "document.getElementById('count').textContent + '|' + document.getElementById('name').value"; cat "$work/count"; }
  # Granted once: the click is made, and the same action later is not asked
  # again. The question is drawn on the app's page and answered there with the
  # pointer, beside the agent's page: under a tab it would never be answered.
  consent 2 allow
  wait_for 300 grep -q '^call 3 ' "$work/agent.log" || fail "the agent's clicks: $(cat "$work/agent.log")"
  grep -qx 'call 2 done: .*' "$work/agent.log" && grep -qx 'call 3 done: .*' "$work/agent.log" ||
    fail "the approved clicks: $(cat "$work/agent.log")"
  [ "$(count)" = '"2|"' ] || fail "two approved clicks, the page shows $(cat "$work/count")"
  [ "$(grep -c 'agent-journey: asking Use the Ostrel browser: Click Add one' "$work/err")" -eq 1 ] ||
    fail "the remembered consent was asked again: $(grep 'agent-journey' "$work/err")"
  # Refused: the fill is not made and the page is as it was.
  cli before browser snapshot --tab "$tab"
  consent 3 deny
  wait_for 300 grep -q '^done' "$work/agent.log" || fail "the agent did not finish: $(cat "$work/agent.log")"
  grep -qxF 'call 4 refused: The user refused this action.' "$work/agent.log" || fail "the refused fill: $(cat "$work/agent.log")"
  grep -qxF 'done, server exit 0' "$work/agent.log" || fail "the MCP server command: $(cat "$work/agent.log")"
  [ "$(count)" = '"2|"' ] || fail "after the refusal the page shows $(cat "$work/count")"
  cli after browser snapshot --tab "$tab"
  cmp -s "$work/before" "$work/after" || fail "the refusal changed the page: $(diff "$work/before" "$work/after")"
  logged 'agent-journey: refused browser.fill' || fail "the refusal: $(grep 'agent-journey' "$work/err")"
  end_run
  second_start
  end_run
  ;;
*)
  echo "unknown journey $journey" >&2
  exit 2
  ;;
esac

keep_on_failure
[ "$failures" -eq 0 ] || exit 1
echo "journey $journey passed in $((SECONDS - started)) s"
