#!/usr/bin/env bash
# A mini-app opened as an aside is drawn beside the main, through the real
# host under a window manager (openbox): the home app's logic opens the notes
# app as an aside at the right edge with ov.shell.openApp. The notes page is
# given a colour of its own, so that the screen tells it from the home page:
# the host's published layout must list the aside on screen, the window's
# right part must show the notes page's colour, its main part the home page,
# and a screenshot is kept.
# Usage: app_aside_end_to_end_test.sh <path to the built ostrel> <screenshot folder>
set -uo pipefail

shots=${2:?usage: app_aside_end_to_end_test.sh <ostrel> <screenshot folder>}
command -v openbox >/dev/null || { echo "SKIP: no openbox (scripts/setup installs it)"; exit 77; }
source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
screen="python3 $(dirname "$0")/window_journey_screen.py"
rm -rf "$shots"
mkdir -p "$shots"
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "${wm_pid:-}" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
start_openbox
dump_logs() { [ -s "$work/err" ] && { echo "---- host log ----"; tail -60 "$work/err"; } >&2; }

host_with_home_logic "$(dirname "$0")/fixtures/app-aside/logic.js"
notes_colour="40 150 90"
sed -i 's|</html>|<style>html, body { background: rgb(40, 150, 90) !important; }</style>\n</html>|' \
  "$work/host/assets/app.ostrel.notes/pages/index/index.html"
start_host 'app-aside: ' 900
grep -qF 'app-aside: opened kind=app realized=aside' "$work/err" ||
  { fail "the open: $(grep 'app-aside:' "$work/err")"; dump_logs; exit 1; }
read -r _ left top width height _ <<<"$($screen windows | head -1)"
[ -n "${height:-}" ] || { fail "no app window on the display"; dump_logs; exit 1; }

# The last published layout's asides on screen.
on_screen() { grep -oE 'windows surface layout: .* on_screen=[^ ]*' "$work/err" | tail -1 | sed 's/.*on_screen=//'; }
aside_at() { $screen pixel $((left + width - 60)) $((top + height / 2)); }
main_at() { $screen pixel $((left + 400)) $((top + height / 2)); }
seen="" aside=""
for _ in $(seq 1 300); do
  seen=$(on_screen)
  [ "$seen" = app.ostrel.notes ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
# Then the screen: each look at it takes a while, so fewer of them.
for _ in $(seq 1 150); do
  aside=$(aside_at)
  [ "$aside" = "$notes_colour" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
main=$(main_at)
$screen shot "$shots/app-aside.png"
[ "$seen" = app.ostrel.notes ] || fail "the layout lists '$seen' on screen, expected app.ostrel.notes"
[ "$aside" = "$notes_colour" ] || fail "the notes aside is not drawn at the window's right edge ($aside)"
[ "$main" != "$notes_colour" ] || fail "the notes page covers the main"
grep -qF 'panel app.ostrel.notes shows app.ostrel.notes:' "$work/err" || fail "the aside panel did not show the notes page"
[ "$failures" -eq 0 ] || dump_logs
stop_host "$work/err"

[ "$failures" -eq 0 ] || exit 1
echo "app aside checks passed"
