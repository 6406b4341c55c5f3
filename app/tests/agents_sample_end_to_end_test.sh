#!/usr/bin/env bash
# The bundled agent sample ("mervok", the id granted the agent API) in the real
# host on a display of its own, opened from Home's Apps row with XTest clicks.
# With no agent program on the machine it says so. With a stand-in "codex" on
# PATH (a script that reads its MCP server entry from stdin and speaks MCP to
# `ostrel --cli agent-mcp`) it lists the program, starts it, shows what it
# prints, and answers its tool list, a read-only call and a consent-gated call
# that the user allows with a click on the page. Its working folder is in the
# state folder, so the home stays untouched.
# Usage: agents_sample_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
coproc SITE { exec python3 -u "$(dirname "$0")/fixtures/loopback_site.py"; }
site_port
# site_port's trap ends the site; this one ends the display too.
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "$site_pid" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
host_with_home_logic "$(dirname "$ostrel")/assets/app.ostrel.home/logic.js"
# Each page says where its buttons are once they are drawn, before the probe's
# script runs (the bridge hands a page a snapshot that came first at once) or after.
probe_page "$work/host/assets/app.ostrel.home/pages/index/index.html" \
  "$(home_app_probe agents mervok)"
probe_page "$work/host/assets/mervok/pages/index/index.html" \
  "function codex() { var b = document.querySelector('[data-program=\"codex\"]'); if (b) probe('codex', b); }
   codex(); document.addEventListener('agentsprograms', codex);
   document.addEventListener('agentsconsent', function (e) { if (e.detail) probe('allow', document.getElementById('allow')); });"

# Starts the host, finds where the page sits and opens the agent sample from
# Home's list.
open_agents() {
  start_host 'page-probe: agents at' 1200
  grep -q 'page-probe: agents at' "$work/err" || { fail "Home did not list the agent sample: $(grep 'home' "$work/err" | tail -5)"; return 1; }
  find_page_offset || { fail "no click reached Home's page"; return 1; }
  click_probe agents
  wait_for_log 'agents: found' 300 || fail "the agent sample did not look for agents: $(grep 'agents\|mervok' "$work/err" | tail -5)"
}

# ---- no agent program on the machine: the page says so.
export PATH="$work/bin:/usr/bin:/bin"
mkdir -p "$work/bin"
open_agents
grep -qF '[OVLogic:mervok] agents: found none' "$work/err" || fail "without agents: $(grep 'agents' "$work/err" | tail -5)"
shot() { "$ostrel" --cli screenshot --output "$work/$1.png" >/dev/null 2>&1; }
stop_host "$work/err"

# ---- a stand-in codex: it reads its MCP server entry, starts it, and calls tools.
cat >"$work/agent.py" <<'PY'
import json, os, subprocess, sys
entry = json.loads(sys.stdin.readline())
env = dict(os.environ, **{v["name"]: v["value"] for v in entry["env"]})
server = subprocess.Popen([entry["command"], *entry["args"]], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          text=True)
ids = iter(range(1, 100))
def ask(method, params):
    n = next(ids)
    server.stdin.write(json.dumps({"jsonrpc": "2.0", "id": n, "method": method, "params": params}) + "\n")
    server.stdin.flush()
    while True:
        reply = json.loads(server.stdout.readline())
        if reply.get("id") == n:
            return reply
def text(reply):
    result = reply.get("result") or {}
    return ("error " if result.get("isError") else "") + " ".join(c.get("text", "") for c in result.get("content", []))
ask("initialize", {"protocolVersion": "2024-11-05", "capabilities": {}, "clientInfo": {"name": "stand-in", "version": "1"}})
print("tools %d" % len(ask("tools/list", {})["result"]["tools"]), flush=True)
print("tabs: " + text(ask("tools/call", {"name": "ostrel_browser_tabs", "arguments": {}}))[:80].replace("\n", " "), flush=True)
print("open: " + text(ask("tools/call", {"name": "ostrel_browser_open", "arguments": {"url": sys.argv[1]}}))[:80].replace("\n", " "), flush=True)
server.stdin.close()
print("done, server exit %d" % server.wait(), flush=True)
PY
printf '#!/bin/sh\n[ "$1" = --version ] && { echo "codex-cli 0.9.0"; exit 0; }\nexec python3 %s/agent.py http://127.0.0.1:%s/page\n' \
  "$work" "$port" >"$work/bin/codex"
chmod 755 "$work/bin/codex"
find "$work" -name agent-cli-cache.json -delete
open_agents
grep -qF '[OVLogic:mervok] agents: found codex' "$work/err" || fail "the stand-in codex was not found: $(grep 'agents' "$work/err" | tail -5)"
if wait_for_log 'page-probe: codex at' 600; then click_probe codex
else fail "the page showed no button for codex: $(grep 'page-probe\|agents' "$work/err" | tail -5)"; fi
wait_for_log 'agents: asking' 600 || fail "no consent was asked: $(grep 'agents' "$work/err" | tail -8)"
if wait_for_log 'page-probe: allow at' 600; then click_probe allow
else fail "the page showed no consent to allow: $(grep 'page-probe\|agents' "$work/err" | tail -5)"; fi
wait_for_log 'agents: done, server exit' 600 || fail "the agent did not finish: $(grep 'agents' "$work/err" | tail -8)"
shot agents && cp "$work/agents.png" "$PWD/agents-sample.png"
# The opened tab is listed once the browser has recorded it.
for _ in $(seq 1 100); do
  tabs=$("$ostrel" --cli browser tabs 2>&1)
  grep -qF "127.0.0.1:$port/page" <<<"$tabs" && break
  sleep 0.1
done
stop_host "$work/err"
log="$work/err"
grep -qF '[OVLogic:mervok] agents: started codex in' "$log" || fail "the start: $(grep 'agents' "$log" | tail -5)"
grep -qE '\[OVLogic:mervok\] agents: tools [1-9][0-9]*$' "$log" || fail "the tool list: $(grep 'agents' "$log" | tail -5)"
grep -qF '[OVLogic:mervok] agents: tabs: ' "$log" && ! grep -qF 'agents: tabs: error' "$log" ||
  fail "the read-only call: $(grep 'agents: tabs' "$log")"
grep -qF '[OVLogic:mervok] agents: asking Use the Ostrel browser: Open http://127.0.0.1:'"$port"'/page' "$log" ||
  fail "the consent question: $(grep 'agents: asking' "$log")"
grep -qF '[OVLogic:mervok] agents: allowed browser.open' "$log" || fail "the allow: $(grep 'agents' "$log" | tail -5)"
grep -qF '[OVLogic:mervok] agents: open: ' "$log" && ! grep -qF 'agents: open: error' "$log" ||
  fail "the allowed call: $(grep 'agents: open' "$log")"
grep -qF '[OVLogic:mervok] agents: done, server exit 0' "$log" || fail "the relay's end: $(grep 'agents: done' "$log")"
grep -qF "127.0.0.1:$port/page" <<<"$tabs" || fail "the allowed open made no tab: $tabs"
# The agent's working folder is in the state folder: an isolated run leaves the
# home as it was but for the command locator.
grep -qF "[OVLogic:mervok] agents: started codex in $(realpath "$ORVANE_STATE_ROOT")/Agent" "$log" ||
  fail "the agent's folder is not in the state: $(grep 'agents: started' "$log")"
left=$(cd "$HOME" && find . -mindepth 1 ! -path ./.ostrel ! -path ./.ostrel/path | sort)
[ -z "$left" ] || fail "the agent's run wrote into the home: $left"

[ "$failures" -eq 0 ] || exit 1
echo "agent sample checks passed"
