#!/usr/bin/env bash
# Script downloads at their limits in the real host, against a loopback
# server: into a temp folder on a full file system of its own the download
# fails with the file system's error, and a body that stalls after its first
# bytes ends the whole call within timeoutMs, retries included.
# Usage: transfer_limits_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
# Exit 77 (skipped) when no file system of its own can be had.
set -uo pipefail

# A file system of its own needs a user and mount namespace (no root needed).
if [ -z "${OSTREL_LIMITS_NAMESPACE:-}" ]; then
  unshare -Urm true 2>/dev/null || { echo "SKIP: no user and mount namespace for a small file system"; exit 77; }
  OSTREL_LIMITS_NAMESPACE=1 exec unshare -Urm bash "$0" "$@"
fi
source "$(dirname "$0")/isolated_env.sh" "$1"
unset DISPLAY WAYLAND_DISPLAY  # headless

coproc SITE { exec python3 -u "$(dirname "$0")/fixtures/loopback_site.py"; }
site_port

# The mini-apps' temp folders, where downloads are staged, on 1 MiB.
temp="$ORVANE_STATE_ROOT/cache/orvane/ovapps/temp"
mkdir -p "$temp"
mount -t tmpfs -o size=1m ostrel-temp "$temp" || { echo "FAIL: no small file system for the temp folders" >&2; exit 1; }
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "$site_pid" 2>/dev/null; umount "$temp" 2>/dev/null; rm -rf "$work"' EXIT

sed "s|__ORIGIN__|http://127.0.0.1:$port|" "$(dirname "$0")/fixtures/transfer-limits/logic.js" >"$work/logic.js"
host_with_home_logic "$work/logic.js"
start_host 'limits: done' 900
stop_host "$work/err"
lines="$(grep 'limits: ' "$work/err")"
grep -qF 'limits: full err E_IO download failed: not enough disk space | 1005 ' <<<"$lines" ||
  fail "the full disk: $lines"
seconds=$(sed -n 's/.*limits: stall err .* after \([0-9]*\) s$/\1/p' <<<"$lines")
grep -qE 'limits: stall err E_TIMEOUT ' <<<"$lines" || fail "the stall: $lines"
# One bound for the call: four attempts of 2 s each would be past it.
[ -n "$seconds" ] && [ "$seconds" -le 6 ] || fail "the stalled download took ${seconds:-?} s for a timeoutMs of 2000: $lines"

echo "$failures failed"
[ "$failures" -eq 0 ]
