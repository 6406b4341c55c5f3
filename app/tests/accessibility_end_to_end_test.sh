#!/usr/bin/env bash
# The shell on the desktop's accessibility bus, as a screen reader meets it:
# on a display of its own under a window manager (openbox), with a session bus
# of its own whose accessibility bus the bus launcher starts on first asking, a
# client of that bus (pyatspi):
#   - finds the host's window by its title, as a frame of the application,
#     where the display shows the window
#   - finds the caption buttons by role and name, inside the window's top edge
#   - reads the home page's heading from the page's own tree, placed inside
#     the window where the page is drawn
#   - finds the home page's right-click menu as a popup menu of menu items,
#     and chooses Refresh there
#   - finds the sidebar's entries as list items by name, sees a focus event of
#     an entry clicked, and opens a page by pressing its entry there; on that
#     page (given two fields and a check box) reads a field's text, sees the
#     focus move to the other one when Tab is pressed and back when the bus
#     gives it the focus, and checks the box through its action
#   - finds the menu bar's titles as menus (File) and the page bar's refresh
#     button by role and name
#   - collapses the sidebar with the toolbar's button, named as its tooltip
#   - presses "Close" through the action interface: the first close says that
#     there is no tray, the second ends the host with 0
# Usage: accessibility_end_to_end_test.sh <path to the built ostrel>
set -uo pipefail

skip() { echo "SKIP: $*"; exit 77; }
command -v dbus-run-session >/dev/null || skip "no dbus-run-session (scripts/setup installs dbus)"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "no accessibility bus launcher (scripts/setup installs at-spi2-core)"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "no pyatspi (scripts/setup installs python3-pyatspi)"
command -v openbox >/dev/null || skip "no openbox (scripts/setup installs it)"
command -v xdotool >/dev/null || skip "no xdotool (scripts/setup installs it)"

# A session bus that ends with the script; the isolated environment drops the
# address, so it is kept aside.
# The accessibility bus's socket lies in the runtime folder the bus's services
# are started with (without one, one socket per user under ~/.cache): a folder
# of this run's own keeps runs side by side apart.
if [ -z "${OSTREL_TEST_SESSION_BUS:-}" ]; then
  OSTREL_TEST_BUS_DIR=$(mktemp -d) || exit 1
  export OSTREL_TEST_BUS_DIR XDG_RUNTIME_DIR=$OSTREL_TEST_BUS_DIR XDG_CACHE_HOME=$OSTREL_TEST_BUS_DIR
  exec dbus-run-session -- bash -c 'OSTREL_TEST_SESSION_BUS=$DBUS_SESSION_BUS_ADDRESS exec bash "$0" "$@"' "$0" "$@"
fi
source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
start_openbox
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "$wm_pid" "$xvfb_pid" 2>/dev/null; rm -rf "$work" "${OSTREL_TEST_BUS_DIR:-}"' EXIT
export DBUS_SESSION_BUS_ADDRESS=$OSTREL_TEST_SESSION_BUS
# The host asks for debug lines, so a bridge that stays off the bus says why.
export ORVANE_LOG_LEVEL=debug
client() { /usr/bin/python3 "$(dirname "$0")/accessibility_bus_client.py" "$@"; }
screen="python3 $(dirname "$0")/window_journey_screen.py"
dump_logs() { [ -s "$work/err" ] && { echo "---- host log ----"; grep -i "accessib" "$work/err" | tail -5; tail -40 "$work/err"; } >&2; }

# The About page gets two fields, for the page's focus and text, and a page
# bar's refresh button.
host_with_home_logic "$(dirname "$ostrel")/assets/app.ostrel.home/logic.js"
python3 - "$work/host/assets/app.ostrel.home/pages/about/index.html" <<'PY'
import sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
fields = ('<label>First <input id="first" value="Ada"></label> <label>Second <input id="second" value="Lovelace"></label>'
          ' <label><input type="checkbox" id="agree"> Agree</label>')
open(path, "w", encoding="utf-8").write(text.replace("</p>", "</p>\n  " + fields, 1))
PY
printf '{"navigationBar":{"title":{"default":"About"}},"enablePullDownRefresh":true}' \
  >"$work/host/assets/app.ostrel.home/pages/about/index.json"
start_host 'host window shows the page of app.ostrel.home:' 900
kill -0 "$pid" 2>/dev/null || { fail "the host did not start"; dump_logs; exit 1; }

# ---- the window, by its title
frame=$(client frame Ostrel) || { fail "no frame titled Ostrel on the accessibility bus"; dump_logs; exit 1; }
read -r fx fy fw fh <<<"${frame#*|}"
[ "${frame%%|*}" = Ostrel ] || fail "the application is named \"${frame%%|*}\", expected Ostrel"
shown=$($screen windows | head -1)
read -r _ sx sy sw sh _ <<<"$shown"
[ "$fx $fy $fw $fh" = "$sx $sy $sw $sh" ] ||
  fail "the frame's extents ($fx $fy $fw $fh) are not where the display shows the window ($shown)"

# ---- the caption buttons, by role and name, on the window's top edge
buttons=$(client buttons Ostrel) || fail "the frame's buttons could not be read"
for name in Minimize Maximize Close; do
  line=$(grep "^$name|" <<<"$buttons") || { fail "no push button named $name: $buttons"; continue; }
  IFS='|' read -r _ rect states <<<"$line"
  read -r bx by bw bh <<<"$rect"
  [ "$bw" -gt 0 ] && [ "$bh" -gt 0 ] && [ "$bx" -ge "$fx" ] && [ $((bx + bw)) -le $((fx + fw)) ] &&
    [ "$by" -eq "$fy" ] && [ "$bh" -lt 60 ] || fail "$name lies outside the window's caption: $rect in $fx $fy $fw $fh"
  grep -qw enabled <<<"$states" && grep -qw showing <<<"$states" || fail "$name is not enabled and showing: $states"
done

# ---- the home page's own tree, below the window where the page is drawn
page=$(client page Ostrel "Welcome to Ostrel") || fail "no page with the heading \"Welcome to Ostrel\" on the bus"
heading=$(grep "^heading|Welcome to Ostrel|" <<<"$page" | head -1)
if [ -n "$heading" ]; then
  IFS='|' read -r _ _ rect _ <<<"$heading"
  read -r hx hy hw hh <<<"$rect"
  [ "$hw" -gt 0 ] && [ "$hh" -gt 0 ] && [ "$hx" -ge "$fx" ] && [ "$hy" -ge "$fy" ] &&
    [ $((hx + hw)) -le $((fx + fw)) ] && [ $((hy + hh)) -le $((fy + fh)) ] ||
    fail "the heading lies outside the window: $rect in $fx $fy $fw $fh"
else
  fail "the page's tree has no heading \"Welcome to Ostrel\": $page"
fi

# ---- a menu: the home page's right-click menu (Refresh, which that page
# allows; the About page's plain text has no menu) is a popup menu of the
# window, its entries menu items by name; choosing one there closes it.
xdotool mousemove $((fx + 600)) $((fy + 340)) click 3
menu=$(client menu Ostrel) || fail "no popup menu on the bus after a right click on the page"
grep -q "^Refresh|" <<<"$menu" || fail "the page menu has no Refresh item: $menu"
client press Ostrel Refresh menu-item >/dev/null || fail "the bus did not press Refresh"
client menu-gone Ostrel || fail "the menu stayed open after Refresh was chosen"

# ---- the sidebar's entries, by role and name: the home app's row and its
# pages; pressing a page's entry there opens it, and the entry says so.
items=$(client items Ostrel) || fail "the frame's list items could not be read"
for name in Home About; do
  grep -q "^$name|" <<<"$items" || fail "no list item named $name: $items"
done
about=$(grep "^About|" <<<"$items" | head -1)
grep -qw selected <<<"${about##*|}" && fail "About is selected before it was pressed: $about"
client press Ostrel About list-item >/dev/null || fail "the bus did not press About"
client selected Ostrel About || fail "pressing About did not select it"

# ---- the About page's fields: a field's text, and the focus moving with Tab
text=$(client field-text Ostrel First) || fail "no entry First in the About page's tree"
[ "$text" = Ada ] || fail "the entry First reads \"$text\", expected Ada"
first=$(client find Ostrel entry First) && {
  IFS='|' read -r _ rect _ <<<"$first"
  read -r ex ey ew eh <<<"$rect"
  # A click where the bus says the field is gives it the focus.
  xtest_click_at $((ex + ew / 2)) $((ey + eh / 2))
  wait_until 100 eval 'client find Ostrel entry First | grep -qw focused' ||
    fail "a click where the bus places the field First did not focus it: $first"
  focus=$(client focus-after Ostrel Second Tab) || fail "no focus event of the entry Second after Tab"
  [ "$focus" = "entry|Second" ] || fail "the focus event after Tab was of $focus"
}
# The bus gives a page's field the focus, and presses a page's check box.
focus=$(client grab-focus Ostrel entry First) || fail "no focus event of the entry First after the bus gave it the focus"
[ "$focus" = "entry|First" ] || fail "the focus event after GrabFocus was of $focus"
action=$(client act Ostrel "check box" Agree) || fail "the bus did not press the check box Agree"
[ "$action" = click ] || fail "the check box's action is named \"$action\", expected click"
client state Ostrel "check box" Agree checked || fail "pressing Agree through the bus did not check it"
# A click on the sidebar's entry takes the focus from the page to it, so a
# reader says which entry was chosen.
about=$(client focus-on-click Ostrel "list item" About) || fail "no focus event of the entry About after a click on it"
grep -qw focused <<<"${about##*|}" || fail "the clicked entry About is not focused: $about"


# ---- the menu bar's titles as menus of a menu bar; the page bar's refresh button
client find Ostrel "menu bar" "" >/dev/null || fail "no menu bar below the frame"
client find Ostrel menu File >/dev/null || fail "no menu named File below the frame"
client find Ostrel "push button" Refresh >/dev/null || fail "no push button named Refresh on About's page bar"

# ---- a toolbar button by the name its tooltip gives: collapsing the sidebar
# there turns it into the button that expands it.
client press Ostrel "Collapse sidebar" >/dev/null || fail "the bus did not press Collapse sidebar"
client button-appears Ostrel "Expand sidebar" || fail "pressing Collapse sidebar did not collapse it"
# The collapsed column's tiles keep the rows' names.
items=$(client items Ostrel)
grep -q "^Home|" <<<"$items" || fail "the collapsed sidebar's home tile is not a list item named Home: $items"

# ---- Close through the action interface: without a tray the first says so.
client press Ostrel Close >/dev/null || fail "the bus did not press Close"
wait_for_log 'no system tray to hide the window in' 600 || fail "the first close did not say that there is no tray"
kill -0 "$pid" 2>/dev/null || fail "the first close without a tray ended the host"
client press Ostrel Close >/dev/null || fail "the bus did not press Close a second time"
for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  fail "the host is still up after Close was pressed twice"
  dump_logs
  stop_host "$work/err"
else
  wait "$pid"
  rc=$?
  [ "$rc" -eq 0 ] || { fail "the host ended with $rc after Close, expected 0"; dump_logs; }
  pid=
fi

[ "$failures" -eq 0 ] || exit 1
echo "PASS: the window, its caption buttons, toolbar button, sidebar entries and page menu on the accessibility bus, pressed there"
