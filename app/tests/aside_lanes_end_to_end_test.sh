#!/usr/bin/env bash
# The window's asides follow its width, through the real host under a window
# manager (openbox): the home app opens a URL aside at the right edge, and the
# window is narrowed step by step (xdotool windowsize) until the aside's lane
# no longer fits beside the main and the sidebar, then widened again. At each
# width the host's published layout must list the aside on screen or not, the
# screen must show its header at the window's right edge or not, and a
# screenshot is kept.
# Usage: aside_lanes_end_to_end_test.sh <path to the built ostrel> <screenshot folder>
set -uo pipefail

shots=${2:?usage: aside_lanes_end_to_end_test.sh <ostrel> <screenshot folder>}
command -v openbox >/dev/null || { echo "SKIP: no openbox (scripts/setup installs it)"; exit 77; }
command -v xdotool >/dev/null || { echo "SKIP: no xdotool (scripts/setup installs it)"; exit 77; }
source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
screen="python3 $(dirname "$0")/window_journey_screen.py"
rm -rf "$shots"
mkdir -p "$shots"
echo "screenshots of each width in $shots"
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "${wm_pid:-}" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
start_openbox
dump_logs() { [ -s "$work/err" ] && { echo "---- host log ----"; tail -60 "$work/err"; } >&2; }

host_with_home_logic "$(dirname "$0")/fixtures/aside-lanes/logic.js"
start_host 'aside-lanes: ' 900
grep -q 'aside-lanes: opened aside' "$work/err" || { fail "the aside: $(grep 'aside-lanes:' "$work/err")"; dump_logs; exit 1; }
surface=$(grep -oE 'windows surface present: id=[^ ]+ role=Aside' "$work/err" | head -1 | sed 's/.*id=\([^ ]*\) .*/\1/')
[ -n "$surface" ] || { fail "no aside surface window: $(grep -F 'windows surface present' "$work/err")"; dump_logs; exit 1; }
read -r window left top _ <<<"$($screen windows | head -1)"
[ -n "${top:-}" ] || { fail "no app window on the display"; dump_logs; exit 1; }
header="214 228 253"  # the aside's header strip

# The last published layout's asides on screen.
on_screen() { grep -oE 'windows surface layout: .* on_screen=[^ ]*' "$work/err" | tail -1 | sed 's/.*on_screen=//'; }
# Resizes the window to `width`, waits for the window to have it and for both
# the layout and the screen to show the aside (`yes`) or not (`no`), and keeps
# a screenshot. `step <name> <width> <yes|no>`
step() {
  local name=$1 width=$2 want=$3 expected="" seen="" at=""
  [ "$want" = yes ] && expected=$surface
  xdotool windowsize "$window" "$width" 680
  for _ in $(seq 1 200); do
    read -r _ left top now _ <<<"$($screen windows | head -1)"
    [ "${now:-}" = "$width" ] && break
    sleep 0.1
  done
  [ "${now:-}" = "$width" ] || { fail "$name: the window is ${now:-gone} wide, not $width"; return; }
  for _ in $(seq 1 200); do
    seen=$(on_screen)
    at=$($screen pixel $((left + width - 60)) $((top + 40)))
    if [ "$seen" = "$expected" ]; then
      if [ "$want" = yes ] && [ "$at" = "$header" ]; then break; fi
      if [ "$want" = no ] && [ "$at" != "$header" ]; then break; fi
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  $screen shot "$shots/$name.png"
  [ "$seen" = "$expected" ] || fail "$name: the layout lists '$seen' on screen at width $width, expected '$expected'"
  if [ "$want" = yes ]; then
    [ "$at" = "$header" ] || fail "$name: no aside header at the window's right edge at width $width ($at)"
  else
    [ "$at" != "$header" ] || fail "$name: the aside is still drawn at width $width"
  fi
}

# 148 of the width is the sidebar's; the main needs 360 and the aside 240.
step 01-wide 1088 yes
step 02-narrower 960 yes
step 03-medium 800 yes
step 04-dropped 700 no
step 05-narrowest 640 no
step 06-back 800 yes
step 07-wide-again 1088 yes
grep -q 'aside-lanes: failed\|closed tab' "$work/err" && fail "the aside was closed, not set aside: $(grep 'aside-lanes:\|closed tab' "$work/err")"
[ "$failures" -eq 0 ] || dump_logs
stop_host "$work/err"

[ "$failures" -eq 0 ] || exit 1
echo "aside lanes checks passed"
