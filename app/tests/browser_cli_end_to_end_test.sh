#!/usr/bin/env bash
# `ostrel --cli browser ...` against the headless host: the destructive guard
# and the parser stop a command before it connects; every other command goes
# out as one request and the host's answer is printed with the exit code of
# its kind.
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
OVDEV_DESKTOP_ALLOW_DESTRUCTIVE=' FaLsE ' expect 6 "$guard" close
# Past the guard the request reaches the host, which has no tab open.
expect 10 'Error: browser.close failed (request_failed): no current browser tab' close --allow-destructive
OVDEV_DESKTOP_ALLOW_DESTRUCTIVE=1 expect 10 'Error: browser.close failed (request_failed): no current browser tab' close
"$ostrel" --cli browser tabs >"$work/out" 2>"$work/err" || fail "browser tabs exited $?: $(cat "$work/err")"
[ "$(cat "$work/out")" = 'No browser tabs.' ] || fail "browser tabs printed: $(cat "$work/out")"
"$ostrel" --cli browser ua set -Agent/1 >"$work/out" 2>"$work/err" || fail "browser ua set exited $?: $(cat "$work/err")"
expect 2 'Error: (usage): the subcommand '"'"'bogus'"'"' wasn'"'"'t recognized' bogus
expect 2 'Error: (usage): the following required argument was not provided: url' open
expect 10 'Error: pass exactly one of --url or --contains' wait-url
# `browser` alone shows its help as a refusal.
"$ostrel" browser >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 2 ] && grep -q 'Open a URL in a browser tab' "$work/err" || fail "browser alone: $rc $(cat "$work/err")"

# An output that cannot be written is a failure, not a silent success.
for command in "doctor --json" doctor "windows --json" windows; do
  # shellcheck disable=SC2086  # the words of the command
  "$ostrel" --cli $command >/dev/full 2>"$work/err"
  rc=$?
  [ "$rc" -eq 10 ] || fail "$command >/dev/full exited $rc"
  grep -qx 'Error: failed to write to standard output' "$work/err" || fail "$command >/dev/full: $(cat "$work/err")"
done

# An endpoint file that is a FIFO, a link or far too large is not read: the
# default name stands, which is the running host's own.
cp "$endpoint" "$work/endpoint-saved"
printf '%s' '\\.\pipe\elsewhere' >"$work/elsewhere"
for kind in fifo link huge; do
  rm -f "$endpoint"
  case $kind in
    fifo) mkfifo "$endpoint" ;;
    link) ln -s "$work/elsewhere" "$endpoint" ;;
    huge) truncate -s 64M "$endpoint" ;;
  esac
  out=$(timeout 60 "$ostrel" --cli doctor --json 2>"$work/err")
  rc=$?
  [ "$rc" -eq 0 ] || fail "doctor with a $kind as endpoint file exited $rc: $(head -c 300 "$work/err")"
  case "$out" in
    '{"target":"app",'*) ;;
    *) fail "doctor with a $kind as endpoint file printed: ${out:0:300}" ;;
  esac
done
rm -f "$endpoint"
cp "$work/endpoint-saved" "$endpoint"

stop_host "$work/host-err"

# Texts a page controls reach the terminal without control codes: a stand-in
# host on a socket of its own answers `tabs` and `console` with ESC, CR and a
# C1 control in them.
printf '%s' '\\.\pipe\browser-cli-stand-in' >"$endpoint"
stand_in="$XDG_RUNTIME_DIR/ostrel/browser-cli-stand-in"
python3 - "$stand_in" "$work/requests" <<'EOF2' &
import json, os, socket, sys
results = [
    [{"tab_id": "t\u001b]0;x\u0007", "title": "Evil\u001b[2J\rTitle\u009b", "current_url": "https://a/\r"}],
    {"entries": [{"seq": 1, "level": "log", "text": "red\u001b[31m\rtext\tok"}]},
]
path = sys.argv[1]
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path + ".tmp")
os.chmod(path + ".tmp", 0o600)
listener.listen(4)
os.rename(path + ".tmp", path)  # seen only once it listens
listener.settimeout(60)  # a client that never comes fails the script instead of hanging it
with open(sys.argv[2], "w") as log:
    for result in results:
        peer, _ = listener.accept()
        stream = peer.makefile("rwb")
        log.write(stream.readline().decode())
        stream.write((json.dumps({"type": "response", "id": "1", "result": result}) + "\n").encode())
        stream.flush()
        peer.close()
os.unlink(path)
EOF2
stand_in_pid=$!
for _ in $(seq 1 300); do
  [ -S "$stand_in" ] && break
  sleep 0.1
done
[ -S "$stand_in" ] || fail "the stand-in host did not listen"
"$ostrel" --cli browser tabs >"$work/out" 2>"$work/err" || fail "tabs from the stand-in: $(cat "$work/err")"
expected=$(printf '%-36s  %-8s  %-28s  %s\n%-36s  %-8s  %-28s  %s' \
  'TAB ID' SESSION TITLE URL 't]0;x' - 'Evil[2JTitle' 'https://a/')
[ "$(cat "$work/out")" = "$expected" ] || fail "tabs from the stand-in printed: $(od -c "$work/out" | head)"
"$ostrel" --cli browser console >"$work/out" 2>"$work/err" || fail "console from the stand-in: $(cat "$work/err")"
[ "$(cat "$work/out")" = "$(printf '[1] log: red[31mtext\tok')" ] ||
  fail "console from the stand-in printed: $(od -c "$work/out" | head)"
wait "$stand_in_pid" || fail "the stand-in host ended with $?"
[ "$(grep -c '"method":"browser\.' "$work/requests")" -eq 2 ] || fail "stand-in saw: $(cat "$work/requests")"

[ "$failures" -eq 0 ] || exit 1
echo "all browser command-line checks passed"
