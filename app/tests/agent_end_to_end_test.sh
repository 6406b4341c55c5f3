#!/usr/bin/env bash
# The agent API in the real host. The home mini-app's logic is replaced by one
# that looks at `ov.ostrel.agent`: absent for the shipped home app, which is
# not on the agent-granted list; present when the same app is shipped under
# the granted id "mervok", whose `detect` finds a codex on PATH. Both runs
# start the background program scan, which writes the cache file.
# Usage: agent_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
fixture="$(dirname "$0")/fixtures/agent"
built="$ostrel"

mkdir -p "$work/bin"
printf '#!/bin/sh\necho "  codex-cli 0.9.0"\n' >"$work/bin/codex"
chmod 755 "$work/bin/codex"
export PATH="$work/bin:$PATH"
# A development run: the bundled home app is installed afresh.
export ORVANE_DEV_WS_URL="ws://127.0.0.1:9"

# `prepare_host <home app id>`: a copy of the host whose home app has that id.
prepare_host() {
  rm -rf "$work/host"
  mkdir -p "$work/host"
  cp "$built" "$work/host/ostrel"
  cp -R "$(dirname "$built")/assets" "$work/host/assets"
  cp "$fixture/logic.js" "$work/host/assets/app.ostrel.home/logic.js"
  if [ "$1" != app.ostrel.home ]; then
    mv "$work/host/assets/app.ostrel.home" "$work/host/assets/$1"
    sed -i "s/app\.ostrel\.home/$1/g" "$work/host/assets/app.json" "$work/host/assets/ui.json" \
      "$work/host/assets/$1/ovapp.json"
  fi
  ostrel="$work/host/ostrel"
}

prepare_host app.ostrel.home
start_host 'agent-api: ' 900
stop_host "$work/err"
grep -qF 'agent-api: absent, ov.ostrel is object' "$work/err" ||
  fail "an app off the list has no agent API: $(grep 'agent-api' "$work/err" || tail -20 "$work/err")"
grep -q 'agent-cli: CLI scan finished in [0-9.]*s' "$work/err" ||
  fail "the start-up scan was not logged: $(grep 'agent-cli' "$work/err" || tail -20 "$work/err")"
cache=$(find "$work" -name agent-cli-cache.json | head -1)
[ -n "$cache" ] && grep -qF '"version": "codex-cli 0.9.0"' "$cache" ||
  fail "the start-up scan's cache file: ${cache:-none}: $(cat "${cache:-/dev/null}")"

rm -rf "$work/state" "$work/xdg-data"
prepare_host mervok
start_host 'agent-dir: ov://userdata/../..' 900
stop_host "$work/err"
expected="agent-api: detect,tools,callTool,spawn,limits,resolveDirectory,defaultWorkspace | 0 | undefined | codex true native | codex:true:codex-cli 0.9.0,kimi:false:null | TypeError E_NOT_ARRAY Not JS Array | TypeError E_TYPE"
grep -qF "$expected" "$work/err" ||
  fail "the granted app's agent API: $(grep 'agent-api' "$work/err" || tail -20 "$work/err")"
# ov:// folders resolve in the app's own scope, and no further.
grep -qE "agent-dir: ov://userdata -> $work/state/.*/userdata/" "$work/err" ||
  fail "ov://userdata did not resolve to the app's folder: $(grep 'agent-dir' "$work/err")"
grep -qF 'agent-dir: ov://userdata/../.. refused' "$work/err" &&
  grep -qF 'is not an accessible directory' "$work/err" ||
  fail "a way out of the app's scope was not refused: $(grep 'agent-dir' "$work/err")"

[ "$failures" -eq 0 ] || exit 1
echo "Agent API checks passed"
