#!/usr/bin/env bash
# A mini-app's storage in the real host: the home mini-app's logic writes typed
# values on its first run (and is refused a 1,025-byte key); the second run of
# the host reads them back from the app's storage file.
# Usage: storage_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
host_with_home_logic "$(dirname "$0")/fixtures/app-storage/logic.js"

start_host 'app-storage: ' 900
stop_host "$work/err"
grep -qF 'app-storage: first RangeError E_OUT_OF_RANGE Key size exceeds maximum limit of 1024 bytes' "$work/err" ||
  fail "the first run: $(grep 'app-storage' "$work/err" || tail -20 "$work/err")"
files=$(find "$work" -type f -path '*/orvane/storage/*.kvs')
[ "$(printf '%s\n' "$files" | grep -c .)" -eq 1 ] || fail "one storage file expected: $files"

start_host 'app-storage: ' 900
stop_host "$work/err"
grep -qF 'app-storage: again 1 bigint 123456789012345678901234567890 true 1700000000123 true long key 5' "$work/err" ||
  fail "the second run: $(grep 'app-storage' "$work/err" || tail -20 "$work/err")"

[ "$failures" -eq 0 ] || exit 1
echo "app storage checks passed"
