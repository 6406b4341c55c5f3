#!/usr/bin/env bash
# A mini-app page in the real host under openbox, used as a person uses it,
# with XTest input and xclip only: a select list opens on the person's display
# and takes a choice by the mouse and one by the keys; a title's tooltip shows;
# Tab and Shift+Tab move the focus; Ctrl+C reaches the desktop's clipboard
# (read with xclip) and Ctrl+V pastes what xclip put there; Ctrl+F finds a
# word; Ctrl+plus and Ctrl+0 zoom in and back; F12 and Ctrl+Shift+I open the
# developer tools. The page tells what it saw through the bridge's log. (Its
# menu, Paste and Cut are the page-context-menu journey's.)
# Usage: mini_app_page_behaviour_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

for tool in openbox xclip xdotool wmctrl ffmpeg; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool (scripts/setup installs it)"; exit 77; }
done
python3 -c 'import ctypes; ctypes.CDLL("libXtst.so.6")' 2>/dev/null || { echo "SKIP: no XTest library"; exit 77; }
source "$(dirname "$0")/isolated_env.sh" "$1"
source "$(dirname "$0")/page_screen.sh"
start_xvfb
start_openbox
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "$wm_pid" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT

one_page_app behaviour dev.behaviour Behaviour "__registerApp({}, JSON.stringify([]));
__registerPage('pages/index/index', {}, JSON.stringify({ handlers: [] }));"
cat >"$app/pages/index/index.html" <<'EOF'
<!doctype html>
<html><head><meta charset="utf-8"><title>Behaviour</title>
<style>body{margin:0;font:16px sans-serif} #s{position:absolute;left:40px;top:40px;width:160px}
#tip{position:absolute;left:300px;top:40px;padding:10px;background:#ddd}
input{position:absolute;left:40px;width:160px} #a{top:200px} #b{top:240px} #c{top:280px}</style></head>
<body>
<select id="s"><option>one<option>two<option>three<option>four<option>five</select>
<span id="tip" title="A tooltip of the page">hover here</span>
<input id="a" value="copy me"><input id="b"><input id="c">
<script src="ov://assets/bridge-runtime.js"></script>
<script>
  function say(text) { window.__orvaneBridge.log('info', 'behaviour: ' + text); }
  var s = document.getElementById('s'), b = document.getElementById('b');
  s.addEventListener('change', function () { say('select ' + s.value); });
  ['a', 'b', 'c'].forEach(function (id) {
    document.getElementById(id).addEventListener('focus', function () { say('focus ' + id); });
  });
  b.addEventListener('input', function () { say('b value [' + b.value + ']'); });
  addEventListener('resize', function () { say('zoom ' + Math.round(devicePixelRatio * 100)); });
</script>
</body></html>
EOF
host_opening_app "$app"
probe_page "$app/pages/index/index.html" \
  "['s', 'tip', 'a', 'b'].forEach(function (id) { probe(id, document.getElementById(id)); });"

start_host 'host window shows the page of dev.behaviour' 1200
wait_for_log 'host window shows the page of dev.behaviour' 10 || { fail "the app's page was not shown: $(tail -20 "$work/err")"; exit 1; }
wait_for_log 'page-probe: b at' 300 || { fail "the page told no places: $(grep 'page-probe' "$work/err" | tail -3)"; exit 1; }
find_page_offset || { fail "the page took no click: $(grep 'page-probe' "$work/err" | tail -3)"; exit 1; }
# A probed element's middle on the screen, in $x and $y.
at() { read -r x y < <(probe_point "$1"); x=$((page_dx + x)) y=$((page_dy + y)); }
at s; sx=$x sy=$y sbottom=$((y + 12))
at tip; tx=$x ty=$y
at a; ax=$x ay=$y
at b; bx=$x by=$y
# How many times the page has told `line`.
told() { grep -c "behaviour: $1\$" "$work/err"; }
# The page has told `line` at least `n` times. `told_times <n> <line>`
told_times() { [ "$(told "$2")" -ge "$1" ]; }
said() { wait_until 300 told_times 1 "$1"; }

# The select list: a click opens it under the field, the third entry is chosen.
xtest_click_at "$sx" "$sy"
if wait_until 200 popup_near "$((sx - 80))" "$sbottom"; then
  read -r _ pw ph px py <<<"$popup"
  xtest_click_at $((px + pw / 2)) $((py + ph * 5 / 10))
  said 'select three' || fail "the mouse chose no third entry: $(grep 'behaviour: select' "$work/err" | tail -2)"
  wait_until 100 no_popup_near "$((sx - 80))" "$sbottom" || fail "the list stayed open after the choice: $popup"
else
  fail "no list opened under the select at $sx,$sbottom: $(popups)"
fi
# Then by the keys, from the third entry to the fourth. The page tells its
# choice through the log, which may come after the list has closed: still the
# third only when no word of the fourth came for a while.
not_fourth() { ! wait_until 50 told_times 1 'select four'; }
for _ in 1 2 3; do keys_choose "$((sx - 80))" "$sbottom" not_fourth && break; done
said 'select four' || fail "the keys chose no fourth entry: $(grep 'behaviour: select' "$work/err" | tail -2)"

# The title's tooltip shows near the pointer resting on the element.
move_to "$tx" "$ty"
sleep 0.2
move_to $((tx + 1)) "$ty"
wait_until 300 popup_near "$((tx - 40))" "$ty" || fail "no tooltip near $tx,$ty: $(popups)"
move_to "$tx" $((ty + 300))

# Tab and Shift+Tab move the focus between the fields, and type nothing.
xtest_click_at "$ax" "$ay"
said 'focus a' || fail "a click did not focus the first field"
key Tab
said 'focus b' || fail "Tab did not move to the second field: $(grep 'behaviour: focus' "$work/err" | tail -2)"
key Tab
said 'focus c' || fail "Tab did not move to the third field: $(grep 'behaviour: focus' "$work/err" | tail -2)"
key shift+Tab
wait_until 100 told_times 2 'focus b' || fail "Shift+Tab did not move back to the second field"
told_times 1 'b value .*' && fail "Tab typed into a field: $(grep 'behaviour: b value' "$work/err")"

# The clipboard both ways.
copy_then_paste "copy me" "$ax" "$ay" "$bx" "$by"
said 'b value \[from outside\]' || fail "Ctrl+V pasted $(grep 'behaviour: b value' "$work/err" | tail -1)"

# Find in the page: Ctrl+F opens the window's find bar, which takes the typed
# word; Escape closes it.
xtest_click_at "$tx" $((ty + 300))
if find_word here "$tx" "$ty"; then key Escape; else fail "Ctrl+F and a typed word marked nothing at $tx,$ty"; fi

# Zoom in and back, as the window's own keys.
xtest_click_at "$tx" $((ty + 300))
key ctrl+plus
said 'zoom 110' || fail "Ctrl+plus did not zoom to 110 %: $(grep 'behaviour: zoom' "$work/err" | tail -2)"
key ctrl+0
said 'zoom 100' || fail "Ctrl+0 did not zoom back to 100 %: $(grep 'behaviour: zoom' "$work/err" | tail -2)"

developer_tools_open_and_close "$ax" "$ay"

stop_host "$work/err"
[ "$failures" -eq 0 ] || exit 1
echo "mini-app page behaviour: ok"
