#!/usr/bin/env bash
# Notifications from the real host to a mocked notification server
# (python3-dbusmock) on a private session bus: the home mini-app's scheduled
# notifications arrive as Notify calls with their text escaped, one cancelled
# before its time never arrives, a tap from the server consumes the intent
# while the same signal from another connection does not, and a cancel closes
# the notification. The notifications name the host's desktop entry, and the
# sender's entry carries the quoted program. One scheduled far off is kept on
# disk, and after a restart of the host it arrives once and its tap still
# consumes its intent.
# Usage: notifications_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
host_with_home_logic "$(dirname "$0")/fixtures/notifications/logic.js"
start_xvfb

# The session bus and the server, both ended with the script.
coproc BUS { exec dbus-daemon --session --nofork --print-address=1 2>/dev/null; }
bus_pid=$BUS_PID
read -r -t 30 address <&"${BUS[0]}" || { echo "FAIL: dbus-daemon did not start" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS="$address"
/usr/bin/python3 -m dbusmock --template notification_daemon -l "$work/server.log" >/dev/null 2>&1 &
mock_pid=$!
trap 'kill -9 "${pid:-}" 2>/dev/null; kill "$mock_pid" "$bus_pid" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
owned() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications 2>/dev/null | grep -q true; }
for _ in $(seq 1 600); do owned && break; sleep 0.1; done
owned || { echo "FAIL: python3-dbusmock (installed by scripts/setup) did not start" >&2; exit 1; }

start_host 'notifications: n2 ' 900
line() { grep -F "notifications: $1" "$work/err" | head -1; }
expect() { [ -n "$(line "$1")" ] || fail "no line 'notifications: $1': $(grep 'notifications:' "$work/err" || tail -20 "$work/err")"; }
wait_for() { for _ in $(seq 1 600); do eval "$1" && return 0; sleep 0.1; done; return 1; }
notify_lines() { grep ' Notify ' "$work/server.log" 2>/dev/null; }

wait_for '[ -n "$(line "permission ")" ] && [ -n "$(line "n3 ")" ] && [ -n "$(line "bad ")" ] && [ -n "$(line "n4 ")" ]'
expect 'permission ok "granted"'
expect 'n1 ok {"id":"n1","status":"scheduled"}'
expect 'n2 ok {"id":"n2","status":"scheduled"}'
expect 'n3 ok {"id":"n3","status":"scheduled"}'
expect "bad err 1002 ov.host.notification.show no longer takes applink"
expect 'n4 ok {"id":"n4","status":"scheduled"}'
schedule="$ORVANE_STATE_ROOT/data/app_state/toast_schedule.json"
grep -qF '"after restart"' "$schedule" 2>/dev/null || fail "n4 is not in the schedule file: $(cat "$schedule" 2>&1)"

wait_for '[ "$(notify_lines | wc -l)" -ge 2 ]' || fail "the server got no two notifications: $(cat "$work/server.log")"
first=$(notify_lines | sed -n 1p)
second=$(notify_lines | sed -n 2p)
case "$first$second" in
  *'"R&amp;D &lt;b&gt;news&lt;/b&gt;" "say &quot;hi&quot;" ["default", ""]'*) ;;
  *) fail "the first notification's text was not escaped: $first / $second" ;;
esac
grep -qF '{"desktop-entry": "app.orvane.windows", "x-toast-launch": "ovnotify:v1:' <<<"$first$second" || fail "no desktop-entry hint: $first"
# Each carries the host's icon, named by its file in the state folder.
icon="file://$ORVANE_STATE_ROOT/desktop/icons/hicolor/256x256/apps/app.orvane.windows.png"
grep -qF "\"Ostrel\" 0 \"$icon\"" <<<"$first" || fail "the notification has no app icon $icon: $first"
grep -qF '{"desktop-entry": "app.orvane.windows", "suppress-sound": True, "x-toast-launch": "ovnotify:v1:' <<<"$first$second" ||
  fail "the silent one has no suppress-sound hint: $first / $second"
# The ids the server gave, in the order it was asked.
if grep -q '"second"' <<<"$first"; then n2_id=1 n1_id=2; else n1_id=1 n2_id=2; fi

intents="$ORVANE_STATE_ROOT/data/app_state/navigation-intents.json"
status_of() { python3 -c 'import json,sys; r=[x for x in json.load(open(sys.argv[1]))["records"] if x["id"]==sys.argv[2]]; print(r[0]["status"] if r else "gone")' "$intents" "$1" 2>/dev/null; }
[ "$(status_of n1)" = posted ] || fail "n1 is $(status_of n1), expected posted"
[ "$(status_of n3)" = gone ] || fail "the cancelled n3 is $(status_of n3)"

# Another connection speaks for the server: nothing happens. Then the server taps n1.
gdbus emit --session --object-path /org/freedesktop/Notifications \
  --signal org.freedesktop.Notifications.ActionInvoked "$n2_id" default >/dev/null || fail "gdbus emit failed"
gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
  --method org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.Notifications ActionInvoked us \
  "[<uint32 $n1_id>, <'default'>]" >/dev/null || fail "the mock did not emit"
wait_for '[ "$(status_of n1)" = consumed ]' || fail "the tap left n1 $(status_of n1)"
[ "$(status_of n2)" != consumed ] || fail "a signal from another connection consumed n2"

# The later cancel closes n2 and removes its intent.
wait_for '[ -n "$(line "cancel n2 ")" ]'
expect 'cancel n2 ok undefined'
wait_for 'grep -q " CloseNotification $n2_id\$" "$work/server.log"' || fail "no CloseNotification $n2_id: $(cat "$work/server.log")"
[ "$(status_of n2)" = gone ] || fail "n2 is $(status_of n2) after its cancel"
[ "$(notify_lines | wc -l)" -eq 2 ] || fail "the server got $(notify_lines | wc -l) notifications, expected 2"

# An isolated run keeps its desktop entries in the state folder.
entry="$ORVANE_STATE_ROOT/desktop/applications/Ostrel.desktop"
grep -qx "Exec=\"$work/host/ostrel\"" "$entry" 2>/dev/null || fail "the desktop entry does not start the host: $(cat "$entry" 2>&1)"
stop_host "$work/err"

# Rather than waiting ten minutes, n4's time is moved to 40 s from now, past the
# restart, and n5's into the past, as if the host had stayed down past it. The
# next start re-arms n4, which then shows once and leaves the disk; n5 is
# released unshown with its intent.
grep -qF '"after restart"' "$schedule" 2>/dev/null || fail "n4 did not outlive the host: $(cat "$schedule" 2>&1)"
grep -qF '"lost"' "$schedule" 2>/dev/null || fail "n5 did not outlive the host: $(cat "$schedule" 2>&1)"
grep -qF '"never"' "$schedule" && fail "the cancelled n3 is still in the schedule file"
python3 -c '
import json, sys, time
d = json.load(open(sys.argv[1]))
soon = (int(time.time() * 1000) + 40000 + 11644473600000) * 10000
for r in d["scheduled"]:
    r["deliveryTime"] = soon if r["title"] == "after restart" else 1
json.dump(d, open(sys.argv[1], "w"))' "$schedule" || fail "the schedule file is not JSON: $(cat "$schedule")"
[ "$(status_of n5)" = posted ] || fail "n5 is $(status_of n5) before the restart, expected posted"
cp "$(dirname "$0")/fixtures/notifications/restart.js" "$work/host/assets/app.ostrel.home/logic.js"
start_host 'notifications: restarted' 900
grep -q 'notifications: restarted' "$work/err" || fail "the restarted host did not start its home app: $(tail -20 "$work/err")"
grep -qF '1 scheduled notification(s) re-armed' "$work/err" || fail "no re-arm at start: $(grep -i schedul "$work/err")"
grep -qF '"lost"' "$schedule" && fail "the lost n5 is still in the schedule file"
[ "$(status_of n5)" = gone ] || fail "the lost n5 is $(status_of n5) after the restart, expected released"
for _ in $(seq 1 1200); do [ "$(notify_lines | wc -l)" -ge 3 ] && break; sleep 0.1; done
[ "$(notify_lines | wc -l)" -ge 3 ] || fail "n4 did not arrive after the restart: $(cat "$work/server.log")"
notify_lines | sed -n 3p | grep -qF '"after restart"' || fail "the third notification is not n4: $(notify_lines | sed -n 3p)"
wait_for '! grep -qF "\"after restart\"" "$schedule"' || fail "n4 stayed in the schedule file after it was shown"
[ "$(status_of n4)" = posted ] || fail "n4 is $(status_of n4) after the restart, expected posted"
gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
  --method org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.Notifications ActionInvoked us \
  "[<uint32 3>, <'default'>]" >/dev/null || fail "the mock did not emit"
wait_for '[ "$(status_of n4)" = consumed ]' || fail "the tap left n4 $(status_of n4)"
[ "$(notify_lines | wc -l)" -eq 3 ] || fail "the server got $(notify_lines | wc -l) notifications, expected 3"
stop_host "$work/err"

[ "$failures" -eq 0 ] || exit 1
echo "notification checks passed"
