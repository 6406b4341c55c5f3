#!/usr/bin/env bash
# End-to-end checks of the `ostrel` executable: the command-line run, a start
# without `app.json`, and a start on the sample assets that ends on SIGTERM.
# Usage: end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
files_under() { find "$work/home" "$work/xdg-data" "$work/xdg-config" "$work/xdg-cache" "$work/state" \
                     -mindepth 1 2>/dev/null; }

# An unknown command is a usage error: non-zero, a usage message, no state written.
"$ostrel" --cli bogus >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 2 ] || fail "--cli bogus exited $rc, expected 2"
grep -q '^Error: (usage): .*bogus' "$work/err" || fail "--cli bogus: no usage error: $(cat "$work/err")"
grep -q '^Usage: ostrel' "$work/err" || fail "--cli bogus: no usage line: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "--cli bogus wrote to standard output: $(cat "$work/out")"
[ -z "$(files_under)" ] || fail "--cli bogus created files: $(files_under)"

# A product command that asks the running host: with none, it says so.
"$ostrel" --cli apps list >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 10 ] || fail "--cli apps exited $rc, expected 10"
grep -q '^Error: failed to reach the control socket at ' "$work/err" || fail "--cli apps: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "--cli apps wrote to standard output: $(cat "$work/out")"

# Help lists the product's commands on standard output.
"$ostrel" --help >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "--help exited $rc"
for command in doctor apps function agent-mcp; do
  grep -q "^  $command " "$work/out" || fail "--help does not list $command"
done

# Without app.json the host cannot start.
mkdir -p "$work/bare"
cp "$ostrel" "$work/bare/ostrel"
"$work/bare/ostrel" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 1 ] || fail "start without app.json exited $rc, expected 1"
grep -qFx 'Error: Runtime(Internal("failed to load host app configuration"))' "$work/err" ||
  fail "start without app.json: $(cat "$work/err")"

# On the sample assets the host starts: the bootstrap's steps log in order, the
# home mini-app is installed and its logic runs onLaunch and onShow, and
# SIGTERM ends the host with 0.
start_host 'home: onShow' 900
stop_host "$work/err"
steps=$(grep -o 'bootstrap step [0-9]*' "$work/err" | awk '{print $3}' | tr '\n' ' ')
[ "$steps" = "$(seq -s ' ' 1 32) " ] || fail "bootstrap steps out of order or missing: $steps"
grep -q 'host bootstrap complete' "$work/err" || fail "the bootstrap did not complete: $(cat "$work/err")"
[ -n "$(find "$work/state/data/orvane/ovapps" -name ovapp.json 2>/dev/null)" ] ||
  fail "the home mini-app was not installed"
launch=$(grep -n 'home: onLaunch' "$work/err" | head -1 | cut -d: -f1)
show=$(grep -n 'home: onShow' "$work/err" | head -1 | cut -d: -f1)
[ -n "$launch" ] && [ -n "$show" ] && [ "$launch" -lt "$show" ] ||
  fail "the home mini-app did not run onLaunch then onShow: $(cat "$work/err")"

grep -q 'Failed to initialize user extension' "$work/err" &&
  fail "a script extension failed in the home app's logic: $(grep 'Failed to initialize' "$work/err")"

[ "$failures" -eq 0 ] || exit 1
echo "all end-to-end checks passed"
