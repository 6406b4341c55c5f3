# What a person sees of a page's own windows on the screen, and the keys and
# moves they use, for the page journeys. Sourced after isolated_env.sh, with
# `wait_until <tenths> <command>...` defined.

# Override-redirect windows on the person's display with their geometry, as
# "id width height x y": the host's mirrors of the page's own windows are these.
popups() {
  xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .*  \([0-9]*\)x\([0-9]*\)+\(-\?[0-9]*\)+\(-\?[0-9]*\) .*/\1 \2 \3 \4 \5/p' |
    while read -r id w h x y; do
      [ "$w" -gt 4 ] && [ "$h" -gt 4 ] || continue
      xwininfo -id "$id" 2>/dev/null | grep -q 'Override Redirect State: yes' || continue
      xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
      echo "$id $w $h $x $y"
    done
}
# A shown popup whose top-left corner is within 60 pixels below and right of
# (`x`, `y`) on the screen, as "id width height x y" in $popup.
popup_near() {
  popup=$(popups | awk -v px="$1" -v py="$2" '$4 >= px - 60 && $4 <= px + 200 && $5 >= py - 60 && $5 <= py + 200 {print; exit}')
  [ -n "$popup" ]
}
no_popup_near() { ! popup_near "$@"; }
key() { xdotool key --clearmodifiers "$@"; }
move_to() { xdotool mousemove "$1" "$2"; }
shots="${OSTREL_PAGE_SHOTS:-}"
shot() { [ -n "$shots" ] && ffmpeg -loglevel error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$shots/$1.png"; }

# A select list's row `n` (from 1) of the open $popup is lit, in the
# selection's blue.
row_lit() {
  local r g b
  read -r _ pw ph px py <<<"$popup"
  read -r r g b < <(screen_pixel $((px + pw - 8)) $((py + ph * (2 * $1 - 1) / 10)))
  [ "$b" -gt 150 ] && [ "$r" -lt 120 ] && [ "$b" -gt $((r + 60)) ]
}
# The open list's picture, the same over a second.
popup_picture() {
  read -r _ pw ph px py <<<"$popup"
  ffmpeg -loglevel error -f x11grab -video_size "${pw}x${ph}" -i "$DISPLAY+$px,$py" -frames:v 1 -f rawvideo - 2>/dev/null | md5sum
}
popup_still() {
  local before
  before=$(popup_picture)
  sleep 1
  [ "$(popup_picture)" = "$before" ]
}
# The focused select list under (`x`, `bottom`), set to its third entry, takes
# the fourth by the keys: Alt+Down opens it, Down and Return take the next
# entry. Each key waits for the list to show the row it marks, as a person's
# eye does: a list the browser has only just opened has no rows to move yet.
# True once `still_third...` (a command) says the choice was taken; a list the
# browser opened under load may lose the row it was moved to before Return
# takes it (its picture then marks the chosen row again), and a person who sees
# the choice not taken tries again: callers do, at most three times.
# `keys_choose <x> <bottom> <still_third...>`
keys_choose() {
  local x=$1 bottom=$2
  shift 2
  key alt+Down
  wait_until 200 popup_near "$x" "$bottom" || { fail "Alt+Down opened no list: $(popups)"; return 0; }
  wait_until 300 row_lit 3 || { fail "the list opened by Alt+Down does not mark the chosen row three"; return 0; }
  # The browser may draw the list again as it settles: the keys wait until it is still.
  wait_until 300 popup_still || { fail "the list never settled"; return 0; }
  key Down
  key Return
  wait_until 100 no_popup_near "$x" "$bottom" || { fail "Return left the list open: $popup"; return 0; }
  ! "$@"
}
# The page's menu at a right-click at (`x`, `y`). Under load a right-click can
# bring no menu; a person who sees none clicks again, at most three times.
right_click_menu() {
  for _ in 1 2 3; do
    xtest_click_at "$1" "$2" 3
    wait_until 100 popup_near "$1" "$2" && return 0
  done
  return 1
}
# A find's match is marked in the find bar's colour, orange, on the screen in
# the 61 pixels right of (`x`, `y`).
marked() {
  ffmpeg -loglevel error -f x11grab -video_size 61x1 -i "$DISPLAY+$1,$2" -frames:v 1 -f rawvideo -pix_fmt rgb24 - \
      2>/dev/null | python3 -c '
import sys
p = sys.stdin.buffer.read()
sys.exit(not any(r > 200 and 100 < g < 200 and b < 110 for r, g, b in zip(p[0::3], p[1::3], p[2::3])))'
}
# Ctrl+F, then `word` typed, marks the word at (`x`, `y`). Under load the bar
# may come, or the window take the keys, after the word was typed: a person
# who sees the bar without it presses Ctrl+F again (which puts the keys in the
# bar and selects what it holds) and types the word again, at most three times.
# `find_word <word> <x> <y>`
find_word() {
  key ctrl+f
  sleep 0.5
  for _ in 1 2 3; do
    xdotool type --delay 50 "$1"
    wait_until 50 marked "$2" "$3" && return 0
    key ctrl+f
    sleep 0.5
  done
  wait_until 50 marked "$2" "$3"
}
# Ctrl+A and Ctrl+C in the field at (`x`, `y`) put its `text` on the
# desktop's clipboard (read with xclip); then Ctrl+V in the field at (`x2`,
# `y2`) pastes what xclip put there, "from outside": the caller checks the
# field. `copy_then_paste <text> <x> <y> <x2> <y2>`
clipboard_is() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }
copy_then_paste() {
  xtest_click_at "$2" "$3"
  key ctrl+a
  key ctrl+c
  wait_until 100 clipboard_is "$1" ||
    fail "Ctrl+C put \"$(xclip -o -selection clipboard 2>&1)\" on the clipboard, not the field's text"
  printf 'from outside' | xclip -i -selection clipboard
  xtest_click_at "$4" "$5"
  key ctrl+v
}
# The developer tools' window, framed by the window manager, in $tools.
tools_window() { tools=$(wmctrl -l | awk '/ DevTools/ {print $1; exit}'); [ -n "$tools" ]; }
no_tools_window() { ! tools_window; }
# F12, then Ctrl+Shift+I, after a click at (`x`, `y`), each open the developer
# tools in a window of their own on the person's display; its close ends them.
developer_tools_open_and_close() {
  for keys in F12 ctrl+shift+i; do
    xtest_click_at "$1" "$2"
    key "$keys"
    if wait_until 300 tools_window; then
      wmctrl -i -c "$tools"
      wait_until 300 no_tools_window || fail "closing the developer tools' window left it open"
    else
      fail "$keys opened no developer tools window: $(wmctrl -l)"
    fi
  done
}
