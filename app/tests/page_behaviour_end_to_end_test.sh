#!/usr/bin/env bash
# A web page in a browser tab of the real host under openbox, used as a person
# uses it, with XTest input only: a select list opens on the person's display
# and takes a choice by the mouse and one by the keys; a title's tooltip shows;
# the page's menu opens at a right-click and Escape closes it, and its Paste,
# clicked, pastes what xclip put on the clipboard; Tab and Shift+Tab
# move the focus; Ctrl+F finds a word and Ctrl+plus and Ctrl+0 zoom in and
# back; Ctrl+P and the page's print() bring the print preview over the page,
# which Escape and its Cancel close; Ctrl+C reaches the desktop's clipboard (read with xclip), Ctrl+V
# pastes what xclip put there and a middle click what xclip selected; a
# selected word dragged out of the page shows beside the pointer, Escape
# cancels the drag, and dragged again it drops onto another program's window.
# Usage: page_behaviour_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
command -v xclip >/dev/null && command -v xdotool >/dev/null || { echo "FAIL: xclip and xdotool are needed" >&2; exit 1; }

cat >"$work/page.html" <<'HTML'
<!doctype html><title>Behaviour</title>
<style>body{margin:0;font:16px sans-serif} #s{position:absolute;left:40px;top:40px;width:160px}
#tip{position:absolute;left:300px;top:40px;padding:10px;background:#ddd}
input{position:absolute;left:40px;width:160px} #a{top:200px} #b{top:240px} #c{top:280px}
#m{position:absolute;left:40px;top:320px;width:160px;height:24px}
#w{position:absolute;left:300px;top:200px;font-size:24px;margin:0}
#p{position:absolute;left:300px;top:280px}</style>
<select id=s><option>one<option>two<option>three<option>four<option>five</select>
<span id=tip title="A tooltip of the page">hover here</span>
<input id=a value="copy me"><input id=b><input id=c><textarea id=m></textarea><p id=w>dragme</p>
<button id=p onclick="print()">print</button>
<script>
window.lastMove = null;
window.dragEnds = [];
window.moves = 0;
addEventListener('mousemove', e => { ++moves; lastMove = [e.screenX - e.clientX, e.screenY - e.clientY, e.clientX, e.clientY]; });
addEventListener('dragend', e => dragEnds.push(e.dataTransfer.dropEffect));
window.ups = 0;
addEventListener('mouseup', () => ++ups);
window.prints = 0;
addEventListener('afterprint', () => ++prints);
window.keys = {};
for (const kind of ['keydown', 'keyup'])
  addEventListener(kind, e => { const k = kind + ' ' + e.code; keys[k] = (keys[k] || 0) + 1; });
</script>
HTML
serve_page "$work/page.html"
start_xvfb
start_openbox
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "$site_pid" "$wm_pid" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT

# Polls `check` (a command) every tenth of a second, at most `tenths` times.
wait_until() {
  local tenths=$1
  shift
  for _ in $(seq 1 "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# The answer of the tab's page to `expression`, as JSON, in $answer.
ask() { answer=$(timeout 120 "$ostrel" --cli browser eval --tab "$tab" --js "$1" 2>>"$work/eval.err"); }
gives() { ask "$1" && [ "$answer" = "$2" ]; }
source "$(dirname "$0")/page_screen.sh"

start_host 'host window opened' 900
kill -0 "$pid" 2>/dev/null || { fail "the host did not come up: $(tail -20 "$work/err")"; exit 1; }
tab=$(timeout 120 "$ostrel" --cli browser open "http://127.0.0.1:$port/" 2>"$work/open.err")
[ -n "$tab" ] || { fail "browser open: $(cat "$work/open.err")"; exit 1; }
wait_until 600 gives 'document.readyState' '"complete"' || fail "the page did not load: $answer $(tail -3 "$work/eval.err")"

# Where the page's viewport is on the screen: the pointer's screen place less
# the page's client place, told by the page's own mousemove.
# The window is found by the title the host lists for it, which becomes the
# page's own once it loads; looked for again until the two agree.
# Kept from the look-up that found it: asked again, the title the host lists
# may already be the page's while the window on the screen is still named the
# old one, and nothing is found.
found_window() { geometry=$(host_window_geometry) && [ -n "$geometry" ]; }
wait_until 600 found_window || { fail "no host window: $(timeout 60 "$ostrel" --cli windows 2>&1)"; exit 1; }
read -r wx wy ww wh <<<"$geometry"
# The page's screen is the browser's own display: its client place is what
# counts. Two moves that give the same offset show that the page saw both.
offset_at() {
  move_to "$1" "$2"
  sleep 0.1
  ask 'JSON.stringify(lastMove)' && [ "$answer" != '"null"' ] && [ -n "$answer" ] || return 1
  python3 -c 'import json,sys; m=json.loads(json.loads(sys.argv[1])); print(int(sys.argv[2]) - m[2], int(sys.argv[3]) - m[3])' "$answer" "$1" "$2"
}
located() {
  local first second
  first=$(offset_at $((wx + ww / 2 + RANDOM % 50)) $((wy + wh / 2 + RANDOM % 50))) || return 1
  second=$(offset_at $((wx + ww / 2 - RANDOM % 50)) $((wy + wh / 2 - RANDOM % 50))) || return 1
  [ "$first" = "$second" ] || return 1
  read -r ox oy <<<"$first"
}
"$ostrel" --cli browser activate --tab "$tab" >/dev/null 2>>"$work/eval.err"
wait_until 300 located || { fail "the page saw no pointer: $answer"; exit 1; }
ask '(() => { const r = s => document.querySelector(s).getBoundingClientRect(); return [r("#s"), r("#tip"), r("#a"), r("#b"), r("#m"), r("#c"), r("#w"), r("#p")].map(b => [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2), Math.round(b.bottom)].join(" ")).join(" "); })()'
read -r sx sy sbottom tx ty _ ax ay _ bx by _ mx my _ cx cy _ dx dy _ qx qy _ < <(tr -d '"' <<<"$answer")
sx=$((ox + sx)) sy=$((oy + sy)) sbottom=$((oy + sbottom)) tx=$((ox + tx)) ty=$((oy + ty))
dx=$((ox + dx)) dy=$((oy + dy)) ax=$((ox + ax)) ay=$((oy + ay)) bx=$((ox + bx)) by=$((oy + by)) mx=$((ox + mx)) my=$((oy + my)) cx=$((ox + cx)) cy=$((oy + cy))
qx=$((ox + qx)) qy=$((oy + qy))

# Each of the person's moves reaches the page once, as in a bare window (the
# engine may merge moves that come faster than the page takes them, never
# add any): ten moves, then one to a place the page is waited at.
ask 'moves = 0'
for i in $(seq 1 10); do
  move_to $((ox + 60 + i * 7)) $((oy + 380))
  sleep 0.05
done
move_to $((ox + 61)) $((oy + 381))
seen_last_move() { ask 'lastMove ? lastMove[2] + " " + lastMove[3] : ""' && [ "$answer" = '"61 381"' ]; }
wait_until 300 seen_last_move || fail "the page did not see the last move: $answer"
ask 'moves'
[ -n "$answer" ] && [ "$answer" -le 11 ] || fail "the page had $answer moves for the person's 11"

# The select list: a click opens it under the field, the third entry is chosen.
xtest_click_at "$sx" "$sy"
if wait_until 200 popup_near "$((sx - 80))" "$sbottom"; then
  shot select-open
  read -r _ pw ph px py <<<"$popup"
  xtest_click_at $((px + pw / 2)) $((py + ph * 5 / 10))
  wait_until 100 gives 'document.querySelector("#s").value' '"three"' || fail "the mouse chose $answer, not three"
  wait_until 100 no_popup_near "$((sx - 80))" "$sbottom" || fail "the list stayed open after the choice: $popup"
else
  fail "no list opened under the select at $sx,$sbottom: $(popups)"
fi
# Then by the keys, from the third entry to the fourth.
for _ in 1 2 3; do keys_choose "$((sx - 80))" "$sbottom" gives 'document.querySelector("#s").value' '"three"' && break; done
gives 'document.querySelector("#s").value' '"four"' || fail "the keys chose $answer, not four"

# The title's tooltip shows near the pointer resting on the element.
move_to "$tx" "$ty"
sleep 0.2
move_to $((tx + 1)) "$ty"
if wait_until 300 popup_near "$((tx - 40))" "$ty"; then shot tooltip; else fail "no tooltip near $tx,$ty: $(popups)"; fi
move_to $((wx + ww / 2)) $((wy + wh - 40))

# The page's menu opens at a right-click on a field and Escape closes it.
if right_click_menu "$ax" "$ay"; then
  shot menu
  key Escape
  wait_until 100 no_popup_near "$ax" "$ay" || fail "Escape left the menu open: $popup"
else
  fail "no menu at the right-click at $ax,$ay: $(popups)"
fi

# A choice in the menu by the mouse: on the empty text area the menu's first
# item that can be chosen is Paste. Down lights it, and a click on the lit row
# (the pointer leaving the page for the menu on its way) pastes the
# clipboard's text; the menu closes.
lit_row() {
  read -r _ pw ph px py <<<"$popup"
  # The part of the menu on the screen: a menu may run past its bottom.
  local seen=$(($(xwininfo -root | awk '/Height:/ {print $2}') - py))
  [ "$seen" -lt "$ph" ] || seen=$ph
  lit_y=$(ffmpeg -loglevel error -f x11grab -video_size "1x${seen}" -i "$DISPLAY+$((px + 3)),$py" -frames:v 1 \
      -f rawvideo -pix_fmt rgb24 - 2>/dev/null | python3 -c '
import sys
p = sys.stdin.buffer.read()
rows = [p[i:i + 3] for i in range(0, len(p) - 2, 3)]
best, start = (0, 0), None
for y, (r, g, b) in enumerate(rows + [bytes((255, 255, 255))]):
    grey = r < 250 and abs(r - g) < 8 and abs(g - b) < 8 and r > 180
    if grey and start is None: start = y
    if not grey and start is not None:
        best, start = max(best, (y - start, (start + y) // 2)), None
if best[0] >= 12: print(best[1])')
  [ -n "$lit_y" ]
}
printf 'through the menu' | xclip -i -selection clipboard
if right_click_menu "$mx" "$my"; then
  key Down
  if wait_until 100 lit_row; then
    xtest_click_at $((px + pw / 3)) $((py + lit_y))
    wait_until 100 gives 'document.querySelector("#m").value' '"through the menu"' ||
      fail "the menu's Paste, clicked, left the text area at $answer"
    wait_until 100 no_popup_near "$mx" "$my" || fail "the menu stayed open after its Paste was clicked: $popup"
  else
    fail "Down lit no row of the menu at $mx,$my: $popup"
  fi
else
  fail "no menu at the right-click on the text area at $mx,$my: $(popups)"
fi

# Tab and Shift+Tab move the focus between the fields. A click focuses the
# first field and Tab moves on to the second (`when` heads a failure).
# `first_field_then_tab <when>`
first_field_then_tab() {
  xtest_click_at "$ax" "$ay"
  wait_until 100 gives 'document.activeElement.id' '"a"' || fail "${1}a click did not focus the first field: $answer"
  key Tab
  wait_until 100 gives 'document.activeElement.id' '"b"' || fail "${1}Tab went to $answer, not the second field"
}
first_field_then_tab ""
key Tab
wait_until 100 gives 'document.activeElement.id' '"c"' || fail "Tab went to $answer, not the third field"
key shift+Tab
wait_until 100 gives 'document.activeElement.id' '"b"' || fail "Shift+Tab went to $answer, not the second field"
gives 'document.querySelector("#b").value' '""' || fail "Tab typed into the field: $answer"

# Find in the page: Ctrl+F opens the window's find bar, which takes the typed
# word; Escape closes it with the match selected.
xtest_click_at "$tx" $((ty + 200))
if find_word here "$tx" "$ty"; then
  shot find
  key Escape  # closes the bar; its mark may stay as the page's selection
else
  fail "Ctrl+F and a typed word marked nothing at $tx,$ty"
fi
# Zoom in and back, as the window's own keys.
zoom_is() { gives 'String(Math.round(devicePixelRatio * 100))' "\"$1\""; }
ask 'keys = {}'
key ctrl+plus
wait_until 100 zoom_is 110 || fail "Ctrl+plus zoomed to $answer %"
# The page has the key and its Control once each, as in a bare window,
# though the window took the key.
sleep 0.3
gives 'String(["ControlLeft", "Equal"].flatMap(k => [keys["keydown " + k], keys["keyup " + k]]))' '"1,1,1,1"' ||
  fail "Control and the zoom key reached the page as $answer (down, up, down, up)"
key ctrl+0
wait_until 100 zoom_is 100 || fail "Ctrl+0 left the zoom at $answer %"

# Printing: Ctrl+P brings the window's print preview over the page, and it
# takes the keys: Escape closes it. The page's print() brings it too, and its
# Cancel, clicked, closes it. Then the page takes the pointer and keys again.
ask 'innerWidth + " " + innerHeight'
read -r vw vh < <(tr -d '"' <<<"$answer")
# The preview dims the page around it: the row just above the page's bottom
# is grey across.
dimmed() {
  ffmpeg -loglevel error -f x11grab -video_size "${vw}x1" -i "$DISPLAY+$ox,$((oy + vh - 10))" -frames:v 1 -f rawvideo \
      -pix_fmt rgb24 - 2>/dev/null | python3 -c '
import sys
p = sys.stdin.buffer.read()
grey = sum(60 < r < 140 and abs(r - g) < 8 and abs(g - b) < 8 for r, g, b in zip(p[0::3], p[1::3], p[2::3]))
sys.exit(not p or grey * 2 < len(p) // 3)'
}
undimmed() { ! dimmed; }
# The preview's Cancel lies left of its blue Save button, the row of the
# page's pixels with the most of that blue: its place in the page in $cancel.
cancel_at() {
  cancel=$(ffmpeg -loglevel error -f x11grab -video_size "${vw}x${vh}" -i "$DISPLAY+$ox,$oy" -frames:v 1 -f rawvideo \
      -pix_fmt rgb24 - 2>/dev/null | python3 -c '
import sys
w, h = int(sys.argv[1]), int(sys.argv[2])
p = sys.stdin.buffer.read()
best = (0, 0, 0)
for y in range(min(h, len(p) // (3 * w))):
    row = p[3 * w * y:3 * w * (y + 1)]
    xs = [x for x in range(w) if abs(row[3 * x] - 11) < 24 and abs(row[3 * x + 1] - 87) < 24 and abs(row[3 * x + 2] - 208) < 24]
    if len(xs) > best[0]: best = (len(xs), min(xs), y)
if best[0] >= 30: print(best[1] - 45, best[2])' "$vw" "$vh")
  [ -n "$cancel" ]
}
xtest_click_at "$tx" $((ty + 200))
key ctrl+p
if wait_until 300 dimmed; then
  shot print
  key Escape
  wait_until 100 undimmed || fail "Escape left the print preview open"
  wait_until 100 gives 'window.prints' '1' || fail "after Escape the page heard $answer ends of printing, not one"
else
  fail "Ctrl+P brought no print preview over the page"
fi
xtest_click_at "$qx" "$qy"
if wait_until 300 dimmed && wait_until 100 cancel_at; then
  read -r kx ky <<<"$cancel"
  xtest_click_at $((ox + kx)) $((oy + ky))
  wait_until 100 undimmed || fail "the print preview's Cancel, clicked at $((ox + kx)),$((oy + ky)), left it open"
  wait_until 100 gives 'window.prints' '2' || fail "after Cancel the page heard $answer ends of printing, not two"
else
  fail "the page's print() brought no print preview with a Cancel"
fi
first_field_then_tab "after printing, "

# The clipboard both ways.
copy_then_paste "copy me" "$ax" "$ay" "$bx" "$by"
wait_until 100 gives 'document.querySelector("#b").value' '"from outside"' || fail "Ctrl+V pasted $answer"
# A middle click pastes the text another program selected (PRIMARY).
printf 'from the selection' | xclip -i -selection primary
xtest_click_at "$cx" "$cy" 2
wait_until 100 gives 'document.querySelector("#c").value' '"from the selection"' ||
  fail "a middle click pasted $answer, not the selection xclip made"

# A selected word dragged out of the page drops onto another program's
# window, which reads it as text.
xtest_pointer() {
  python3 - "$@" <<'PY'
import ctypes, sys, time
x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(None))
assert display
for step in sys.argv[1:]:  # "x,y" moves there; "press" and "release" button 1
    if step in ("press", "release"):
        xtst.XTestFakeButtonEvent(display, 1, step == "press", 0)
    else:
        x, y = map(int, step.split(","))
        xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    x11.XSync(display, False)
    time.sleep(0.05)
x11.XCloseDisplay(display)
PY
}
drop_notes="$work/drop-notes"
: >"$drop_notes"
reader_x=$((wx + ww - 230)) reader_y=$((wy + wh - 180))
python3 "$(dirname "$0")/xdnd_drop_reader.py" "$reader_x" "$reader_y" "$drop_notes" &
reader_pid=$!
heard() { grep -qx "$1" "$drop_notes"; }
wait_until 300 heard ready || fail "the program that reads drops showed no window"
# Drags the selected word over the reader and holds it there; true once the
# reader heard it come. A drag that did not come (under load the page may not
# begin it) is let go and made once more, as a person would.
drag_word_to_reader() {
  for _ in 1 2; do
    ask '(getSelection().selectAllChildren(document.querySelector("#w")), window.dragEnds = [], window.ups = 0, "selected")'
    sleep 0.5
    xtest_pointer "$dx,$dy" press "$((dx + 4)),$dy" "$((dx + 8)),$((dy + 2))" "$((dx + 16)),$((dy + 4))" \
      "$(((dx + reader_x) / 2)),$(((dy + reader_y) / 2))" "$((reader_x + 100)),$((reader_y + 75))"
    wait_until 100 heard enter && return 0
    xtest_pointer release
    sleep 0.5
  done
  return 1
}
# Escape cancels the drag: the other program hears it leave, the label of the
# word beside the pointer goes, and the page's drag ends with no effect. The
# release drops nothing (the reader would end at a drop), and the moves after
# Escape with the button still held do not select anew: the word stays
# selected, as in a browser window.
if drag_word_to_reader; then
  wait_until 100 popup_near $((reader_x + 116)) $((reader_y + 91)) || fail "no label of the dragged word beside the pointer"
  # Without --clearmodifiers, which would let go of the held button first.
  xdotool key Escape
  wait_until 100 heard leave || fail "Escape during the drag: the other program heard no leave"
  wait_until 100 no_popup_near $((reader_x + 116)) $((reader_y + 91)) || fail "the drag's label stayed after Escape"
  wait_until 100 gives 'JSON.stringify(dragEnds)' '"[\"none\"]"' || fail "after Escape the page's drag ended $answer"
  xtest_pointer "$((reader_x + 90)),$((reader_y + 70))" "$((reader_x + 80)),$((reader_y + 65))" release
  # The page hears the button go up and keeps the word selected.
  wait_until 100 gives 'window.ups' '1' || fail "the page heard $answer releases after the cancelled drag"
  gives 'String(getSelection())' '"dragme"' || fail "after the cancelled drag the page's selection is $answer"
else
  fail "the word dragged out of the page to be cancelled never came over the other program's window"
fi
: >"$drop_notes"
if drag_word_to_reader; then
  xtest_pointer "$((reader_x + 102)),$((reader_y + 76))" release
  wait_until 100 heard "drop dragme" || fail "the drop brought \"$(tail -1 "$drop_notes")\", not the word"
  wait_until 100 gives 'window.ups' '1' || fail "the page heard $answer releases after the drop"
  gives 'String(getSelection())' '"dragme"' || fail "after the drop the page's selection is $answer"
else
  fail "the word dragged out of the page never came over the other program's window"
fi
kill "$reader_pid" 2>/dev/null
wait "$reader_pid" 2>/dev/null

# The developer tools: F12 opens them in a window of their own on the person's
# display, framed by the window manager; its close ends them, and Ctrl+Shift+I
# opens them again.
developer_tools_open_and_close "$ax" "$ay"

stop_host "$work/err"
echo "$failures failed"
[ "$failures" -eq 0 ]
