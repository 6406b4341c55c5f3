#!/usr/bin/env bash
# The device members of `ov` in the real host on a display of its own: the
# home mini-app's logic writes "héllo" to the clipboard and xclip, another X
# client, prints it; the phone call, the http hand-off and share give their
# Linux refusals; the device says Linux.
# Usage: device_api_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

command -v xclip >/dev/null || { echo "xclip is not installed"; exit 77; }
source "$(dirname "$0")/isolated_env.sh" "$1"
host_with_home_logic "$(dirname "$0")/fixtures/device-api/logic.js"
start_xvfb

start_host 'device-api: clipboard' 900
line() { grep -F "device-api: $1" "$work/err" | head -1; }
expect() { [ -n "$(line "$1")" ] || fail "no line 'device-api: $1': $(grep 'device-api' "$work/err" || tail -20 "$work/err")"; }
expect 'clipboard written'
expect 'osName ok "Linux"'
expect 'phone err 6000 makePhoneCall is not supported on Linux'
expect "http err E_PERMISSION_DENIED URL scheme 'http' is not allowed for external hand-off"
expect 'keys ok "function"'
expect 'share err 6000 share is not supported on Linux yet'
printed=$(xclip -o -selection clipboard 2>&1)
[ "$printed" = "héllo" ] || fail "xclip printed '$printed'"
stop_host "$work/err"

[ "$failures" -eq 0 ] || exit 1
echo "device API checks passed"
