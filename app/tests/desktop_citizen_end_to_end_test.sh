#!/usr/bin/env bash
# The host window as a window of the desktop's, under openbox, driven from
# outside only (XTest through xdotool, wmctrl, xprop), each step kept as a
# screenshot:
#   minimise  the caption's minimise iconifies the window, which stays in the
#             window manager's list; `wmctrl -a` brings it back with its
#             pixels, and a click on it works
#   again     a second start hands over to the running host and ends with 0:
#             the minimised window comes back and is the active one
#   moves     a move by `wmctrl -e` and a drag of the window manager's: the
#             menu bar stays on its owner, during the drag too
#   props     WM_CLASS as the desktop entry's StartupWMClass, _NET_WM_PID, a
#             resize below the minimum size held, and the window manager's
#             maximise and its undoing taken by the host
#   bare      openbox ended: minimise hides the window and its menu bar, a
#             second start shows them again
# Usage: desktop_citizen_end_to_end_test.sh <path to the built ostrel, with assets/ beside it> <screenshot folder>
set -uo pipefail

shots=${2:?usage: desktop_citizen_end_to_end_test.sh <ostrel> <screenshot folder>}
for tool in openbox xdotool wmctrl xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool (scripts/setup installs it)"; exit 77; }
done
source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "${wm_pid:-}" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
start_openbox
screen="python3 $(dirname "$0")/window_journey_screen.py"
rm -rf "$shots"
mkdir -p "$shots"
echo "screenshots of each step in $shots"

dump_logs() { [ -s "$work/err" ] && { echo "---- host log ----"; tail -60 "$work/err"; } >&2; }
# A minute at most for anything the host or the window manager brings about.
limit=600
# The host's window as the window manager lists it (by _NET_WM_PID), in $win.
find_window() { win=$(wmctrl -lp | awk -v p="$pid" '$3 == p && $NF == "Ostrel" {print $1; exit}'); [ -n "$win" ]; }
# Where a window is on the screen and its size: "left top width height".
geometry() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {if (h != "") print x, y, w, h}'
}
at_geometry() { [ "$(geometry "$1")" = "$2" ]; }
# The window's ICCCM state ("Normal", "Iconic") and whether the window manager lists it.
wm_state() { xprop -id "$win" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p'; }
in_state() { [ "$(wm_state)" = "$1" ]; }
listed() { xprop -root _NET_CLIENT_LIST | grep -qiE "(# |, )$(printf '0x%x' "$((win))")(,|$)"; }
active() { [ "$(xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*# //p')" = "$(printf '0x%x' "$((win))")" ]; }
# The host's shown override-redirect window whose top-left corner is the
# window's (the menu bar "File Help"), in $bar.
menu_bar() {
  local left top _
  read -r left top _ < <(geometry "$win")
  bar=$(xwininfo -root -children | sed -n "s/^ *\(0x[0-9a-f]*\) .*(\"$class\" \"$class\") *[0-9]*x\([0-9]*\)+\([0-9-]*\)+\([0-9-]*\) .*/\1 \2 \3 \4/p" |
    while read -r id h x y; do
      [ "$x" = "$left" ] && [ "$y" = "$top" ] && [ "$h" -lt 60 ] || continue
      xwininfo -id "$id" | grep -q 'Override Redirect State: yes' && xwininfo -id "$id" | grep -q 'IsViewable' && { echo "$id"; break; }
    done)
  [ -n "$bar" ]
}
# Whether the menu bar $bar sits at the window's top-left corner.
bar_on_owner() {
  local left top bx by _
  read -r left top _ < <(geometry "$win")
  read -r bx by _ < <(geometry "$bar")
  [ -n "${by:-}" ] && [ "$bx" = "$left" ] && [ "$by" = "$top" ]
}
# The screen's colours at points of the window (from its top-left corner):
# the sidebar and its first row, the page, the caption strip.
points="60 400 100 45 700 500 600 14 300 300"
colours() {
  local left top x y _
  read -r left top _ < <(geometry "$win")
  set -- $points
  while [ $# -gt 0 ]; do x=$1 y=$2; shift 2; $screen pixel $((left + x)) $((top + y)); done | paste -sd'|'
}
shows() { [ "$(colours)" = "$1" ]; }
# The window's colours, in $seen, once two samples half a second apart agree
# and none is black.
settled() {
  seen=$(colours)
  sleep 0.5
  [ "$seen" = "$(colours)" ] && ! grep -qE '(^|[|])0 0 0([|]|$)' <<<"$seen"
}
# A click at a point of the window (from its top-left corner).
click_in() {
  local left top _
  read -r left top _ < <(geometry "$win")
  xdotool mousemove $((left + $1)) $((top + $2)) click 1
}
# The caption's minimise: the first of the three buttons at the caption's
# right end, each 46 pixels wide on a caption 28 high (at 96 dpi).
minimise_by_caption() { local _ _t w; read -r _ _t w _ < <(geometry "$win"); click_in $((w - 3 * 46 + 23)) 14; }
window_file="$ORVANE_STATE_ROOT/data/app_state/shell-window-v1.json"
saved_maximised() { grep -q '"maximized": true' "$window_file" 2>/dev/null; }

start_host 'host window shows the page of app.ostrel.home:pages/index' $((limit * 2))
grep -q 'host window shows the page' "$work/err" || { dump_logs; echo "FAIL: the host window did not open" >&2; exit 1; }
wait_until $limit find_window || { dump_logs; echo "FAIL: the window manager lists no window of the host: $(wmctrl -lp)" >&2; exit 1; }
class=$(xprop -id "$win" WM_CLASS | sed -n 's/.* = "\([^"]*\)".*/\1/p')
wait_until $limit menu_bar || fail "no menu bar at the window's corner: $(xwininfo -root -children | grep "$class")"
$screen shot "$shots/start.png"

# ---- minimise with the caption, back with wmctrl -a, a click works.
wait_until $limit settled || fail "minimise: the window does not settle: $seen"
before=$seen
minimise_by_caption
wait_until $limit in_state Iconic || fail "minimise: the window's state is '$(wm_state)', not Iconic"
xprop -id "$win" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN || fail "minimise: not hidden: $(xprop -id "$win" _NET_WM_STATE)"
listed || fail "minimise: the window left the window manager's list: $(xprop -root _NET_CLIENT_LIST)"
wait_until $limit eval '! xwininfo -id "$bar" 2>/dev/null | grep -q IsViewable' || fail "minimise: the menu bar is still shown"
$screen shot "$shots/minimised.png"
wmctrl -i -a "$win"
wait_until $limit in_state Normal || fail "restore: the window's state is '$(wm_state)' after wmctrl -a"
wait_until $limit shows "$before" || fail "restore: the window shows '$(colours)', before it showed '$before'"
wait_until $limit menu_bar || fail "restore: the menu bar did not come back"
$screen shot "$shots/restored.png"
click_in 79 111  # the sidebar's "About"
wait_for_log 'host window shows the page of app.ostrel.home:pages/about' $limit ||
  fail "restore: a click on About did not open its page"

# ---- a second start hands over and ends with 0; the window comes back.
minimise_by_caption
wait_until $limit in_state Iconic || fail "again: the window's state is '$(wm_state)', not Iconic"
timeout 120 "$ostrel" >"$work/second.out" 2>"$work/second.err"
rc=$?
[ "$rc" -eq 0 ] || fail "again: the second start ended with $rc: $(tail -5 "$work/second.err")"
wait_until $limit in_state Normal || fail "again: the window's state is '$(wm_state)' after the second start"
wait_until $limit active || fail "again: the active window is $(xprop -root _NET_ACTIVE_WINDOW), not $win"
kill -0 "$pid" 2>/dev/null || fail "again: the first host ended"
$screen shot "$shots/second-start.png"

# ---- moves: wmctrl -e, then a drag of openbox's (Alt and the left button).
wait_until $limit menu_bar || fail "moves: no menu bar"
wmctrl -i -r "$win" -e 0,60,50,-1,-1
wait_until $limit eval 'geometry "$win" | grep -q "^60 50 "' || fail "moves: wmctrl -e left the window at $(geometry "$win")"
wait_until $limit bar_on_owner || fail "moves: after wmctrl -e the menu bar is at $(geometry "$bar"), its owner at $(geometry "$win")"
# Up and left, so that where the bar was is the window's own place after.
wmctrl -i -r "$win" -e 0,300,200,-1,-1
wait_until $limit eval 'geometry "$win" | grep -q "^300 200 "' || fail "moves: wmctrl -e left the window at $(geometry "$win")"
wait_until $limit bar_on_owner || fail "moves: the menu bar is at $(geometry "$bar"), its owner at $(geometry "$win")"
wait_until $limit settled || fail "moves: the window does not settle: $seen"
before=$seen
read -r left top _ < <(geometry "$win")
moved() { ! geometry "$win" | grep -q "^$left $top "; }
# A press the window manager took before it saw Alt held starts no drag; a
# person lets go and drags again, at most three times.
for _ in 1 2 3; do
  xdotool mousemove $((left + 700)) $((top + 500)) keydown alt mousedown 1
  for _ in 1 2 3 4 5; do xdotool mousemove_relative -- -8 -6; done
  wait_until 100 moved && break
  xdotool mouseup 1 keyup alt
done
wait_until $limit moved || fail "moves: openbox's drag did not move the window"
# Still dragging: the window manager has told the window nothing yet.
wait_until $limit bar_on_owner || fail "moves: during the drag the menu bar is at $(geometry "$bar"), its owner at $(geometry "$win")"
xdotool mouseup 1 keyup alt
wait_until $limit bar_on_owner || fail "moves: after the drag the menu bar is at $(geometry "$bar"), its owner at $(geometry "$win")"
$screen shot "$shots/moved.png"
# Where the bar was before the drag, the window shows its own pixels again.
wait_until $limit shows "$before" || fail "moves: after the drag the window shows '$(colours)', before it '$before'"

# ---- what a taskbar and a window manager read, and their resize and maximise.
entry_class=$(sed -n 's/^StartupWMClass=//p' $(grep -L '^NoDisplay=true' "$ORVANE_STATE_ROOT"/desktop/applications/*.desktop 2>/dev/null) | head -1)
[ -n "$entry_class" ] || fail "props: no desktop entry with a StartupWMClass in $ORVANE_STATE_ROOT/desktop/applications"
xprop -id "$win" WM_CLASS | grep -qxF "WM_CLASS(STRING) = \"$entry_class\", \"$entry_class\"" ||
  fail "props: $(xprop -id "$win" WM_CLASS), the desktop entry's StartupWMClass is $entry_class"
net_pid=$(xprop -id "$win" _NET_WM_PID | sed -n 's/.* = //p')
[ "$net_pid" = "$pid" ] || pgrep -P "$pid" | grep -qx "$net_pid" || fail "props: _NET_WM_PID is '$net_pid', the host is $pid"
xprop -id "$win" WM_CLIENT_MACHINE | grep -qF "\"$(uname -n)\"" || fail "props: $(xprop -id "$win" WM_CLIENT_MACHINE)"
read -r min_w min_h < <(xprop -id "$win" WM_NORMAL_HINTS | sed -n 's/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p')
if [ -z "${min_h:-}" ] || [ "$min_w" -le 300 ] || [ "$min_h" -le 250 ]; then
  fail "props: no minimum size above 300x250: $(xprop -id "$win" WM_NORMAL_HINTS)"
else
  read -r left top _ < <(geometry "$win")
  wmctrl -i -r "$win" -e 0,-1,-1,300,250
  wait_until $limit at_geometry "$win" "$left $top $min_w $min_h" ||
    fail "props: a resize to 300x250 left the window at $(geometry "$win"), its minimum is ${min_w}x$min_h"
fi
wmctrl -i -r "$win" -b add,maximized_vert,maximized_horz
wait_until $limit saved_maximised || fail "props: the host did not take the window manager's maximise: $(cat "$window_file")"
xprop -id "$win" _NET_WM_STATE | grep -q MAXIMIZED_HORZ || fail "props: maximised, but $(xprop -id "$win" _NET_WM_STATE)"
wait_until $limit bar_on_owner || fail "props: maximised, the menu bar is at $(geometry "$bar"), its owner at $(geometry "$win")"
$screen shot "$shots/maximised.png"
wmctrl -i -r "$win" -b remove,maximized_vert,maximized_horz
wait_until $limit eval '! saved_maximised' || fail "props: the host stayed maximised after the window manager's restore"

# ---- without a window manager: the window comes out of openbox's frame;
# minimise hides it and its menu bar, a second start shows them again.
kill "$wm_pid"
wait "$wm_pid" 2>/dev/null
wm_pid=
on_root() { xwininfo -root -children | grep -q "^ *$(printf '0x%x' "$((win))") "; }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
wait_until $limit on_root || fail "bare: the window is not back on the root after openbox ended"
wait_until $limit menu_bar || fail "bare: no menu bar at the window's corner"
# The window may still be settling on the root (its place given back) when
# the click comes: a person who sees it still shown clicks minimise again, at
# most three times. Its menu bar shown once the window is hidden is a fault.
for _ in 1 2 3; do
  minimise_by_caption
  wait_until 100 eval '! viewable "$win"' && break
done
wait_until $limit eval '! viewable "$win"' || fail "bare: minimise left the window shown at $(geometry "$win")"
wait_until $limit eval '! viewable "$bar"' || fail "bare: minimise hid the window but left its menu bar shown"
$screen shot "$shots/bare-minimised.png"
timeout 120 "$ostrel" >"$work/second.out" 2>"$work/second.err"
rc=$?
[ "$rc" -eq 0 ] || fail "bare: the second start ended with $rc: $(tail -5 "$work/second.err")"
wait_until $limit viewable "$win" || fail "bare: the second start did not show the window"
wait_until $limit menu_bar || fail "bare: the second start did not show the menu bar"
$screen shot "$shots/bare-shown.png"

stop_host "$work/err"
[ "$failures" -eq 0 ] || { dump_logs; echo "$failures check(s) failed" >&2; exit 1; }
echo "PASS: minimise and restore, a second start, moves, the window's properties, and without a window manager"
