#!/usr/bin/env bash
# A notification tapped through the desktop's activation of the host: the
# host's notifications name its desktop entry, which is D-Bus activatable by
# the host's application id, with the id's service file beside it (in the
# isolated state folder). The running host owns the id and answers the
# application interface: a notification's action opens the tap's target,
# Activate shows the window. After the host has ended, the session bus starts
# it from the service file for the same call, and the started host opens the
# tap's target and consumes its intent. A mocked notification server
# (python3-dbusmock) stands in for the server, on a private session bus.
# Usage: notification_activation_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
host_with_home_logic "$(dirname "$0")/fixtures/notification_activation/logic.js"
start_xvfb

# The bus looks for services in the state folder's desktop data, where an
# isolated run installs its entries; what it starts logs to bus-err. A host
# started under load may take a while to own its name.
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
  <limit name="service_start_timeout">180000</limit>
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
# A call of the application interface on the host's id, which may wait for
# the bus to start the host: `app_call <method> <argument>...`
app_call() {
  local method=$1
  shift
  timeout 180 gdbus call --session --timeout 170 --dest "$app_id" --object-path "$app_path" \
    --method "org.freedesktop.Application.$method" "$@"
}

start_host 'activation: a2 ' 900
grep -qF 'activation: a1 ok' "$work/err" || fail "a1 was not shown: $(grep 'activation:' "$work/err")"
grep -qF 'activation: a2 ok' "$work/err" || fail "a2 was not shown: $(grep 'activation:' "$work/err")"
wait_for '[ "$(grep -c " Notify " "$work/server.log")" -ge 2 ]' ||
  fail "the server got no two notifications: $(cat "$work/server.log")"
launch_of() { grep ' Notify ' "$work/server.log" | grep -F "\"$1\"" | head -1 | sed -n 's/.*"x-toast-launch": "\([^"]*\)".*/\1/p'; }
launch1=$(launch_of 'tap me now')
launch2=$(launch_of 'tap me later')
[ -n "$launch1" ] && [ -n "$launch2" ] || fail "the notifications carry no launch text: $(grep ' Notify ' "$work/server.log")"

# The notification names the host's entry, D-Bus activatable by the entry's
# id, whose service file starts the host.
app_id=$(grep ' Notify ' "$work/server.log" | head -1 | sed -n 's/.*"desktop-entry": "\([^"]*\)".*/\1/p')
app_path="/${app_id//.//}"
app_path=${app_path//-/_}
[ "$app_id" = app.orvane.windows ] || fail "the notification names the entry '$app_id', not the host's app.orvane.windows"
entry="$ORVANE_STATE_ROOT/desktop/applications/$app_id.desktop"
wait_for '[ -f "$entry" ]' || fail "no desktop entry $entry: $(ls "$ORVANE_STATE_ROOT/desktop/applications" 2>&1)"
grep -qx 'DBusActivatable=true' "$entry" || fail "the host's entry is not D-Bus activatable: $(cat "$entry" 2>&1)"
grep -qx "Name=$app_id" "$services/$app_id.service" 2>/dev/null &&
  grep -qxF "Exec=\"$work/host/ostrel\"" "$services/$app_id.service" ||
  fail "the id's service file does not start the host: $(ls "$services"; cat "$services/$app_id.service" 2>&1)"
wait_for 'owned "$app_id"' || fail "the running host does not own $app_id"

# The sender's entry still names the activator, which the running host owns.
clsid=$(sed -n 's/^X-Toast-Activator-Id={\(.*\)}$/\1/p' "$ORVANE_STATE_ROOT/desktop/applications/Ostrel.desktop" 2>/dev/null | tr -d '-')
activator="org.orvane.ToastActivator.C$clsid"
[ -n "$clsid" ] || fail "the sender's entry names no activator"
owned "$activator" || fail "the running host does not own $activator"

intents="$ORVANE_STATE_ROOT/data/app_state/navigation-intents.json"
status_of() { python3 -c 'import json,sys; r=[x for x in json.load(open(sys.argv[1]))["records"] if x["id"]==sys.argv[2]]; print(r[0]["status"] if r else "gone")' "$intents" "$1" 2>/dev/null; }
[ "$(status_of a1)" = posted ] || fail "a1 is $(status_of a1) before its tap, expected posted"
[ "$(status_of a2)" = posted ] || fail "a2 is $(status_of a2) before its tap, expected posted"

# The running host takes a tap handed to it by its id, as a click takes it,
# and Activate, as a second start.
app_call ActivateAction default "[<'$launch1'>]" '{}' >"$work/tap-out" 2>&1 ||
  fail "the running host did not answer the action: $(cat "$work/tap-out")"
wait_for 'grep -qF "navigation from notification opened" "$work/err"' ||
  fail "the running host did not open a1's target: $(grep -i 'navigation\|notification' "$work/err" | tail -20)"
grep -F 'navigation from notification' "$work/err" | grep -qF about ||
  fail "the opened target is not the About page: $(grep -F 'navigation from notification' "$work/err")"
wait_for '[ "$(status_of a1)" = consumed ]' || fail "the tap left a1 $(status_of a1)"
# GLib's launcher sends Activate, as a desktop's launcher does.
timeout 180 gapplication launch "$app_id" >"$work/activate-out" 2>&1 ||
  fail "the running host did not answer Activate: $(cat "$work/activate-out")"
wait_for 'grep -qF "activated by the desktop with 0 thing(s) to open" "$work/err"' ||
  fail "Activate did not reach the host's window: $(grep -i 'activat' "$work/err" | tail -10)"
stop_host "$work/err"
owned "$app_id" && fail "$app_id is still owned after the host ended"
owned "$activator" && fail "$activator is still owned after the host ended"

# The tap after the host ended, as a server hands it to a program that is not
# running: the bus starts the host from the service file, which answers once
# it owns the id.
[ "$(status_of a2)" = posted ] || fail "a2 is $(status_of a2) after the host ended, expected posted"
app_call ActivateAction default "[<'$launch2'>]" '{}' >"$work/tap-out" 2>&1 ||
  fail "the activation call failed: $(cat "$work/tap-out"; tail -20 "$work/bus-err")"
activated=$(pgrep -f "^$work/host/ostrel\$" | head -1)
[ -n "$activated" ] || fail "the bus started no host: $(tail -20 "$work/bus-err")"
wait_for 'grep -qF "navigation from notification opened" "$work/bus-err"' ||
  fail "the started host did not open the tap's target: $(grep -i 'navigation\|notification\|activation' "$work/bus-err" | tail -20)"
grep -F 'navigation from notification' "$work/bus-err" | grep -qF about ||
  fail "the opened target is not the About page: $(grep -F 'navigation from notification' "$work/bus-err")"
wait_for '[ "$(status_of a2)" = consumed ]' || fail "the tap left a2 $(status_of a2)"
wait_for 'grep -qF "activation: posted before" "$work/bus-err"' ||
  fail "the started host's home app did not launch as a second run: $(grep -F 'activation:' "$work/bus-err")"
if [ -n "$activated" ]; then
  kill -TERM "$activated"
  for _ in $(seq 1 300); do kill -0 "$activated" 2>/dev/null || break; sleep 0.1; done
fi

[ "$failures" -eq 0 ] || exit 1
echo "notification activation checks passed"
