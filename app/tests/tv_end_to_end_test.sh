#!/usr/bin/env bash
# The TV API in the real host: the home mini-app's logic is replaced by one
# that finds the TvDevice class and `ov.ostrel.tv.scan` on its context, is
# refused a construction and a loopback scan host, scans a private address
# where no TV answers, has bad options rejected, and scans a fake TV (airkan
# controller and an ADB port on 10.77.0.2) into one device whose members
# check their arguments. Then the TVs are authorised: the ADB prompt is left
# unanswered (time-out, then cancel), and the airkan TV on 10.77.0.3 pairs by
# PIN after wrong codes. A second run installs an APK of the app's user-data
# folder on the paired TV (install code, multipart upload, one progress event
# per percent), pushes it to an ADB device for its package manager, takes
# that device's screenshot as a JPEG of the asked width, finds it again as a
# device that does not answer once it takes no new connection, and is
# refused two paths that lead out of that folder.
# Usage: tv_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

# Everything runs in a private network namespace (10.77.0.0/24 local on lo),
# so no scan reaches a real network; exits 77 where that is not allowed.
if [ "${OSTREL_PRIVATE_NETNS:-}" != 1 ]; then
  exec "$(dirname "$0")/../../libs/airkan/tests/run_in_netns.sh" setup bash "$0" "$@"
fi

source "$(dirname "$0")/isolated_env.sh" "$1"
host_with_home_logic "$(dirname "$0")/fixtures/tv/logic.js"

# The tests' own PIN key; the product's is a setting they never use.
export OSTREL_AIRKAN_PIN_KEY=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0
/usr/bin/python3 "$(dirname "$0")/fixtures/tv/fake_tv.py" 10.77.0.2 10.77.0.3 10.77.0.4 >"$work/tv.out" 2>&1 &
tv_pid=$!
for _ in $(seq 1 100); do grep -q ready "$work/tv.out" && break; sleep 0.1; done
grep -q ready "$work/tv.out" || fail "the fake TV did not start: $(cat "$work/tv.out")"

start_host 'tv-adb: ' 1200
stop_host "$work/err"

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

# ADB: the key is offered and the prompt never answered.
expected='tv-adb: E_TV_UNAUTHORIZED: the device was not authorized within 1s (dialog dismissed or not answered) | E_TV_CANCELLED: authorization cancelled'
grep -qF "$expected" "$work/err" || fail "the ADB authorisation: $(grep 'tv-adb' "$work/err" || tail -20 "$work/err")"
[ "$(grep -c 'adb key offered' "$work/tv.out")" -eq 2 ] || fail "two key offers expected: $(cat "$work/tv.out")"

# airkan: five wrong codes end a pairing; four and then the PIN pair; paired, a
# kept `result` alone resolves. One PIN per flow, one completion, no withdrawal.
wrong='pin:false,pin:true,pin:true,pin:true,pin:true'
expected="tv-pin: airkan:tv-7 airkan false | $wrong E_TV_WRONG_CODE: 5 wrong codes; start again | $wrong paired true | again paired"
grep -qF "$expected" "$work/err" || fail "the PIN pairing: $(grep 'tv-pin' "$work/err" || tail -20 "$work/err")"
[ "$(grep -c '^requestAuth pin' "$work/tv.out")" -eq 2 ] && [ "$(grep -c '^requestAuth paired' "$work/tv.out")" -eq 1 ] &&
  [ "$(grep -c '^completeAuth sealed' "$work/tv.out")" -eq 1 ] && ! grep -q -e cancelAuth -e unreadable "$work/tv.out" ||
  fail "the TV's side of the pairing: $(cat "$work/tv.out")"
store=$(find "$work" -name airkan.json | head -1)
serial() { /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["devices"]["10.77.0.3"]["serial_num"])' "$store" 2>/dev/null; }
[ -n "$store" ] && [ "$(serial)" = 200 ] || fail "the stored pairing: $(cat "$store" 2>/dev/null)"

# Second run: demo-1.2.apk in the home app's user-data folder, and two links out of it.
folder=$(find "$work" -type d -path '*/orvane/userdata/*' -prune | head -1)
if [ -z "$folder" ]; then
  fail "no user-data folder after the first run"
else
  mkdir -p "$work/outside"
  /usr/bin/python3 - "$folder/demo-1.2.apk" "$work/outside/secret.apk" <<'PY'
import os, sys, zipfile
for path, size in ((sys.argv[1], 3_000_000), (sys.argv[2], 1000)):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_STORED) as apk:
        apk.writestr('AndroidManifest.xml', b'\x03\x00\x08\x00\x08\x00\x00\x00')
        apk.writestr('assets/blob', os.urandom(size))
PY
  ln -s "$work/outside/secret.apk" "$folder/link.apk"
  ln -s "$work/outside" "$folder/sub"
  cp "$(dirname "$0")/fixtures/tv/install_logic.js" "$work/host/assets/app.ostrel.home/logic.js"
  start_host 'tv-outside: ' 1200
  stop_host "$work/err"
  apk_size=$(stat -c %s "$folder/demo-1.2.apk")
  expected="tv-upload: install:false,install:true installed | "
  grep -qF "$expected" "$work/err" && grep -qE "tv-upload: .* events, one per percent true \| first 0/$apk_size last $apk_size/$apk_size" "$work/err" ||
    fail "the install: $(grep 'tv-upload' "$work/err" || tail -20 "$work/err") | $(grep -E 'resource scope refused' "$work/err" | head -5) | $(grep -iE 'session|onLaunch|onShow|Creating WebView|Dropping OvApp|Installing home' "$work/err" | head -40)"
  events=$(grep -oE 'tv-upload: .* \| ([0-9]+) events' "$work/err" | grep -oE '[0-9]+ events' | grep -oE '[0-9]+')
  [ -n "$events" ] && [ "$events" -ge 2 ] && [ "$events" -le 101 ] || fail "progress events: $events"
  # The exact body arrived once, sized by Content-Length, with the serial 10 higher.
  apk_sha=$(sha256sum "$folder/demo-1.2.apk" | cut -d' ' -f1)
  uploads=$(grep -c '^upload ' "$work/tv.out")
  grep -qF "upload exact demo-1.2.apk $apk_size $apk_sha airkanserial_num=210 paired" "$work/tv.out" && [ "$uploads" -eq 1 ] ||
    fail "the upload the TV got: $(grep -e upload -e install "$work/tv.out")"
  [ "$(serial)" = 210 ] || fail "the serial after the install: $(cat "$store")"
  # ADB: the file pushed whole to a temporary file, installed with -r, removed.
  grep -qF "tv-push: adb adb:fake-android-id installed | last $apk_size/$apk_size | true" "$work/err" ||
    fail "the ADB install: $(grep 'tv-push' "$work/err" || tail -20 "$work/err")"
  grep -qF "tv-shot: ff d8 ff 400x1" "$work/err" || fail "the ADB screenshot: $(grep 'tv-shot' "$work/err" || tail -20 "$work/err")"
  grep -qF 'tv-rescan: adb unresponsive=true [{"ip":"10.77.0.4","transport":"adb","port":5555}]' "$work/err" ||
    fail "the rescan of the held ADB device: $(grep 'tv-rescan' "$work/err" || tail -20 "$work/err")"
  remote=$(grep -oE "^adb push /data/local/tmp/ostrel-[0-9a-f]{16}\.apk $apk_size $apk_sha\$" "$work/tv.out" | cut -d' ' -f3)
  [ -n "$remote" ] && grep -qxF "adb shell:'pm' 'install' '-r' '$remote'; echo '"$'\x1e'"ostrel-exit:'\$?" "$work/tv.out" &&
    grep -qF "adb shell:'rm' '-f' '$remote'" "$work/tv.out" || fail "what the ADB device got: $(grep '^adb' "$work/tv.out")"
  expected="tv-outside: 0 E_TV_INVALID_APK: $folder/link.apk: Invalid cross-device link | 0 E_TV_INVALID_APK: $folder/sub/secret.apk: Invalid cross-device link | left waiting install"
  grep -qF "$expected" "$work/err" || fail "paths out of the folder: $(grep 'tv-outside' "$work/err" || tail -20 "$work/err")"
fi
kill "$tv_pid" 2>/dev/null

[ "$failures" -eq 0 ] || exit 1
echo "TV API checks passed"
