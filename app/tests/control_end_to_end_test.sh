#!/usr/bin/env bash
# The command line against the real executable: with no host running it fails
# to reach the default control socket; with the headless host up it reaches the
# host's control server, and after the host ends the name is gone again.
# Usage: control_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
unset DISPLAY WAYLAND_DISPLAY  # headless

# No host: the default name (instance 0), exit 10, nothing on standard output.
"$ostrel" --cli doctor >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 10 ] || fail "doctor without a host exited $rc, expected 10"
grep -qxE "Error: failed to reach the control socket at $XDG_RUNTIME_DIR/ostrel/orvane-control-[0-9a-f]{16}-0 \\(No such file or directory \\(os error 2\\)\\); this command used the state root $ORVANE_STATE_ROOT \\(ORVANE_STATE_ROOT, state in .*\\): run it with the ORVANE_STATE_ROOT the host was started with" "$work/err" ||
  fail "doctor without a host: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "doctor without a host wrote to standard output: $(cat "$work/out")"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "doctor without a host printed more than one line: $(cat "$work/err")"

# The headless host publishes its control socket near the end of its bootstrap.
"$ostrel" >"$work/host-out" 2>"$work/host-err" &
pid=$!
endpoint="$work/state/data/orvane/control/endpoint"
for _ in $(seq 1 900); do
  [ -s "$endpoint" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$endpoint" ] || fail "the host wrote no endpoint file: $(cat "$work/host-err")"
grep -qxE '\\\\\.\\pipe\\orvane-control-[0-9a-f]{16}-0' "$endpoint" || fail "endpoint file holds: $(cat "$endpoint")"
socket_dir="$XDG_RUNTIME_DIR/ostrel"
[ "$(stat -c %a "$socket_dir" 2>/dev/null)" = 700 ] || fail "socket folder mode: $(stat -c %a "$socket_dir" 2>&1)"
socket="$socket_dir/$(sed 's/.*\\//' "$endpoint")"
[ -S "$socket" ] && [ "$(stat -c %a "$socket")" = 600 ] || fail "socket $socket missing or not 0600"

# The socket is published before the host window opens: list once it has.
for _ in $(seq 1 900); do
  grep -q 'host window opened' "$work/host-err" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
"$ostrel" --cli windows >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "windows exited $rc: $(cat "$work/err")"
head -1 "$work/out" | grep -q '^ID ' || fail "windows printed: $(cat "$work/out")"

# Output redirected to a pipe still arrives whole.
out=$("$ostrel" --cli doctor --json | cat)
case "$out" in
  '{"target":"app","platform":"linux",'*) ;;
  *) fail "doctor --json through a pipe: $out" ;;
esac
# The headless host's window takes posted input like any other.
"$ostrel" --cli mouse move --x 1 --y 2 >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "mouse move exited $rc: $(cat "$work/err")"

# SIGTERM ends the host, which takes its socket and endpoint file down.
kill -TERM "$pid"
wait "$pid"
rc=$?
pid=
[ "$rc" -eq 0 ] || fail "SIGTERM ended the host with $rc: $(cat "$work/host-err")"
[ ! -e "$endpoint" ] || fail "the endpoint file outlived the host"
[ ! -e "$socket" ] || fail "the socket outlived the host"

[ "$failures" -eq 0 ] || exit 1
echo "all control end-to-end checks passed"
