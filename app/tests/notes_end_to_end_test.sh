#!/usr/bin/env bash
# The Notes sample as a user works with it, in the real host on a display of
# its own: opened from Home, two notes are written, the first is edited and
# the second deleted with pointer clicks and keys (XTest); after a restart
# the edited note, and only it, is there again.
# The test's copies of Home's and Notes' pages say where their controls are.
# Usage: notes_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

command -v xdotool >/dev/null || { echo "SKIP: no xdotool (scripts/setup installs it)"; exit 77; }
source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
host_with_home_logic "$(dirname "$ostrel")/assets/app.ostrel.home/logic.js"
probe_page "$work/host/assets/app.ostrel.home/pages/index/index.html" \
  "$(home_app_probe notes app.ostrel.notes)"
# Every drawing of the list logs the places of the field, Add and each note's buttons.
probe_page "$work/host/assets/app.ostrel.notes/pages/index/index.html" "$(cat <<'JS'
function p() {
  probe('new', document.getElementById('new'));
  probe('add', document.getElementById('add'));
  document.querySelectorAll('#notes li').forEach(function (li) {
    li.querySelectorAll('[data-action]').forEach(function (b) { probe(b.dataset.action + li.dataset.note, b); });
    var area = li.querySelector('textarea');
    if (area) probe('area' + li.dataset.note, area);
  });
}
document.addEventListener('notesdrawn', p);
p();
JS
)"

# Opens Notes from Home's Apps row and waits until its page shows `count` notes.
open_notes() {
  wait_for_log 'page-probe: notes at' 1200 || { fail "Home's page did not show its Notes button: $(tail -20 "$work/err")"; return 1; }
  find_page_offset || { fail "no click reached Home's page: $(grep 'home' "$work/err" | tail -5)"; return 1; }
  for _ in 1 2 3; do
    click_probe notes
    wait_for_log "notes: shows $1" 300 && break
  done
  wait_for_log "notes: shows $1" 10 || { fail "Notes did not show $1 notes: $(grep -i 'notes' "$work/err" | tail -8)"; return 1; }
  # Notes' page is found again (its bars may differ from Home's): by a click
  # on an empty spot that its probe logs after Home's clicks.
  local mark x y
  mark=$(($(wc -l <"$work/err") + 1))
  for _ in $(seq 1 20); do
    xtest_click_at 700 500
    read -r x y < <(tail -n +"$mark" "$work/err" | grep -F '[OVView:app.ostrel.notes' | probe_point_in click)
    [ -n "${y:-}" ] && break
    sleep 0.2
  done
  [ -n "${y:-}" ] || { fail "no click reached Notes' page: $(grep 'notes' "$work/err" | tail -5)"; return 1; }
  page_dx=$((700 - x)) page_dy=$((500 - y))
}
# The last place the lines on standard input give for probe `name`.
probe_point_in() { sed -n "s/.*page-probe: $1 at \([0-9]*\) \([0-9]*\)$/\1 \2/p" | tail -1; }
kept() { grep -qF "[OVLogic:app.ostrel.notes] notes: $1" "$work/err"; }
# Writes `text` into the field probed as `name` (its old text selected first).
write_into() {
  click_probe "$1" || return 1
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "$2"
}

start_host 'page-probe: notes at' 1200
open_notes 0 || { stop_host "$work/err"; exit 1; }
write_into new 'buy milk' && click_probe add
wait_until 300 kept '1 kept: ["buy milk"]' || fail "the first note was not kept: $(grep 'notes: ' "$work/err" | tail -5)"
write_into new 'call ada' && click_probe add
wait_until 300 kept '2 kept: ["buy milk","call ada"]' || fail "the second note was not kept: $(grep 'notes: ' "$work/err" | tail -5)"
wait_for_log 'page-probe: delete2 at' 300 || fail "the page did not draw the second note: $(grep 'page-probe' "$work/err" | tail -5)"

click_probe edit1
wait_for_log 'page-probe: save1 at' 300 || fail "Edit did not open the first note: $(grep 'page-probe' "$work/err" | tail -5)"
write_into area1 'buy oat milk' && { saved_at=$(wc -l <"$work/err"); click_probe save1; }
wait_until 300 kept '2 kept: ["buy oat milk","call ada"]' || fail "the edit was not kept: $(grep 'notes: ' "$work/err" | tail -5)"
# Drawn again after the save: the second note's Delete moved up with the
# editor gone, and its place is the one the page gives after the save (under
# load the click could come before it and take the place it had beside the
# editor).
drawn_after_save() { tail -n +"$((${saved_at:-0} + 1))" "$work/err" | grep -q 'page-probe: delete2 at'; }
wait_until 300 drawn_after_save || fail "the page was not drawn again after the save: $(grep 'page-probe' "$work/err" | tail -5)"
click_probe delete2
wait_until 300 kept '1 kept: ["buy oat milk"]' || fail "the second note was not deleted: $(grep 'notes: ' "$work/err" | tail -5)"
stop_host "$work/err"

# After a restart the store gives back the edited note alone.
start_host 'page-probe: notes at' 1200
open_notes 1
kept '1 kept: ["buy oat milk"]' || fail "after a restart Notes keeps: $(grep 'notes: ' "$work/err" | tail -5)"
stop_host "$work/err"

[ "$failures" -eq 0 ] || exit 1
echo "notes checks passed"
