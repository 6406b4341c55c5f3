#!/usr/bin/env bash
# The runner and navigation methods against the headless host, over its
# control socket: `ovapp.nav.` moves the home app's page stack and the page
# host agrees; the desktop host simulates no devices, so the runner's device
# methods, and a `runner.set` that gives only a language, are refused and
# change nothing.
# Usage: runner_control_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
unset DISPLAY WAYLAND_DISPLAY  # headless

# The control socket is published during the bootstrap, before the home page shows.
start_host 'home: onShow' 300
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

def chrome():
    info = result("ovapp.info", {"appid": "current"})
    bar = info.get("tab_bar") or {}
    return ((info.get("navigation_bar") or {}).get("title"), [item["text"] for item in bar.get("items", [])])

check("chrome at start", chrome(), ("Home", ["Home", "About"]))

# A push: the answer is the page it ended on, ready, on top of the stack.
about = result("ovapp.nav.to", {"page": " about ", "query": {"from": "test"}})
check("nav.to answer", {k: about.get(k) for k in ("path", "name", "current", "in_stack", "stack_index", "ready", "query")},
      {"path": "pages/about/index", "name": "about", "current": True, "in_stack": True, "stack_index": 1,
       "ready": True, "query": {"from": "test"}})
check("chrome after nav.to", chrome(), ("About", ["Home", "About"]))
again = call("ovapp.nav.to", {"page": "about"})
check("a second push of the page on the stack", again.get("error", {}).get("message", ""),
      "E_INVALID_ARG: navigateTo target 'pages/about/index' is already on the page stack; "
      "use ov.switchTab or ov.navigateBack to return to it.")

# Back without delta goes back one page; on a stack of one it stays.
home = result("ovapp.nav.back")
check("nav.back answer", (home.get("path"), home.get("stack_index"), home.get("current"), home.get("ready")),
      ("pages/index/index", 0, True, True))
check("chrome after nav.back", chrome(), ("Home", ["Home", "About"]))
stay = result("ovapp.nav.back", {"delta": 3})
check("nav.back on one page", (stay.get("instance_id"), stay.get("path")), (home.get("instance_id"), home.get("path")))

# Refusals name what went wrong and change nothing.
for method, params, message in [
    ("ovapp.nav.to", {"page": "pages/about/index"}, "unknown page name: pages/about/index (this session knows: index, about)"),
    ("ovapp.nav.redirect", {"page": "about"}, "Unsupported operation: redirectTo cannot navigate to a tabBar page"),
    ("runner.presets", None, "device switching is not supported by this host"),
    ("runner.get", None, "device switching is not supported by this host"),
    ("runner.set", {"language": "zh"}, "device switching is not supported by this host"),
    ("runner.set", {"id": "phone", "appearance": "dark"}, "device switching is not supported by this host"),
    ("runner.set", {}, "runner.set requires at least one of id, landscape, appearance, language"),
    ("ovapp.nav.to", {"page": "about", "appid": "app.not.running"}, "ovapp is not active: app.not.running"),
]:
    response = call(method, params)
    check(f"{method} {params}", response.get("error"), {"code": "request_failed", "message": message})
# The refused language change left the texts as they were.
check("chrome after the refusals", chrome(), ("Home", ["Home", "About"]))

with open(host_log, encoding="utf-8", errors="replace") as log:
    text = log.read()
if "home: about shown" not in text:
    failed.append("the about page's logic never ran onShow")

for line in failed:
    print("FAIL: " + line, file=sys.stderr)
sys.exit(1 if failed else 0)
EOF

stop_host "$work/err"
[ "$failures" -eq 0 ] || exit 1
echo "all runner control checks passed"
