#!/usr/bin/env bash
# The device members of `ov` in the real host on a display of its own, with
# xclip as the other X client: the home mini-app's logic reads the PNG that
# xclip offers as image/png into an image file of its own, then writes
# "héllo", which xclip prints; the phone call, the http hand-off and share
# give their Linux refusals; a scan without a desktop portal asks zenity (here
# a stand-in that fails) and fails with its error; the device says Linux. Then
# on an Xephyr (Xvfb cannot turn its screen) the home logic hears the monitor
# turn to portrait and back, and the folder chooser it asks for at the first
# turn gives zenity the host's window as its parent.
# Usage: device_api_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

# scripts/setup installs xclip: without it this test fails rather than skips.
command -v xclip >/dev/null || { echo "FAIL: xclip is not installed (scripts/setup installs it)" >&2; exit 1; }
source "$(dirname "$0")/isolated_env.sh" "$1"
host_with_home_logic "$(dirname "$0")/fixtures/device-api/logic.js"
mkdir -p "$work/bin"
# It lists the parent option as zenity 3 does, and keeps the arguments it was given.
cat >"$work/bin/zenity" <<EOF
#!/bin/sh
if [ "\$1" = --help-general ]; then echo "  --attach=WINDOW   Set the parent window to attach to"; exit 0; fi
printf '%s\n' "\$@" >"$work/zenity-args"
echo "no chooser in this test" >&2
exit 5
EOF
chmod 755 "$work/bin/zenity"
export PATH="$work/bin:$PATH"
start_xvfb

# xclip serves the PNG from its background half until another client takes
# the clipboard; its foreground returns first, so wait until it lists the type.
offered="$work/offered.png"
cp "$(dirname "$ostrel")/assets/AppIcon.png" "$offered"
xclip -selection clipboard -t image/png -i "$offered" >/dev/null 2>&1
for _ in $(seq 1 300); do
  xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx image/png && break
  sleep 0.1
done

start_host 'device-api: clipboard \(written\|err\)' 900
line() { grep -F "device-api: $1" "$work/err" | head -1; }
expect() { [ -n "$(line "$1")" ] || fail "no line 'device-api: $1': $(grep 'device-api' "$work/err" || tail -20 "$work/err")"; }
expect 'clipboard types ["image"]'
expect 'clipboard read ok image ov://temp/'
expect 'clipboard written'
expect 'osName ok "Linux"'
expect 'phone err 6000 makePhoneCall is not supported on Linux'
expect "http err E_PERMISSION_DENIED URL scheme 'http' is not allowed for external hand-off"
expect 'keys ok "function"'
expect 'orientation ok "portrait"'
expect 'share err 6000 share is not supported on Linux yet'
for _ in $(seq 1 100); do [ -n "$(line 'scan ')" ] && break; sleep 0.1; done
expect 'scan err 1005 the file chooser (zenity) failed: no chooser in this test'

# The one image file the read left in the app's temporary folder holds the
# offered PNG byte for byte.
files=$(find "$work" -path '*/clipboard/ov_*.png' -type f)
if [ "$(printf '%s\n' "$files" | grep -c .)" -ne 1 ]; then
  fail "expected one clipboard image file, found: '$files'"
elif ! cmp -s "$files" "$offered"; then
  fail "$files differs from the PNG xclip offered"
fi

printed=$(xclip -o -selection clipboard 2>&1)
[ "$printed" = "héllo" ] || fail "xclip printed '$printed'"
stop_host "$work/err"

# scripts/setup installs Xephyr and xrandr.
Xephyr -displayfd 3 -screen 1024x768x24 -nolisten tcp -noreset 3>"$work/xephyr-display" 2>/dev/null &
xephyr_pid=$!
for _ in $(seq 1 300); do grep -q . "$work/xephyr-display" && break; sleep 0.1; done
if grep -q . "$work/xephyr-display"; then
  export DISPLAY=":$(head -1 "$work/xephyr-display")"
  start_host "the monitor's rotation is followed" 900
  for _ in $(seq 1 300); do [ -n "$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null)" ] && break; sleep 0.1; done
  [ -n "$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null)" ] || fail "the host's window never showed"
  xrandr -o left || fail "xrandr could not turn the screen"
  wait_for_log 'device-api: turned portrait' 300 || fail "no portrait turn: $(grep 'device-api: turned' "$work/err")"
  # The folder the turn asked for: zenity is told the host's window as its parent.
  wait_for_log 'device-api: turn pick ' 300 || fail "the turn's folder chooser did not end"
  expect 'turn pick err'
  attach=$(sed -n 's/^--attach=//p' "$work/zenity-args" 2>/dev/null)
  [ -n "$attach" ] || fail "zenity was given no parent window: $(cat "$work/zenity-args" 2>&1)"
  owner=$(xprop -id "$attach" _NET_WM_PID 2>/dev/null | sed -n 's/.* = //p')
  [ "$owner" = "$pid" ] || fail "zenity's parent window $attach is not the host's (its process: '$owner')"
  xrandr -o normal
  wait_for_log 'device-api: turned landscape' 300 || fail "no landscape turn: $(grep 'device-api: turned' "$work/err")"
  [ "$(grep -c 'device-api: turned' "$work/err")" -eq 2 ] || fail "expected two turns: $(grep 'device-api: turned' "$work/err")"
  stop_host "$work/err"
else
  fail "Xephyr did not start"
fi
kill "$xephyr_pid" 2>/dev/null
wait "$xephyr_pid" 2>/dev/null

[ "$failures" -eq 0 ] || exit 1
echo "device API checks passed"
