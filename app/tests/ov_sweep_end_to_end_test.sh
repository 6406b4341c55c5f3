#!/usr/bin/env bash
# The `ov` tree in the real host on a display of its own: the home mini-app's
# logic calls every member once and none answers that it is not available in
# this build; a path with a NUL in it reaches no file; a telephone URL with
# blanks reaches the system's opener in URI form; a refused display language
# is named escaped and cut; ov.host.exit ends the host with exit code 0.
# Usage: ov_sweep_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
host_with_home_logic "$(dirname "$0")/fixtures/ov-sweep/logic.js"
start_xvfb

# The system's opener is a stand-in that writes down what it was given.
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

start_host 'ov-sweep: exit calling\|ov-sweep: failed' 1800
line() { grep -F "ov-sweep: $1" "$work/err" | head -1; }
expect() { [ -n "$(line "$1")" ] || fail "no line 'ov-sweep: $1': $(grep 'ov-sweep' "$work/err" || tail -20 "$work/err")"; }
nul='must not contain a NUL character'
expect "nul write err 1002 fs.write path $nul"
expect "nul remove err 1002 fs.remove path $nul"
expect "nul file err 1002 fs.file path $nul"
expect 'nul victim kept'
expect 'tel ok'
expect "language tag err 1002 invalid BCP-47 language tag '\\x00zz-"$'\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd'"': not a well-formed language tag"
long=$(line 'language long err ')
case "$long" in
  *x$'\xe2\x80\xa6'" (100000 bytes)': not a well-formed language tag") [ "${#long}" -lt 400 ] || fail "a 100 kB language tag came back ${#long} long" ;;
  *) fail "a 100 kB language tag: $(printf '%s' "$long" | cut -c1-400)" ;;
esac
expect 'members '
case "$(line 'members ')" in *' not available []') ;; *) fail "members answered that they are not available: $(line 'members ')" ;; esac
expect 'exit calling'

# ov.host.exit ends the host by itself, through its quit path, with code 0.
for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  fail "the host is still up 30 s after ov.host.exit: $(grep 'ov-sweep: exit' "$work/err")"
  kill -9 "$pid"
else
  wait "$pid"
  rc=$?
  [ "$rc" -eq 0 ] || fail "ov.host.exit ended the host with $rc, expected 0: $(tail -20 "$work/err")"
fi
pid=

for _ in $(seq 1 50); do [ -s "$work/opened" ] && break; sleep 0.1; done
[ "$(cat "$work/opened" 2>/dev/null)" = 'tel:+49%2030%201234' ] || fail "the opener was given '$(cat "$work/opened" 2>/dev/null)'"

[ "$failures" -eq 0 ] || exit 1
echo "ov sweep checks passed"
