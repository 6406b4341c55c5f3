#!/usr/bin/env bash
# An isolated run writes nothing into the home: with ORVANE_STATE_ROOT set, a
# fresh home and no XDG folders named (so that every default is in the home),
# the GUI host installs its desktop entry and icon, posts a notification,
# turns autostart on, downloads a file into the Downloads folder and runs its
# browser for a page; after it ends, the home holds only the command locator,
# which names the executable for other programs on purpose. The desktop files
# and the download are in the state folder, the browser's crash reports and
# settings cache in its profile there.
# Usage: isolated_home_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
start_xvfb

coproc SITE { exec python3 -u "$(dirname "$0")/fixtures/loopback_site.py"; }
site_port

# A session bus of the test's own: without one the bus library would start
# one for the display and record it in the home.
coproc BUS { exec dbus-daemon --session --nofork --print-address=1 2>/dev/null; }
bus_pid=$BUS_PID
read -r -t 30 address <&"${BUS[0]}" || { echo "FAIL: dbus-daemon did not start" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS="$address"
# A notification server on it (python3-dbusmock, installed by scripts/setup).
/usr/bin/python3 -m dbusmock --template notification_daemon >/dev/null 2>&1 &
mock_pid=$!
owned() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications 2>/dev/null | grep -q true; }
for _ in $(seq 1 600); do owned && break; sleep 0.1; done
owned || { echo "FAIL: python3-dbusmock did not start" >&2; kill "$mock_pid" "$bus_pid"; exit 1; }

trap 'kill -9 "${pid:-}" 2>/dev/null; kill "$site_pid" "$mock_pid" "$bus_pid" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT

sed "s|__ORIGIN__|http://127.0.0.1:$port|" "$(dirname "$0")/fixtures/isolated-home/logic.js" >"$work/logic.js"
host_with_home_logic "$work/logic.js"
start_host 'isolated: done' 900
lines="$(grep 'isolated: ' "$work/err")"
expect() { grep -qF -- "isolated: $1" <<<"$lines" || fail "expected 'isolated: $1' in: $lines $(tail -20 "$work/err")"; }
expect 'notification ok'
expect 'autostart ok true'
expect "download ok \"downloads $downloads/file.bin\""

# The browser starts with a page of the loopback site.
timeout 120 "$ostrel" --cli browser open "http://127.0.0.1:$port/page" >"$work/open.out" 2>&1 ||
  fail "browser open failed: $(cat "$work/open.out")"
for _ in $(seq 1 300); do
  compgen -G "$ORVANE_STATE_ROOT/cache/*/*/xdg-config/chromium/Crash Reports" >/dev/null && break
  sleep 0.1
done
stop_host "$work/err"

left=$(cd "$HOME" && find . -mindepth 1 ! -path ./.ostrel ! -path ./.ostrel/path | sort)
[ -z "$left" ] || fail "the isolated run wrote into the home: $left"
state="$ORVANE_STATE_ROOT"
[ -f "$state/desktop/applications/Ostrel.desktop" ] || fail "no desktop entry in the state folder: $(find "$state/desktop" 2>&1)"
[ -n "$(find "$state/desktop/applications" -name '*.desktop' ! -name Ostrel.desktop)" ] ||
  fail "no notification sender's entry in the state folder: $(find "$state/desktop" 2>&1)"
compgen -G "$state/desktop/icons/hicolor/256x256/apps/*.png" >/dev/null || fail "no icon in the state folder"
compgen -G "$state/desktop/autostart/*.desktop" >/dev/null || fail "no autostart entry in the state folder"
[ "$(stat -c %s "$downloads/file.bin" 2>/dev/null)" = 4096 ] || fail "the download is not in $downloads"
compgen -G "$state/cache/*/*/xdg-config/chromium/Crash Reports" >/dev/null ||
  fail "the browser's crash reports are not in its profile: $(find "$state" -maxdepth 4 -name 'xdg-*' 2>&1)"

echo "$failures failed"
[ "$failures" -eq 0 ]
