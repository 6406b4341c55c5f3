#!/usr/bin/env bash
# The control server of the GUI run on a display of its own (Xvfb): the
# endpoint file names the socket exactly, the socket is 0600 in a 0700 folder,
# a client gets one answer per request line (CR LF and blank lines as the
# framing says), bytes that are not UTF-8 close only their own connection, the
# gate admits what the product declares, the app. methods see the host
# window, and the session's drawn indicator ends it with its Stop.
# Usage: control_server_gui_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"

start_xvfb

start_host 'host window shows the page of app.ostrel.home:' 900
endpoint="$work/state/data/orvane/control/endpoint"
[ -s "$endpoint" ] || { fail "no endpoint file: $(tail -20 "$work/err")"; exit 1; }
socket_dir="$XDG_RUNTIME_DIR/ostrel"
socket="$socket_dir/$(sed 's/.*\\//' "$endpoint")"
[ "$(stat -c %a "$socket_dir")" = 700 ] || fail "socket folder mode $(stat -c %a "$socket_dir")"
[ -S "$socket" ] && [ "$(stat -c %a "$socket")" = 600 ] || fail "socket $socket missing or not 0600"

python3 - "$endpoint" "$socket" <<'PY' || failures=$((failures + 1))
import base64, json, re, socket, sys, time

failed = []
def check(what, got, want):
    if got != want:
        failed.append(f"{what}: got {got!r}, want {want!r}")

# The whole file is the pipe name: no line end, nothing else.
name = open(sys.argv[1], "rb").read()
check("endpoint file", bool(re.fullmatch(rb"\\\\\.\\pipe\\orvane-control-[0-9a-f]{16}-0", name)), True)

def connect():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sys.argv[2])
    return s, s.makefile("rb")

def request(id, method, params=None):
    r = {"type": "request", "id": id, "method": method}
    if params is not None:
        r["params"] = params
    return json.dumps(r).encode()

# Two requests in one write, one ending in CR LF, blank lines between: two
# answers, in order; then one more on the same connection.
a, a_lines = connect()
a.sendall(request("1", "echo", "one") + b"\r\n" + b"   \n\n" + request("2", "echo", [2]) + b"\n")
check("first answer", a_lines.readline(), b'{"type":"response","id":"1","result":"one"}\n')
check("second answer", a_lines.readline(), b'{"type":"response","id":"2","result":[2]}\n')
a.sendall(b"not json\n")
check("bad line", json.loads(a_lines.readline())["error"]["code"], "bad_request")

# Invalid UTF-8 ends that connection unanswered; the others go on.
b, b_lines = connect()
b.sendall(b"\xff\xfe\n")
check("invalid UTF-8 answer", b_lines.readline(), b"")
a.sendall(request("3", "echo", "still") + b"\n")
check("other connection after invalid UTF-8", a_lines.readline(), b'{"type":"response","id":"3","result":"still"}\n')

def call(method, params=None):
    a.sendall(request("x", method, params) + b"\n")
    return json.loads(a_lines.readline())

doctor = call("app.doctor")["result"]
check("doctor keys", list(doctor), ["target", "platform", "capabilities", "coordinate_spaces", "declared"])
check("doctor platform", doctor["platform"], "linux")
check("declared", doctor["declared"][:2], ["appUse", "browserUse"])

windows = call("app.windows")["result"]
main = [w for w in windows if w["title"] == "Ostrel" and w["visible"]]
check("the host window is listed", len(main), 1)
if main:
    shot = call("app.screenshot", {"window_id": main[0]["id"]})["result"]
    check("screenshot keys", len(shot), 14)
    png = base64.b64decode(shot["image"]["data"])
    check("screenshot is a PNG", png[:8], b"\x89PNG\r\n\x1a\n")
    check("scale_x", shot["scale_x"], shot["width"] / shot["content_width"])
    check("mouse", call("app.mouse", {"window_id": main[0]["id"], "action": {"kind": "move", "x": 5, "y": 5}})["result"],
          {"window_id": main[0]["id"], "action": "move"})
check("unknown key", call("app.keyboard", {"action": {"kind": "press", "key": "f5"}})["error"],
      {"code": "request_failed", "message": "Platform error: unknown key 'f5'"})
check("app.focus is not exposed", call("app.focus")["error"],
      {"code": "not_declared", "message": "app.focus is not exposed by product control"})
check("desktop is not declared", call("desktop.click")["error"],
      {"code": "not_declared", "message": "computerUse is not declared by this product"})

# The session's indicator is drawn: a capsule titled "AI assistant"; a click
# on its "Stop", at its right end, ends the session and switches the server off.
# It is drawn on a thread of its own once the session opened: wait for it.
capsule = []
for _ in range(300):
    capsule = [w for w in call("app.windows")["result"] if w["title"] == "AI assistant" and w["visible"]]
    if capsule:
        break
    time.sleep(0.1)
check("the indicator's capsule is listed", len(capsule), 1)
if capsule:
    a.sendall(request("stop", "app.mouse", {"window_id": capsule[0]["id"], "action": {
        "kind": "click", "x": capsule[0]["width"] - 20, "y": capsule[0]["height"] / 2}}) + b"\n")

for f in failed:
    print("FAIL:", f, file=sys.stderr)
sys.exit(1 if failed else 0)
PY

for _ in $(seq 1 300); do grep -q 'control session indicator shown' "$work/err" && break; sleep 0.1; done
grep -q 'control session indicator shown' "$work/err" || fail "no indicator for the control session"
for _ in $(seq 1 100); do grep -q 'control session indicator closed' "$work/err" && break; sleep 0.1; done
grep -q 'control session indicator closed' "$work/err" || fail "Stop in the indicator did not end the session: $(tail -20 "$work/err")"
stop_host "$work/err"
[ ! -e "$endpoint" ] || fail "the endpoint file outlived the host"
[ ! -e "$socket" ] || fail "the socket outlived the host"

[ "$failures" -eq 0 ] || exit 1
echo "all control server GUI checks passed"
