#!/usr/bin/env bash
# The runner and mini-app methods against the headless host, over its control
# socket: the gate refuses them with its own texts, the router never runs them
# (the page stack stays put) and the connection goes on serving.
# Usage: runner_control_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
unset DISPLAY WAYLAND_DISPLAY  # headless

# The control socket is published during the bootstrap, before the home page shows.
start_host 'home: onShow' 900
endpoint="$work/state/data/orvane/control/endpoint"
[ -s "$endpoint" ] || { fail "no home page or no endpoint file: $(tail -20 "$work/err")"; exit 1; }
socket="$XDG_RUNTIME_DIR/ostrel/$(sed 's/.*\\//' "$endpoint")"

# One request line out, one response line back, as the command line speaks it.
python3 - "$socket" "$work/err" <<'EOF' || failures=$((failures + 1))
import json, socket, sys

sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
sock.connect(sys.argv[1])
stream = sock.makefile("rwb")
host_log = sys.argv[2]
failed = []
counter = 0

def call(method, params=None):
    global counter
    counter += 1
    request = {"type": "request", "id": str(counter), "method": method}
    if params is not None:
        request["params"] = params
    stream.write((json.dumps(request) + "\n").encode())
    stream.flush()
    line = stream.readline()
    if not line:
        raise SystemExit(f"FAIL: the host closed the connection at {method}")
    return json.loads(line)

def result(method, params=None):
    response = call(method, params)
    if "result" not in response:
        failed.append(f"{method} {params}: {response}")
        return {}
    return response["result"]

def check(what, got, want):
    if got != want:
        failed.append(f"{what}: got {got!r}, want {want!r}")

# Mini-app and runner methods are reached only in-process (the agent tools);
# over the socket the gate refuses them and the router never sees them.
for method, params, message in [
    ("ovapp.nav.to", {"page": "about"}, "ovapp.nav.to is available only through a development session"),
    ("ovapp.info", {"appid": "current"}, "ovapp.info is available only through a development session"),
    ("ovapp.page.current", None, "ovapp.page.current is available only through a development session"),
    ("ovapp.page.eval", {"js": "location.href = 'about:blank'"},
     "ovapp.page.eval is available only through a development session"),
    ("runner.get", None, "runner is not declared by this product"),
    ("runner.set", {"language": "zh"}, "runner is not declared by this product"),
]:
    response = call(method, params)
    check(f"{method} {params}", response.get("error"), {"code": "not_declared", "message": message})
# The connection stays open after refusals.
check("echo after the refusals", result("echo", {"x": 1}), {"x": 1})

with open(host_log, encoding="utf-8", errors="replace") as log:
    text = log.read()
if "home: about shown" in text:
    failed.append("a refused navigation still moved the page stack")

for line in failed:
    print("FAIL: " + line, file=sys.stderr)
sys.exit(1 if failed else 0)
EOF

stop_host "$work/err"
[ "$failures" -eq 0 ] || exit 1
echo "all runner control checks passed"
