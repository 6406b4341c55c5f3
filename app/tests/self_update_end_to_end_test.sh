#!/usr/bin/env bash
# The update helper of the real ostrel in a temporary install: a host runs
# from the install, a new build is staged beside it, and ostrel's helper mode
# waits for the host to end, exchanges the builds in one rename, starts the
# new host (which consumes the relaunch marker) and only then drops the old
# tree. A staged build that dies at start gets the old build back, started.
# Usage: self_update_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
built="$ostrel"
install="$work/opt/ostrel"
mkdir -p "$install"
cp "$built" "$install/ostrel"
cp "$(dirname "$built")/ostrel-host" "$install/ostrel-host"
cp -R "$(dirname "$built")/assets" "$install/assets"
echo old >"$install/build-id"
ostrel="$install/ostrel"
relaunched=

# A staged update as the host leaves it: the payload in a run-id folder of the update work folder.
stage() {
  staging="$XDG_CACHE_HOME/state-cache/Orvane/app_updates/staged/$1"
  payload="$staging/expanded/ostrel-2.0.0"
  mkdir -p "$payload"
  cp -R "$(dirname "$built")/assets" "$payload/assets"
  echo new >"$payload/build-id"
}

# Runs the helper for the host "$pid", then ends that host as the card's restart does.
run_helper() {
  "$install/ostrel" --apply-host-update --pid "$pid" --target "$install" --source "$payload" \
    --executable "$install/ostrel" --cleanup "$staging" >"$work/helper.log" 2>&1 &
  local helper=$!
  kill -TERM "$pid"
  wait "$pid"
  local rc=$?
  [ "$rc" -eq 0 ] || fail "the old host ended with $rc"
  pid=
  wait "$helper"
  helper_rc=$?
}

# Ends a host that is not our child and waits until it is gone.
stop_relaunched() {
  [ -n "$relaunched" ] || return
  kill -TERM "$relaunched" 2>/dev/null
  for _ in $(seq 1 300); do
    kill -0 "$relaunched" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$relaunched" 2>/dev/null && { fail "the relaunched host did not end"; kill -9 "$relaunched"; }
  relaunched=
}
trap 'stop_relaunched; [ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; rm -rf "$work"' EXIT

# 1. A good build: swapped in, started, the old tree dropped.
start_host 'home: onShow' 900
kill -0 "$pid" 2>/dev/null || fail "the old host did not come up: $(tail -5 "$work/err")"
stage 1-1
cp "$built" "$payload/ostrel"
cp "$(dirname "$built")/ostrel-host" "$payload/ostrel-host"
run_helper
[ "$helper_rc" -eq 0 ] || fail "the helper ended with $helper_rc: $(cat "$work/helper.log")"
for step in "start pid=" "app exited" "canWrite=True" "swap start: $payload -> $install" "relaunching $install/ostrel" "relaunched pid=" "done"; do
  grep -qF "$step" "$work/helper.log" || fail "the helper's log lacks \"$step\": $(cat "$work/helper.log")"
done
[ "$(cat "$install/build-id")" = new ] || fail "the new build is not in place"
relaunched=$(sed -n 's/.*relaunched pid=\([0-9]*\).*/\1/p' "$work/helper.log")
[ -n "$relaunched" ] && kill -0 "$relaunched" 2>/dev/null || fail "the new host is not running: $(cat "$work/helper.log")"
# The launcher the helper starts becomes the install's host, in the same process.
[ "$(readlink "/proc/$relaunched/exe")" = "$install/ostrel-host" ] || fail "the running host is not the install's executable"
[ -e "$install/.ov-update-relaunch" ] && fail "the new host did not consume the relaunch marker"
leftovers=$(ls -A "$work/opt")
[ "$leftovers" = ostrel ] || fail "the old tree or a copy is left beside the install: $leftovers"
[ -e "$staging" ] && fail "the staging folder was not removed"
stop_relaunched

# 2. A build that dies at start: the old build comes back and is started.
echo old >"$install/build-id"
start_host 'home: onShow' 900
kill -0 "$pid" 2>/dev/null || fail "the host did not come up for the second update: $(tail -5 "$work/err")"
stage 1-2
printf '#!/bin/sh\nexit 3\n' >"$payload/ostrel"
chmod 755 "$payload/ostrel"
run_helper
[ "$helper_rc" -eq 1 ] || fail "the helper ended with $helper_rc after a failed start: $(cat "$work/helper.log")"
grep -q "the new build ended at start (status 768); restoring the old build" "$work/helper.log" ||
  fail "the helper did not restore: $(cat "$work/helper.log")"
[ "$(cat "$install/build-id")" = old ] || fail "the old build is not back"
cmp -s "$built" "$install/ostrel" || fail "the old executable is not back"
relaunched=$(sed -n 's/.*relaunched the old build pid=\([0-9]*\).*/\1/p' "$work/helper.log")
[ -n "$relaunched" ] && kill -0 "$relaunched" 2>/dev/null || fail "the old host was not started again"
for _ in $(seq 1 300); do
  [ -e "$install/.ov-update-relaunch" ] || break
  sleep 0.1
done
[ -e "$install/.ov-update-relaunch" ] && fail "the restored host did not consume the relaunch marker"
leftovers=$(ls -A "$work/opt")
[ "$leftovers" = ostrel ] || fail "a tree is left beside the install: $leftovers"
[ -d "$staging" ] || fail "the staged update should stay for a retry"
stop_relaunched

# 3. A helper asked badly refuses before it touches anything.
"$install/ostrel" --apply-host-update --pid 1 --target relative >"$work/bad.log" 2>&1
[ $? -eq 2 ] || fail "a bad helper call did not end with 2: $(cat "$work/bad.log")"

[ "$failures" -eq 0 ] && echo "self-update end-to-end: all passed"
exit $((failures > 0))
