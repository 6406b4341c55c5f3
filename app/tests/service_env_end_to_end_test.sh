#!/usr/bin/env bash
# The service-environment switch in the real host (and the device records it
# reads first): a prod build with servers
# for both environments runs prod; the Control app's toggleServiceEnv() writes
# the override file, answers with the new next-launch environment and the
# host leaves with exit code 0 on its own. The next start runs dev, and its
# toggle goes back to the build's own environment by deleting the file.
# Usage: service_env_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
host_with_home_logic "$(dirname "$0")/fixtures/service-env/logic.js"
# Unreachable servers: the switch needs them configured, not answering.
sed -i 's|"env": "prod",|"env": "prod",\n  "orvaneServers": {"dev": "http://127.0.0.1:9/dev", "prod": "http://127.0.0.1:9/prod"},|' \
  "$work/host/assets/app.json"
grep -q '"orvaneServers"' "$work/host/assets/app.json" || fail "the servers were not added to app.json"

# Runs the host until it leaves by itself (at most `tenths` of a second) and
# expects exit code 0. `run_until_exit <tenths>`.
run_until_exit() {
  start_host 'service-env: toggled\|service-env: failed' "$1"
  for _ in $(seq 1 "$1"); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "the host did not leave after the toggle: $(grep 'service-env' "$work/err" || tail -20 "$work/err")"
    kill -TERM "$pid"
    wait "$pid"
  else
    wait "$pid"
    local rc=$?
    [ "$rc" -eq 0 ] || fail "the host left with $rc, expected 0: $(tail -20 "$work/err")"
  fi
  pid=
}

run_until_exit 1200
grep -q 'service-env: device Linux string true false' "$work/err" ||
  fail "the device records: $(grep 'service-env' "$work/err" || tail -20 "$work/err")"
grep -q 'service-env: running prod next prod canToggle true' "$work/err" ||
  fail "the first run: $(grep 'service-env' "$work/err" || tail -20 "$work/err")"
grep -qF 'service-env: toggled {"state":{"buildEnv":"prod","serviceEnv":"prod","nextLaunchEnv":"dev","available":["dev","prod"],"canToggle":true},"exitRequested":true}' "$work/err" ||
  fail "the first toggle's answer: $(grep 'service-env' "$work/err" || tail -20 "$work/err")"
file=$(find "$work" -name service-env.json -path '*app_state*')
[ -n "$file" ] || fail "no override file was written"
[ -z "$file" ] || [ "$(cat "$file")" = "$(printf '{\n  "serviceEnv": "dev"\n}')" ] || fail "the override file holds: $(cat "$file")"

run_until_exit 1200
grep -q 'service-env: running dev next dev canToggle true' "$work/err" ||
  fail "the second run: $(grep 'service-env' "$work/err" || tail -20 "$work/err")"
grep -q 'service-env: toggled {"state":{"buildEnv":"prod","serviceEnv":"dev","nextLaunchEnv":"prod"' "$work/err" ||
  fail "the second toggle's answer: $(grep 'service-env' "$work/err" || tail -20 "$work/err")"
[ -z "$(find "$work" -name service-env.json -path '*app_state*')" ] || fail "the override file is still there"

[ "$failures" -eq 0 ] || exit 1
echo "service environment checks passed"
