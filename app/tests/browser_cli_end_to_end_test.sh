#!/usr/bin/env bash
# `ostrel --cli browser ...` against the headless host: the destructive guard
# and the parser stop a command before it connects; every other command goes
# out as one request and the host's answer (its refusal while the browser
# methods are not built) is printed with the exit code of its kind.
# Usage: browser_cli_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
unset DISPLAY WAYLAND_DISPLAY OVDEV_DESKTOP_ALLOW_DESTRUCTIVE  # headless, no standing acknowledgement

"$ostrel" >"$work/host-out" 2>"$work/host-err" &
pid=$!
endpoint="$work/state/data/orvane/control/endpoint"
for _ in $(seq 1 900); do
  grep -q 'host window opened' "$work/host-err" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$endpoint" ] || fail "the host wrote no endpoint file: $(cat "$work/host-err")"

# expect <exit code> <standard error line> <arguments after browser...>
expect() {
  local code=$1 line=$2
  shift 2
  "$ostrel" --cli browser "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  [ "$rc" -eq "$code" ] || fail "browser $* exited $rc, expected $code: $(cat "$work/err")"
  [ "$(head -1 "$work/err")" = "$line" ] || fail "browser $* printed: $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "browser $* wrote to standard output: $(cat "$work/out")"
}

guard='Error: destructive command needs --allow-destructive (or OVDEV_DESKTOP_ALLOW_DESTRUCTIVE=1)'
expect 6 "$guard" close
expect 6 "$guard" cookies clear
expect 7 'Error: browser.close failed (unsupported): browser.close is not available in this build' \
  close --allow-destructive
expect 7 'Error: browser.tabs failed (unsupported): browser.tabs is not available in this build' tabs
expect 7 'Error: browser.ua.set failed (unsupported): browser.ua.set is not available in this build' \
  ua set -Agent/1
expect 2 'Error: (usage): the subcommand '"'"'bogus'"'"' wasn'"'"'t recognized' bogus
expect 2 'Error: (usage): the following required argument was not provided: url' open
expect 10 'Error: pass exactly one of --url or --contains' wait-url
# `browser` alone shows its help as a refusal.
"$ostrel" browser >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 2 ] && grep -q 'Open a URL in a browser tab' "$work/err" || fail "browser alone: $rc $(cat "$work/err")"

# An output that cannot be written is a failure, not a silent success.
"$ostrel" --cli doctor --json >/dev/full 2>"$work/err"
rc=$?
[ "$rc" -eq 10 ] || fail "doctor --json >/dev/full exited $rc"
grep -qx 'Error: failed to write to standard output' "$work/err" || fail "doctor --json >/dev/full: $(cat "$work/err")"

stop_host "$work/host-err"
[ "$failures" -eq 0 ] || exit 1
echo "all browser command-line checks passed"
