#!/usr/bin/env bash
# The host a self-update relaunched, under a window manager (openbox): with
# the relaunch marker beside the executable and another program's window over
# the middle of the screen, the host's window shows centred on the screen and
# above that window, and the marker is gone.
# Usage: update_relaunch_window_end_to_end_test.sh <path to the built ostrel> <screenshot folder>
set -uo pipefail

shots=${2:?usage: update_relaunch_window_end_to_end_test.sh <ostrel> <screenshot folder>}
command -v openbox >/dev/null || { echo "SKIP: no openbox (scripts/setup installs it)"; exit 77; }
[ -r /etc/xdg/openbox/rc.xml ] || { echo "SKIP: no openbox configuration"; exit 77; }
command -v xmessage >/dev/null || { echo "SKIP: no xmessage (scripts/setup installs x11-utils)"; exit 77; }
source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
screen="python3 $(dirname "$0")/window_journey_screen.py"
rm -rf "$shots"
mkdir -p "$shots"
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "${other:-}" "${wm_pid:-}" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
# New windows get no focus: what brings the host's window to the front is the host.
sed 's|<focusNew>yes</focusNew>|<focusNew>no</focusNew>|' /etc/xdg/openbox/rc.xml >"$work/openbox-rc.xml"
start_openbox --config-file "$work/openbox-rc.xml"

# The relaunched copy: the self-update writes the marker beside the new executable.
mkdir -p "$work/host"
cp "$ostrel" "$work/host/ostrel"
cp -R "$(dirname "$ostrel")/assets" "$work/host/assets"
ostrel="$work/host/ostrel"
: >"$work/host/.ov-update-relaunch"

# Another program's window over the middle of the screen, the active one.
xmessage -geometry 640x400+320+200 -bg '#20a040' "another program" &
other=$!
for _ in $(seq 1 100); do [ "$(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*' | wc -l)" -ge 1 ] && break; sleep 0.1; done

start_host 'host window centred and raised after an update' 900
grep -q 'host window centred and raised after an update' "$work/err" || fail "the host did not centre and raise its window: $(tail -20 "$work/err")"
sleep 0.5
$screen shot "$shots/relaunched.png"
echo "screenshot in $shots/relaunched.png"
[ ! -e "$work/host/.ov-update-relaunch" ] || fail "the relaunch marker is still there"

host_id=""
for id in $(xprop -root _NET_CLIENT_LIST | grep -o '0x[0-9a-f]*'); do
  xprop -id "$id" _NET_WM_NAME 2>/dev/null | grep -q '"Ostrel"' && host_id=$id
done
if [ -z "$host_id" ]; then
  fail "the window manager lists no Ostrel window"
else
  read -r x y w h < <(xwininfo -id "$host_id" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
  screen_w=1280 screen_h=800
  dx=$(( x - (screen_w - w) / 2 )) dy=$(( y - (screen_h - h) / 2 ))
  [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ] || fail "the window is at $x,$y (${w}x$h), not centred on the ${screen_w}x$screen_h screen"
  top=$(xprop -root _NET_CLIENT_LIST_STACKING | grep -o '0x[0-9a-f]*' | tail -1)
  [ "$((top))" -eq "$((host_id))" ] || fail "the window manager stacks $top on top, not the host's window $host_id"
  # Where both windows lie, the screen shows the host's window, not the green one.
  [ "$($screen pixel 640 400)" != "32 160 64" ] || fail "the other program's window is drawn over the host's"
fi
stop_host "$work/err"

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
