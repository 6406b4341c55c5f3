#!/usr/bin/env bash
# Follows the README's chapter "Writing a mini-app" from a clean state: writes
# the chapter's three files, starts a copy of the host without app.json and
# ui.json on them with ORVANE_OVAPP_PATH, and sees the page (a screenshot of
# the display, kept in the build folder), its state from setData, the toast
# from onReady and the stored visit count, which the second start reads back;
# then the developer errors: a refused fetch, a bad manifest, a logic syntax
# error and app.json and ui.json naming two home apps.
# Usage: writing_a_mini_app_end_to_end_test.sh <path to the built ostrel, with assets/ beside it> <README.md>
set -uo pipefail

readme=$(realpath "$2")
source "$(dirname "$0")/isolated_env.sh" "$1"
built="$(dirname "$ostrel")"
start_xvfb
shots="$(dirname "$ostrel")/writing-a-mini-app-shots"
rm -rf "$shots" && mkdir -p "$shots"

# Each file is the indented block under its name's line in the chapter.
python3 - "$readme" "$work/hello" <<'PY' || fail "the chapter's files could not be read"
import os, sys
readme, root = sys.argv[1], sys.argv[2]
lines = open(readme, encoding="utf-8").read().split("\n")
start = lines.index("## Writing a mini-app")
wanted = ["hello/ovapp.json", "hello/logic.js", "hello/pages/index/index.html"]
for name in wanted:
    at = lines.index("`" + name + "`", start) + 1
    block = []
    while at < len(lines) and (lines[at] == "" or lines[at].startswith("    ")):
        block.append(lines[at][4:])
        at += 1
    text = "\n".join(block).strip("\n") + "\n"
    path = os.path.join(root, name[len("hello/"):])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "w", encoding="utf-8").write(text)
PY

# The chapter's loopback server, on a port of its own: the logic asks it instead of 8766.
mkdir -p "$work/api/api" && echo 'Hello from the server' >"$work/api/api/hello"
coproc SITE {
  exec python3 -u -c '
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.HTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()' "$work/api" 2>/dev/null
}
site_port
# site_port's trap ends the server; this one ends the display too.
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "$site_pid" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
sed -i "s|http://127.0.0.1:8766/|http://127.0.0.1:$port/|" "$work/hello/logic.js"
grep -qF "127.0.0.1:$port/api/hello" "$work/hello/logic.js" || fail "the chapter's logic fetches from no loopback server"

# The chapter's host: a copy without the sample's app.json and ui.json.
host_opening_app "$work/hello"

# The whole display as a PNG, read from the X server, and beside it the
# number of colours it holds. `screenshot <file>`
screenshot() {
  python3 - "$1" <<'PY'
import ctypes, struct, sys, zlib
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = x11.XGetImage.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = x11.XGetPixel.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 2 + [ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
display = x11.XOpenDisplay(None)
assert display
width, height = 1280, 800
image = x11.XGetImage(display, x11.XDefaultRootWindow(display), 0, 0, width, height, 0xFFFFFFFF, 2)
assert image
rows, seen = [], set()
for y in range(height):
    row = bytearray(b"\0")
    for x in range(width):
        p = x11.XGetPixel(image, x, y)
        seen.add(p)
        row += bytes((p >> 16 & 255, p >> 8 & 255, p & 255))
    rows.append(bytes(row))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
open(sys.argv[1] + ".colours", "w").write(str(len(seen)))
PY
}

run() {
  start_host "hello: shows Hello, visit $1\|hello: storage failed" 1200
  wait_for_log 'hello: toast' 300
  wait_for_log 'hello: fetch' 300
  wait_for_log 'host window shows the page of dev.hello' 300
  screenshot "$shots/visit-$1.png" || fail "no screenshot of visit $1"
  stop_host "$work/err"
  cp "$work/err" "$shots/host-$1.log"
  grep -qF 'Installed explicit ovapp dev config: appid=dev.hello, version=0.1.0' "$work/err" ||
    fail "run $1: the app was not installed: $(tail -20 "$work/err")"
  grep -qF 'hello: launched' "$work/err" || fail "run $1: onLaunch: $(grep 'hello:' "$work/err")"
  grep -qF "hello: shows Hello, visit $1" "$work/err" || fail "run $1: the page's state: $(grep 'hello:' "$work/err")"
  grep -qF 'hello: toast shown' "$work/err" || fail "run $1: the toast: $(grep 'hello:' "$work/err")"
  grep -qF 'hello: fetched Hello from the server' "$work/err" || fail "run $1: the fetch: $(grep 'hello:' "$work/err")"
}
run 1
run 2
# The page was drawn: the screen holds more than a few colours.
colours=$(cat "$shots/visit-2.png.colours" 2>/dev/null)
[ "${colours:-0}" -gt 8 ] || fail "the screenshot shows no page (${colours:-no} colours): $shots/visit-2.png"

# The host as built, with the sample's app.json and ui.json: Home lists the
# development app under Apps, and a click opens it.
rm -rf "$work/standard" && mkdir -p "$work/standard"
cp "$built/ostrel" "$built/ostrel-host" "$work/standard/"
cp -R "$built/assets" "$work/standard/assets"
probe_page "$work/standard/assets/app.ostrel.home/pages/index/index.html" \
  "$(home_app_probe hello dev.hello)"
hello_host="$ostrel"
ostrel="$work/standard/ostrel"
start_host 'page-probe: hello at' 1200
find_page_offset && click_probe hello
wait_for_log 'hello: shows Hello, visit' 300
stop_host "$work/err"
ostrel="$hello_host"
grep -qF '[OVView:app.ostrel.home:pages/index/index] page-probe: hello at' "$work/err" ||
  fail "Home does not list the development app: $(grep 'home: apps\|page-probe' "$work/err" | tail -3)"
grep -qF 'home: opened dev.hello as main' "$work/err" || fail "Home did not open the development app: $(grep 'home' "$work/err" | tail -3)"
grep -qF '[OVLogic:dev.hello] hello: launched' "$work/err" && grep -qF 'hello: shows Hello, visit' "$work/err" ||
  fail "the development app opened from Home: $(grep 'hello:' "$work/err" | tail -3)"

# Outside a development run the loopback server is refused, and the log says why.
ORVANE_DEV_WS_URL= start_host 'hello: fetch' 1200
stop_host "$work/err"
grep -qF "hello: fetch failed: Permission denied {\"bizCode\":3000,\"detail\":\"domain '127.0.0.1' is not allowed by ovapp security policy\"}" "$work/err" ||
  fail "the refused fetch: $(grep 'hello: fetch' "$work/err")"
grep -qF "network access to '127.0.0.1' refused: loopback and private addresses are reached only in a development run (ORVANE_DEV_WS_URL set)" "$work/err" ||
  fail "the refused fetch's hint: $(grep 'network access' "$work/err")"

# A stray comma in the manifest ends the start with the manifest's own
# message, file, line and column, and exit code 1.
sed -i 's/"version": "0.1.0",/"version": "0.1.0",,/' "$work/hello/ovapp.json"
"$ostrel" >"$work/out" 2>"$work/err"
rc=$?
expected="Error: Runtime(Internal(\"the development app cannot be used: ORVANE_OVAPP_PATH=$work/hello: invalid $work/hello/ovapp.json: key must be a string at line 4 column 22\"))"
[ "$rc" -eq 1 ] && grep -qxF "$expected" "$work/err" || fail "a bad manifest: exit $rc: $(tail -5 "$work/err")"
grep -q 'Asset not found\|asset directory' "$work/err" && fail "a bad manifest went on to the assets: $(tail -5 "$work/err")"
sed -i 's/"version": "0.1.0",,/"version": "0.1.0",/' "$work/hello/ovapp.json"

# A syntax error in the logic: the window shows a page naming the file, the
# line and the error (the red bar of its report is on the screen), and the
# log says the same.
cp "$work/hello/logic.js" "$work/logic.js.good"
echo 'let broken = (1, );' >>"$work/hello/logic.js"
line=$(wc -l <"$work/hello/logic.js")
start_host 'host window shows the page of dev.hello' 1200
# The report's red bar, once the page is drawn: the log says the page is shown
# before a loaded machine has put it on the screen.
red_bar_shown() {
  python3 - "$1" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
width, height = struct.unpack(">II", data[16:24])
raw, at = b"", 8
while at < len(data):
    size, kind = struct.unpack(">I4s", data[at:at + 8])
    if kind == b"IDAT":
        raw += data[at + 8:at + 8 + size]
    at += 12 + size
rows = zlib.decompress(raw)
stride = 1 + width * 3
red = sum(1 for y in range(height) for x in range(width)
          if (lambda p: p[0] > 190 and p[1] < 80 and p[2] < 70)(rows[y * stride + 1 + x * 3:y * stride + 4 + x * 3]))
sys.exit(0 if red > 40 else 1)
PY
}
shown=""
for _ in $(seq 1 40); do
  screenshot "$shots/logic-error.png" && red_bar_shown "$shots/logic-error.png" && { shown=1; break; }
  sleep 0.5
done
stop_host "$work/err"
cp "$work/err" "$shots/host-logic-error.log"
grep -qF "eval logic JS failed: logic.js:$line: SyntaxError: unexpected token in expression: ')'" "$work/err" ||
  fail "the logic error's report: $(grep 'eval logic' "$work/err" || tail -5 "$work/err")"
grep -qF 'host window shows the page of dev.hello:pages/index/index' "$work/err" ||
  fail "no page for the logic error: $(tail -5 "$work/err")"
[ -n "$shown" ] || fail "the logic error's page is not on the screen: $shots/logic-error.png"
cp "$work/logic.js.good" "$work/hello/logic.js"

# The sample's home app renamed in app.json (and its folder and manifest) but
# not in ui.json: the start ends naming both files and the key that differs.
rm -rf "$work/renamed" && mkdir -p "$work/renamed"
cp "$built/ostrel" "$built/ostrel-host" "$work/renamed/"
cp -R "$built/assets" "$work/renamed/assets"
mv "$work/renamed/assets/app.ostrel.home" "$work/renamed/assets/app.ostrel.mine"
sed -i 's/"app\.ostrel\.home"/"app.ostrel.mine"/' "$work/renamed/assets/app.json" "$work/renamed/assets/app.ostrel.mine/ovapp.json"
ORVANE_OVAPP_PATH= timeout 120 "$work/renamed/ostrel" >"$work/out" 2>"$work/err"
rc=$?
expected="Error: OpenOvApp(\"ui.json surface 'home' shows content.appId 'app.ostrel.home', but app.json homeAppId is 'app.ostrel.mine' and 'app.ostrel.home' is not running (ovapp 'app.ostrel.home' is not running); name the same app in both files\")"
[ "$rc" -eq 1 ] && grep -qxF "$expected" "$work/err" || fail "app.json and ui.json naming two home apps: exit $rc: $(tail -3 "$work/err")"

[ "$failures" -eq 0 ] || exit 1
echo "writing a mini-app checks passed"
