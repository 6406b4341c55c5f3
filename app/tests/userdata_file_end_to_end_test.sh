#!/usr/bin/env bash
# Files of a mini-app's userdata folder in the real host: the home mini-app's
# logic is replaced by one that reads notes/today.txt through ov.fs.file. The
# first run finds no note and says so; the note is then put into the folder
# the host made for the app, and the second run reads its exact text.
# Usage: userdata_file_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
host_with_home_logic "$(dirname "$0")/fixtures/userdata-file/logic.js"

start_host 'userdata-file: ' 900
stop_host "$work/err"
grep -q 'userdata-file: failed E_NOT_FOUND OvFile.stat: no such file or directory' "$work/err" ||
  fail "the first run: $(grep 'userdata-file' "$work/err" || tail -20 "$work/err")"

# The home app's userdata folder, made by the first run.
# Installed apps only: the built-in browser app keeps a folder of its own.
folders=$(find "$work" -type d -path '*/orvane/userdata/*' -prune | while read -r d; do
  [ -d "${d%/userdata/*}/ovapps/${d##*/}" ] && echo "$d"; done)
[ "$(printf '%s\n' "$folders" | grep -c .)" -eq 1 ] || fail "one userdata folder expected: $folders"
mkdir -p "$folders/notes"
printf 'Buy milk\nCall Ana — 18:00\n' >"$folders/notes/today.txt"

start_host 'userdata-file: ' 900
stop_host "$work/err"
grep -qF 'userdata-file: read true true 28 "Buy milk\nCall Ana — 18:00\n"' "$work/err" ||
  fail "the second run: $(grep 'userdata-file' "$work/err" || tail -20 "$work/err")"

[ "$failures" -eq 0 ] || exit 1
echo "userdata file checks passed"
