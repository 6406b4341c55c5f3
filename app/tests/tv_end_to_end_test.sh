#!/usr/bin/env bash
# The TV API in the real host: the home mini-app's logic is replaced by one
# that finds the TvDevice class and `ov.ostrel.tv.scan` on its context, is
# refused a construction and a loopback scan host, scans a private address
# where no TV answers, has bad options rejected, and scans a fake TV (airkan
# controller and an ADB port on 10.77.0.2) into one device whose members
# check their arguments.
# Usage: tv_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

# Everything runs in a private network namespace (10.77.0.0/24 local on lo),
# so no scan reaches a real network; exits 77 where that is not allowed.
if [ "${OSTREL_PRIVATE_NETNS:-}" != 1 ]; then
  exec "$(dirname "$0")/../../libs/airkan/tests/run_in_netns.sh" setup bash "$0" "$@"
fi

source "$(dirname "$0")/isolated_env.sh" "$1"
host_with_home_logic "$(dirname "$0")/fixtures/tv/logic.js"

/usr/bin/python3 "$(dirname "$0")/fixtures/tv/fake_tv.py" 10.77.0.2 >"$work/tv.out" 2>&1 &
tv_pid=$!
for _ in $(seq 1 100); do grep -q ready "$work/tv.out" && break; sleep 0.1; done
grep -q ready "$work/tv.out" || fail "the fake TV did not start: $(cat "$work/tv.out")"

start_host 'tv-install: ' 1200
stop_host "$work/err"
kill "$tv_pid" 2>/dev/null

expected='tv-api: function | function | TypeError E_ILLEGAL_CONSTRUCTOR a TvDevice comes from ov.ostrel.tv.scan() | E_TV_INVALID_ARG: not a private IPv4 address: 127.0.0.1 | found 0 | E_TV_INVALID_ARG: at most 16 hosts | E_TV_INVALID_ARG: not a private IPv4 address: tv.local'
grep -qF "$expected" "$work/err" || fail "the logic's look at the TV API: $(grep 'tv-api' "$work/err" || tail -20 "$work/err")"

# One device: airkan and ADB endpoints merged, id and name from airkan, ADB chosen.
expected='tv-scan: ["airkan:tv-9 Living room adb airkan:6095+adb:5555"]'
grep -qF "$expected" "$work/err" || fail "the scan of the fake TV: $(grep 'tv-scan' "$work/err" || tail -20 "$work/err")"

expected='tv-frame: TypeError E_INVALID_ARG 1 arguments required, but 0 found {"expected":1,"got":0} | Not instance of ostrel_tv_bridge::TvDevice | E_TV_INVALID_ARG: expected a package name or { packageName }'
grep -qF "$expected" "$work/err" || fail "the member frame through the host: $(grep 'tv-frame' "$work/err" || tail -20 "$work/err")"

# install: a traversal refused by the app's scope; a user-data path opened beneath the user-data root.
grep -qF 'tv-install: E_TV_INVALID_ARG: directory traversal not allowed | E_TV_INVALID_APK: ' "$work/err" &&
  grep -qE 'tv-install: .* \| E_TV_INVALID_APK: /.*/none\.apk: No such file or directory' "$work/err" ||
  fail "install through the host: $(grep 'tv-install' "$work/err" || tail -20 "$work/err")"

[ "$failures" -eq 0 ] || exit 1
echo "TV API checks passed"
