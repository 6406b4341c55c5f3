#!/usr/bin/env bash
# A notification tapped after the host has ended: the host's notification
# carries its launch text and the activator's desktop entry; the session bus
# finds the activator's service file beside that entry (in the isolated
# state folder) and starts the host for the server's activation call, and the
# started host opens the tap's target and consumes its intent. A mocked
# notification server (python3-dbusmock) stands in for the server, on a
# private session bus.
# Usage: notification_activation_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
host_with_home_logic "$(dirname "$0")/fixtures/notification_activation/logic.js"
start_xvfb

# The bus looks for services in the state folder's desktop data, where an
# isolated run installs its entries; what it starts logs to bus-err.
services="$ORVANE_STATE_ROOT/desktop/dbus-1/services"
mkdir -p "$services"
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$work</listen>
  <servicedir>$services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
coproc BUS { exec dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=1 2>"$work/bus-err"; }
bus_pid=$BUS_PID
read -r -t 30 address <&"${BUS[0]}" || { echo "FAIL: dbus-daemon did not start" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS="$address"
/usr/bin/python3 -m dbusmock --template notification_daemon -l "$work/server.log" >/dev/null 2>&1 &
mock_pid=$!
activated=""
trap 'kill -9 "${pid:-}" ${activated:+"$activated"} 2>/dev/null; kill "$mock_pid" "$bus_pid" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
owned() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true; }
wait_for() { for _ in $(seq 1 600); do eval "$1" && return 0; sleep 0.1; done; return 1; }
wait_for 'owned org.freedesktop.Notifications' ||
  { echo "FAIL: python3-dbusmock (installed by scripts/setup) did not start" >&2; exit 1; }

start_host 'activation: a1 ' 900
grep -qF 'activation: a1 ok' "$work/err" || fail "the notification was not shown: $(grep 'activation:' "$work/err")"
wait_for 'grep -q " Notify " "$work/server.log"' || fail "the server got no notification: $(cat "$work/server.log")"
notify=$(grep ' Notify ' "$work/server.log" | head -1)
launch=$(sed -n 's/.*"x-toast-launch": "\([^"]*\)".*/\1/p' <<<"$notify")
entry_name=$(sed -n 's/.*"desktop-entry": "\([^"]*\)".*/\1/p' <<<"$notify")
[ -n "$launch" ] || fail "the notification carries no launch text: $notify"
# The sender's desktop entry names the activator; its service file starts the host.
entry="$ORVANE_STATE_ROOT/desktop/applications/$entry_name.desktop"
clsid=$(sed -n 's/^X-Toast-Activator-Id={\(.*\)}$/\1/p' "$entry" 2>/dev/null | tr -d '-')
name="org.orvane.ToastActivator.C$clsid"
[ -n "$clsid" ] || fail "the desktop entry names no activator: $(cat "$entry" 2>&1)"
grep -qxF "Exec=\"$work/host/ostrel\"" "$services/$name.service" 2>/dev/null ||
  fail "the activator's service file does not start the host: $(ls "$services"; cat "$services/$name.service" 2>&1)"
owned "$name" || fail "the running host does not own $name"
stop_host "$work/err"
owned "$name" && fail "$name is still owned after the host ended"

intents="$ORVANE_STATE_ROOT/data/app_state/navigation-intents.json"
status_of() { python3 -c 'import json,sys; r=[x for x in json.load(open(sys.argv[1]))["records"] if x["id"]==sys.argv[2]]; print(r[0]["status"] if r else "gone")' "$intents" "$1" 2>/dev/null; }
[ "$(status_of a1)" = posted ] || fail "a1 is $(status_of a1) before the tap, expected posted"

# The tap, as a server hands it to a program that is not running: the bus
# starts the host, which answers once it owns the name.
path="/${name//.//}"
timeout 60 gdbus call --session --dest "$name" --object-path "$path" \
  --method org.freedesktop.Application.ActivateAction default "[<'$launch'>]" '{}' >"$work/tap-out" 2>&1 ||
  fail "the activation call failed: $(cat "$work/tap-out"; tail -20 "$work/bus-err")"
activated=$(pgrep -f "^$work/host/ostrel\$" | head -1)
[ -n "$activated" ] || fail "the bus started no host: $(tail -20 "$work/bus-err")"
wait_for 'grep -qF "navigation from notification opened" "$work/bus-err"' ||
  fail "the started host did not open the tap's target: $(grep -i 'navigation\|notification\|activation' "$work/bus-err" | tail -20)"
grep -qF 'about' <<<"$(grep -F 'navigation from notification' "$work/bus-err")" ||
  fail "the opened target is not the About page: $(grep -F 'navigation from notification' "$work/bus-err")"
wait_for '[ "$(status_of a1)" = consumed ]' || fail "the tap left a1 $(status_of a1)"
wait_for 'grep -qF "activation: posted before" "$work/bus-err"' ||
  fail "the started host's home app did not launch as a second run: $(grep -F 'activation:' "$work/bus-err")"
if [ -n "$activated" ]; then
  kill -TERM "$activated"
  for _ in $(seq 1 300); do kill -0 "$activated" 2>/dev/null || break; sleep 0.1; done
fi

[ "$failures" -eq 0 ] || exit 1
echo "notification activation checks passed"
