#!/usr/bin/env bash
# The mini-app methods in the real host, with a second app shipped beside the
# home app. Over the control socket they are refused by the gate, which keeps
# them for a development session (this host opens none): "ovapp.open" of the
# second app, "ovapp.list" and "ovapp.close" answer "not_declared" and the
# second app never starts. In-process, the agent tools reach them through the
# control router: the home app, shipped under the agent-granted id, is told
# it is the current app and which page it shows. The page tools (query, wait,
# navigate, back) name an app, and no identity can sign in to this host, so
# the app directory is never ready: they refuse the home app's own id before
# any page method runs.
# Usage: ovapp_control_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
unset DISPLAY WAYLAND_DISPLAY  # headless
fixture="$(dirname "$0")/fixtures/ovapp-control"

# The home app under the granted id "mervok", with the fixture's logic, and
# the second app beside it.
mkdir -p "$work/host"
cp "$ostrel" "$work/host/ostrel"
cp -R "$(dirname "$ostrel")/assets" "$work/host/assets"
# The home app takes the place of the bundled agent sample.
rm -rf "$work/host/assets/mervok"
mv "$work/host/assets/app.ostrel.home" "$work/host/assets/mervok"
cp "$fixture/logic.js" "$work/host/assets/mervok/logic.js"
sed -i "s/app\.ostrel\.home/mervok/g" "$work/host/assets/app.json" "$work/host/assets/ui.json" \
  "$work/host/assets/mervok/ovapp.json"
cp -R "$fixture/app.ovctl.fixture" "$work/host/assets/app.ovctl.fixture"
ostrel="$work/host/ostrel"
export ORVANE_DEV_WS_URL="ws://127.0.0.1:9"  # the bundled apps are installed afresh

start_host 'ovapp-agent: done\|ovapp-agent: failed\|ovapp-agent: no agent' 900
endpoint="$work/state/data/orvane/control/endpoint"
[ -s "$endpoint" ] || { fail "no endpoint file: $(tail -20 "$work/err")"; exit 1; }
socket="$XDG_RUNTIME_DIR/ostrel/$(sed 's/.*\\//' "$endpoint")"

python3 - "$socket" <<'PY' || failures=$((failures + 1))
import json, socket, sys

sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
sock.connect(sys.argv[1])
stream = sock.makefile("rwb")
failed = []

def call(n, method, params=None):
    request = {"type": "request", "id": str(n), "method": method}
    if params is not None:
        request["params"] = params
    stream.write((json.dumps(request) + "\n").encode())
    stream.flush()
    line = stream.readline()
    if not line:
        raise SystemExit(f"FAIL: the host closed the connection at {method}")
    return json.loads(line)

steps = [
    ("ovapp.open", {"appid": "app.ovctl.fixture"}),
    ("ovapp.list", None),
    ("ovapp.close", {"appid": "app.ovctl.fixture"}),
    ("ovapp.list", {"all": True}),
]
for n, (method, params) in enumerate(steps, 1):
    got = call(n, method, params)
    want = {"code": "not_declared", "message": f"{method} is available only through a development session"}
    if got.get("id") != str(n) or got.get("error") != want or "result" in got:
        failed.append(f"{method} {params}: {got}")
echo = call(99, "echo", {"after": "refusals"})
if echo.get("result") != {"after": "refusals"}:
    failed.append(f"echo after the refusals: {echo}")
for line in failed:
    print("FAIL: " + line, file=sys.stderr)
sys.exit(1 if failed else 0)
PY

stop_host "$work/err"
agent_line="$(grep 'ovapp-agent:' "$work/err")"
grep -qF 'ovapp-agent: current ok {"appid":"mervok","path":"pages/index/index"}' <<<"$agent_line" ||
  fail "ovapp.current through the agent tools: ${agent_line:-$(tail -20 "$work/err")}"
for tool in ostrel_app_query ostrel_app_wait ostrel_app_navigate ostrel_app_back; do
  grep -qF "ovapp-agent: $tool error usage $tool: \`mervok\` is not a mini-app of the signed-in user (see ostrel_apps_list)" "$work/err" ||
    fail "$tool for the home app's own page: $(grep 'ovapp-agent:' "$work/err" || tail -20 "$work/err")"
done
grep -qF 'ovctl-fixture: onLaunch' "$work/err" && fail "a refused ovapp.open started the second app"

[ "$failures" -eq 0 ] || exit 1
echo "ovapp control checks passed"
