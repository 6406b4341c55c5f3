#!/usr/bin/env bash
# A mini-app page's right-click menu through the real host under openbox, used
# with XTest and xclip: the host's own menu at the pointer over a text field,
# Cut and Copy greyed without a selection, Paste typing what xclip put on the
# clipboard, Cut after Select all leaving the field empty and its text on the
# clipboard, and the host's Refresh item at the top reaching the page's
# pull-down refresh.
# Usage: page_context_menu_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

for tool in openbox xclip xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool (scripts/setup installs it)"; exit 77; }
done
python3 -c 'import ctypes; ctypes.CDLL("libXtst.so.6")' 2>/dev/null || { echo "SKIP: no XTest library"; exit 77; }
source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
start_openbox
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "$wm_pid" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT

# The development app: one page whose text field reports each change of its value.
one_page_app fields dev.fields Fields "__registerApp({}, JSON.stringify([]));
__registerPage('pages/index/index', {
  onPullDownRefresh() { console.log('fields: refreshed'); },
}, JSON.stringify({ handlers: ['onPullDownRefresh'] }));"
echo '{ "enablePullDownRefresh": true }' >"$app/pages/index/index.json"
cat >"$app/pages/index/index.html" <<'EOF'
<!doctype html>
<html><head><meta charset="utf-8"><title>Fields</title></head>
<body style="margin:0">
<input id="field" value="start" style="position:fixed;left:20px;top:20px;width:300px;height:30px;font:16px sans-serif">
<script src="ov://assets/bridge-runtime.js"></script>
<script>
  var field = document.getElementById('field');
  function say(text) { window.__orvaneBridge.log('info', 'fields: ' + text); }
  field.addEventListener('input', function () { say('value [' + field.value + ']'); });
  field.addEventListener('select', function () { say('selected [' + field.value.slice(field.selectionStart, field.selectionEnd) + ']'); });
</script>
</body></html>
EOF

host_opening_app "$app"
probe_page "$app/pages/index/index.html" ""

start_host 'host window shows the page of dev.fields' 1200
wait_for_log 'host window shows the page of dev.fields' 10 || { fail "the app's page was not shown: $(tail -20 "$work/err")"; exit 1; }
find_page_offset || { fail "the page took no click: $(grep 'page-probe' "$work/err" | tail -3)"; exit 1; }

# The menu's rows at 96 DPI, from its top: Refresh, a separator, Undo, Redo, a
# separator, Cut, Copy, Paste, a separator, Select all.
refresh=18 cut=120 paste=176 select_all=213
# Opens the menu with a right click at the field's right end (the caret goes
# there), waits until the menu's window at the pointer is viewable and picks
# the row `offset` pixels below its top. `pick <offset>`
at_x=$((page_dx + 300)) at_y=$((page_dy + 35))
menu_shown() {
  local id
  id=$(xwininfo -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) .*  [0-9]*x[0-9]*+$at_x+$at_y .*/\1/p" | head -1)
  [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable'
}
pick() {
  xtest_click_at "$at_x" "$at_y" 3
  wait_until 600 menu_shown || { fail "no menu at the pointer: $(xwininfo -root -tree | grep -v '1x1' | tail -5)"; return 1; }
  xtest_click_at $((at_x + 60)) $((at_y + $1))
}

echo -n ' pasted' | xclip -selection clipboard
pick "$paste" && { wait_for_log 'fields: value \[start pasted\]' 600 || fail "Paste did not type the clipboard's text: $(grep 'fields:' "$work/err" | tail -3)"; }
# Cut is greyed without a selection: a click on it leaves the menu open; Escape ends it.
if pick "$cut"; then
  sleep 0.5
  menu_shown || fail "a click on the greyed Cut closed the menu"
  xdotool key Escape
  menu_closed() { ! menu_shown; }
  wait_until 600 menu_closed || fail "Escape left the menu open"
fi
pick "$select_all" && { wait_for_log 'fields: selected \[start pasted\]' 600 || fail "Select all did not select the field's text"; }
pick "$cut" && { wait_for_log 'fields: value \[\]' 600 || fail "Cut after Select all left the field: $(grep 'fields:' "$work/err" | tail -3)"; }
clipboard_holds() { [ "$(timeout 5 xclip -selection clipboard -o 2>/dev/null)" = "start pasted" ]; }
wait_until 600 clipboard_holds || fail "Cut did not put the text on the clipboard: $(timeout 5 xclip -selection clipboard -o 2>&1)"
pick "$refresh" && { wait_for_log 'fields: refreshed' 600 || fail "the host's Refresh item did not refresh the page: $(tail -5 "$work/err")"; }
stop_host "$work/err"
[ "$failures" -eq 0 ] || exit 1
echo "page context menu: ok"
