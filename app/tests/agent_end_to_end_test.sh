#!/usr/bin/env bash
# The agent API in the real host. The home mini-app's logic is replaced by one
# that looks at `ov.ostrel.agent`: absent for the shipped home app, which is
# not on the agent-granted list; present when the same app is shipped under
# the granted id "mervok", whose `detect` finds a codex on PATH. The runs
# start the background program scan, which writes the cache file. The home
# app is the Control app, so every run has `ov.ostrel.setApps`; in the granted
# run an identity is signed in (seeded into a throw-away keyring on a private
# session bus), so the ids it registers reach the agent tools.
# Usage: agent_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
#          <path to the built ostrel-seed-identity>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
fixture="$(dirname "$0")/fixtures/agent"
built="$ostrel"
seed="${2:-$(dirname "$built")/ostrel-seed-identity}"
[ -x "$seed" ] || { echo "FAIL: no ostrel-seed-identity at $seed (build that target)" >&2; exit 1; }
bus_pid=""
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/bin"
printf '#!/bin/sh\necho "  codex-cli 0.9.0"\n' >"$work/bin/codex"
chmod 755 "$work/bin/codex"
export PATH="$work/bin:$PATH"
# Agents for the sessions: one echoes each line it reads; one reports its pid
# and a grandchild's, then waits until it is killed.
# Each leaves a grandchild that calls setsid, out of the agent's process group.
printf '#!/bin/sh\nsh -c "setsid sleep 600 </dev/null >/dev/null 2>&1 & echo \\$! >%s"\nwhile IFS= read -r line; do echo "echo: $line"; done\n' "$work/echo-grandchild" >"$work/bin/echo-agent"
printf '#!/bin/sh\nsetsid sleep 600 &\necho "ready $$ $!"\nwait\n' >"$work/bin/wait-agent"
# An MCP server as an agent starts it: the relay command of the session's entry.
printf '#!/bin/sh\nexec "$OSTREL_EXE" --cli agent-mcp\n' >"$work/bin/mcp-agent"
chmod 755 "$work/bin/echo-agent" "$work/bin/wait-agent" "$work/bin/mcp-agent"
# A development run: the bundled home app is installed afresh.
export ORVANE_DEV_WS_URL="ws://127.0.0.1:9"

# `prepare_host <home app id>`: a copy of the host whose home app has that id.
prepare_host() {
  rm -rf "$work/host"
  mkdir -p "$work/host"
  cp "$built" "$work/host/ostrel"
  cp -R "$(dirname "$built")/assets" "$work/host/assets"
  sed -e "s|@ECHO_AGENT@|$work/bin/echo-agent|" -e "s|@WAIT_AGENT@|$work/bin/wait-agent|" \
    -e "s|@MCP_AGENT@|$work/bin/mcp-agent|" \
    "$fixture/logic.js" >"$work/host/assets/app.ostrel.home/logic.js"
  if [ "$1" != app.ostrel.home ]; then
    # The home app takes the place of the bundled app of that id.
    rm -rf "$work/host/assets/$1"
    mv "$work/host/assets/app.ostrel.home" "$work/host/assets/$1"
    sed -i "s/app\.ostrel\.home/$1/g" "$work/host/assets/app.json" "$work/host/assets/ui.json" \
      "$work/host/assets/$1/ovapp.json"
  fi
  ostrel="$work/host/ostrel"
}

# With an orvaneId the cloud runtime is installed. `with_orvane_id`
with_orvane_id() {
  python3 - "$work/host/assets/app.json" <<'PY'
import json, sys
path = sys.argv[1]
config = json.load(open(path, encoding="utf-8"))
config["orvaneId"] = "ostrel.e2e"
config["orvaneServer"] = "http://127.0.0.1:9/"
json.dump(config, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
}

prepare_host app.ostrel.home
# With an orvaneId but no session bus: the keyring cannot be asked.
with_orvane_id
start_host 'agent-api: ' 900
# The apps command asks the running host, which has no registration: setApps
# could not reach the keyring.
"$ostrel" --cli apps list >"$work/apps-out" 2>"$work/apps-err"
rc=$?
[ "$rc" -eq 8 ] && grep -qxF 'Error: ostrel.apps.list failed (unavailable): App directory is not ready for the current identity. Wait for Home to finish loading, then retry.' "$work/apps-err" ||
  fail "apps list before a registration: exit $rc: $(cat "$work/apps-err" "$work/apps-out")"
# Usage: help is 0, no subcommand and the two formats together are 2.
"$ostrel" --cli apps --help >"$work/apps-out" 2>&1 && grep -qF 'Discover apps for the current signed-in identity' "$work/apps-out" ||
  fail "apps --help: $(cat "$work/apps-out")"
for args in "" "list --json --pretty" "list --color"; do
  # shellcheck disable=SC2086
  "$ostrel" --cli apps $args >/dev/null 2>"$work/apps-err"
  rc=$?
  [ "$rc" -eq 2 ] || fail "apps $args: exit $rc, expected 2: $(cat "$work/apps-err")"
done
# The host's function methods check the request and reach the cloud client,
# which cannot read the keyring that holds the identities.
"$ostrel" --cli function list --app shop >"$work/apps-out" 2>"$work/apps-err"
rc=$?
[ "$rc" -eq 10 ] && grep -qF 'Error: function.list failed (request_failed): (internal): Platform error: keyring read failed for key orvane.auth.v2.' "$work/apps-err" ||
  fail "function list with a cloud runtime: exit $rc: $(cat "$work/apps-err")"
stop_host "$work/err"
grep -qF 'agent-ns: setApps,tv function' "$work/err" ||
  fail "the home app off the list has setApps and tv in ov.ostrel: $(grep 'agent-ns' "$work/err" || tail -20 "$work/err")"
# setApps: the ids are checked first, then the identity. There is no session
# bus, so the keyring that holds the identities cannot be asked: an error,
# never "no one is signed in".
expected='set-apps: function 1 | TypeError E_NOT_ARRAY | E_ERROR appId cannot be empty | E_ERROR Cloud identity is unavailable: Platform error: keyring read failed for key orvane.auth.v2.'
grep -qF "$expected" "$work/err" ||
  fail "the Control app's setApps: $(grep 'set-apps' "$work/err" || tail -20 "$work/err")"
grep -qF 'agent-api: absent, ov.ostrel is object' "$work/err" ||
  fail "an app off the list has no agent API: $(grep 'agent-api' "$work/err" || tail -20 "$work/err")"
grep -q 'agent-cli: CLI scan finished in [0-9.]*ms' "$work/err" ||
  fail "the start-up scan was not logged: $(grep 'agent-cli' "$work/err" || tail -20 "$work/err")"
cache=$(find "$work" -name agent-cli-cache.json | head -1)
[ -n "$cache" ] && grep -qF '"version": "codex-cli 0.9.0"' "$cache" ||
  fail "the start-up scan's cache file: ${cache:-none}: $(cat "${cache:-/dev/null}")"

# Without an orvaneId there is no cloud runtime to register the ids with.
rm -rf "$work/state" "$work/xdg-data"
prepare_host app.ostrel.home
start_host 'agent-api: ' 900
"$ostrel" --cli function invoke --app shop --name go >"$work/apps-out" 2>"$work/apps-err"
rc=$?
[ "$rc" -eq 7 ] && grep -qxF 'Error: function.invoke failed (unsupported): Cloud is not initialized.' "$work/apps-err" ||
  fail "function invoke without a cloud runtime: exit $rc: $(cat "$work/apps-err")"
stop_host "$work/err"
expected='set-apps: function 1 | TypeError E_NOT_ARRAY | E_ERROR appId cannot be empty | E_ERROR Cloud is not initialized.'
grep -qF "$expected" "$work/err" ||
  fail "setApps without a cloud runtime: $(grep 'set-apps' "$work/err" || tail -20 "$work/err")"

# The granted app, with an identity signed in: a private session bus with a
# throw-away keyring that holds the identity of the host's orvaneId.
rm -rf "$work/state" "$work/xdg-data"
prepare_host mervok
with_orvane_id
cp "$seed" "$work/host/ostrel-seed-identity"
private_keyring
"$work/host/ostrel-seed-identity" ostrel.e2e tenant-e2e prod >"$work/seed-out" 2>&1 ||
  fail "the identity was not seeded: $(cat "$work/seed-out")"
start_host 'agent-mcp-relay: \|agent-api: failed' 900
# The echo session was disposed: its setsid grandchild ended with it.
echo_grandchild="$(cat "$work/echo-grandchild" 2>/dev/null)"
if [ -z "$echo_grandchild" ]; then
  fail "the echo agent did not start its grandchild"
else
  for _ in $(seq 1 100); do kill -0 "$echo_grandchild" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$echo_grandchild" 2>/dev/null && fail "the echo session's setsid grandchild $echo_grandchild outlived the session"
fi
# The signed-in identity's apps through the running host: the home app first,
# then the ids setApps stored; the registry cannot be reached, so each app
# is named by its id.
"$ostrel" --cli apps list >"$work/apps-out" 2>"$work/apps-err" ||
  fail "apps list: exit $?: $(cat "$work/apps-err")"
[ "$(cat "$work/apps-out")" = "$(printf 'mervok\tmervok\nshop\tshop\nnotes\tnotes')" ] ||
  fail "apps list: $(cat "$work/apps-out" "$work/apps-err")"
[ "$("$ostrel" --cli apps list --json 2>&1)" = '[{"appId":"mervok","name":"mervok"},{"appId":"shop","name":"shop"},{"appId":"notes","name":"notes"}]' ] ||
  fail "apps list --json: $("$ostrel" --cli apps list --json 2>&1)"
"$ostrel" --cli apps list --pretty 2>&1 | python3 -c 'import json,sys; t=sys.stdin.read(); assert t.startswith("[\n  {\n    \"appId\": \"mervok\",\n"), t; assert [e["appId"] for e in json.loads(t)] == ["mervok","shop","notes"]' ||
  fail "apps list --pretty: $("$ostrel" --cli apps list --pretty 2>&1)"
stop_host "$work/err"
grep -qF 'agent-ns: setApps,agent,tv function' "$work/err" ||
  fail "the granted app's ov.ostrel: $(grep 'agent-ns' "$work/err" || tail -20 "$work/err")"
# Checked ids are stored for the signed-in identity.
expected='set-apps: function 1 | TypeError E_NOT_ARRAY | E_ERROR appId cannot be empty | stored'
grep -qF "$expected" "$work/err" ||
  fail "setApps with an identity signed in: $(grep 'set-apps' "$work/err" || tail -20 "$work/err")"
expected="agent-api: detect,spawn,resolveDirectory,defaultWorkspace,tools,callTool,limits | 0 | undefined | codex true native | codex:true:codex-cli 0.9.0,kimi:false:null | TypeError E_NOT_ARRAY Not JS Array | TypeError E_TYPE"
grep -qF "$expected" "$work/err" ||
  fail "the granted app's agent API: $(grep 'agent-api' "$work/err" || tail -20 "$work/err")"
# ov:// folders resolve in the app's own scope, and no further.
grep -qE "agent-dir: ov://userdata -> $work/state/.*/userdata/" "$work/err" ||
  fail "ov://userdata did not resolve to the app's folder: $(grep 'agent-dir' "$work/err")"
grep -qF 'agent-dir: ov://userdata/../.. refused' "$work/err" &&
  grep -qF 'is not an accessible directory' "$work/err" ||
  fail "a way out of the app's scope was not refused: $(grep 'agent-dir' "$work/err")"
# The tools: 51 listed, 27 of them with consent; a write tool asks first; a
# mini-app tool takes the id setApps registered to the host's app methods
# (which have no such app installed) and refuses one it never registered.
grep -qF "agent-tools: 51 27 | needs-approval write browser.click Click #go | error request_failed ovapp 'shop' is not installed | error usage ostrel_app_pages: \`games\` is not a mini-app of the signed-in user (see ostrel_apps_list)" "$work/err" ||
  fail "the granted app's tools: $(grep 'agent-tools' "$work/err" || tail -20 "$work/err")"
# A session: the line sent comes back; killed, the agent ends on its closed stdin.
grep -qF 'agent-session: echo line:echo: hello agent,exit:0 | 8 | waiting ap_' "$work/err" ||
  fail "the echo session: $(grep 'agent-session' "$work/err" || tail -20 "$work/err")"
grep -qE 'agent-cli: ap_[A-Za-z0-9]+ pid [0-9]+ exited \(code Some\(0\), signal None\)' "$work/err" ||
  fail "the echo session's exit was not logged: $(grep 'agent-cli' "$work/err")"
# MCP through the relay: the command started as an agent would start it joins
# on its channel; "ping" on its stdin reaches the session, `sendMcp` comes
# back on its stdout, and disposing the session ends the command with 0.
expected="agent-mcp-relay: --cli agent-mcp OSTREL_AGENT_MCP,OSTREL_AGENT_MCP_TOKEN,XDG_RUNTIME_DIR | mcp-connection main true | main: ping | back: pong | E_AGENT_WRITE_FAILED: the MCP relay of {id} is not connected on channel 'other' | relay command exit 0"
grep -qF "$expected" "$work/err" ||
  fail "the MCP relay round trip: $(grep 'agent-mcp' "$work/err" || tail -20 "$work/err")"
# The relay command alone: without its variables, and with no relay to reach.
"$ostrel" --cli agent-mcp >"$work/out" 2>"$work/err-cli"
rc=$?
[ "$rc" -eq 2 ] && grep -qxF 'agent-mcp: OSTREL_AGENT_MCP / OSTREL_AGENT_MCP_TOKEN are not set; this command is started by the Ostrel Agent' "$work/err-cli" ||
  fail "agent-mcp without its variables: exit $rc: $(cat "$work/err-cli")"
OSTREL_AGENT_MCP='\\.\pipe\ostrel-agent-mcp-0011223344556677' OSTREL_AGENT_MCP_TOKEN=x \
  timeout 20 "$ostrel" --cli agent-mcp </dev/null >"$work/out" 2>"$work/err-cli"
rc=$?
[ "$rc" -eq 1 ] && grep -qF 'agent-mcp: No such file or directory' "$work/err-cli" ||
  fail "agent-mcp with no relay: exit $rc: $(cat "$work/err-cli")"
# The waiting session's process group, grandchild too, ends with the host.
read -r waiting leader grandchild < <(sed -n 's/.*agent-session: .* waiting \(ap_[A-Za-z0-9]*\) pid [0-9]* ready \([0-9]*\) \([0-9]*\)$/\1 \2 \3/p' "$work/err")
if [ -z "${grandchild:-}" ]; then
  fail "the waiting session did not report its pids: $(grep 'agent-session' "$work/err")"
else
  for p in "$leader" "$grandchild"; do
    for _ in $(seq 1 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$p" 2>/dev/null && fail "process $p of $waiting outlived the host"
  done
fi

[ "$failures" -eq 0 ] || exit 1
echo "Agent API checks passed"
