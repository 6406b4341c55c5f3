#!/usr/bin/env bash
# The host window's menu bar through the real host under a window manager
# (openbox), driven by XTest input only, each step kept as a screenshot:
#   bar     the bar's titles are drawn at the caption strip's start
#   mouse   a press on "File" opens its menu below the title
#   keys    Right opens "Help", Left "File" again, Right, Down and Enter choose
#           About: the About box is shown; Escape closes it
#   alt     Alt+H opens "Help" with the keys in the page, F10 "File"; Escape leaves the bar
#   rail    the sidebar collapsed: the bar sits right of the rail's toggle
#   exit    "File" and its marked letter x end the host with 0
# Usage: app_menu_end_to_end_test.sh <path to the built ostrel> <screenshot folder>
set -uo pipefail

shots=${2:?usage: app_menu_end_to_end_test.sh <ostrel> <screenshot folder>}
command -v openbox >/dev/null || { echo "SKIP: no openbox (scripts/setup installs it)"; exit 77; }
python3 -c 'import ctypes; ctypes.CDLL("libXtst.so.6")' 2>/dev/null || { echo "SKIP: no XTest library"; exit 77; }
source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
screen="python3 $(dirname "$0")/window_journey_screen.py"
rm -rf "$shots"
mkdir -p "$shots"
echo "screenshots of each step in $shots"
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "${wm_pid:-}" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
start_openbox

dump_logs() { [ -s "$work/err" ] && { echo "---- host log ----"; tail -60 "$work/err"; } >&2; }
# XTest keys: a key name ("Right", "Return", "x"), or "Alt+<name>".
key() { python3 - "$@" <<'PY'
import ctypes, sys
x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XStringToKeysym.restype = ctypes.c_ulong
d = ctypes.c_void_p(x11.XOpenDisplay(None))
code = lambda name: x11.XKeysymToKeycode(d, x11.XStringToKeysym(name.encode()))
for text in sys.argv[1:]:
    mods = text.split("+")[:-1]
    for m in mods: xtst.XTestFakeKeyEvent(d, code(m + "_L"), True, 0)
    xtst.XTestFakeKeyEvent(d, code(text.split("+")[-1]), True, 0)
    xtst.XTestFakeKeyEvent(d, code(text.split("+")[-1]), False, 0)
    for m in reversed(mods): xtst.XTestFakeKeyEvent(d, code(m + "_L"), False, 0)
    x11.XSync(d, False)
PY
}
# Waits until the log shows `pattern` `count` times. `wait_count <pattern> <count>`
wait_count() {
  for _ in $(seq 1 200); do
    [ "$(grep -c "$1" "$work/err")" -ge "$2" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# The darkest red value in a rectangle of the window (text shows below 120).
darkest() {
  $screen shot "$work/now.png"
  python3 - "$work/now.png" $((left + $1)) $((top + $2)) "$3" "$4" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
w, pos, idat = struct.unpack(">I", data[16:20])[0], 8, b""
while pos < len(data):
    n, kind = struct.unpack(">I", data[pos:pos + 4])[0], data[pos + 4:pos + 8]
    if kind == b"IDAT": idat += data[pos + 8:pos + 8 + n]
    pos += 12 + n
rows = zlib.decompress(idat)  # the shot's rows are unfiltered RGB
x0, y0, cw, ch = map(int, sys.argv[2:6])
print(min(rows[y * (w * 3 + 1) + 1 + x * 3] for y in range(y0, y0 + ch) for x in range(x0, x0 + cw)))
PY
}
shot() { $screen shot "$shots/$1.png"; }

start_host 'host window shows the page of app.ostrel.home:' 900
line=""
for _ in $(seq 1 300); do line=$($screen windows | head -1); [ -n "$line" ] && break; sleep 0.1; done
read -r _ left top _ <<<"$line"
[ -n "${left:-}" ] || { fail "no app window on the display"; dump_logs; exit 1; }

# ---- bar: the titles at the start of the caption strip, above the sidebar column.
for _ in $(seq 1 100); do [ "$(darkest 8 6 84 20)" -lt 120 ] && break; sleep 0.1; done
shot 01-bar
[ "$(darkest 8 6 84 20)" -lt 120 ] || fail "bar: no menu titles drawn at the caption strip's start"

# ---- mouse: "File" opens below its title.
xtest_click_at $((left + 27)) $((top + 16))
wait_count "app menu opened: File" 1 || fail "mouse: the File menu did not open"
sleep 0.3
shot 02-file-menu
[ "$(darkest 50 38 100 20)" -lt 120 ] || fail "mouse: no entry drawn below the File title"

# ---- keys: walked to About and back out with Escape.
key Right
wait_count "app menu opened: Help" 1 || fail "keys: Right did not open Help"
sleep 0.3
shot 03-help-menu
key Left
wait_count "app menu opened: File" 2 || fail "keys: Left did not go back to File"
key Right
wait_count "app menu opened: Help" 2 || fail "keys: Right did not open Help again"
key Down Return
wait_count "About box shown" 1 || fail "keys: Down and Enter did not show the About box"
sleep 0.5
shot 04-about
grep -q "app menu chose: About" "$work/err" || fail "keys: the chosen entry is not About"
box=$("$ostrel" --cli windows --json 2>/dev/null | python3 -c '
import json, sys
print(sum(1 for w in json.load(sys.stdin) if w.get("visible") and w.get("title") == "About"))')
[ "${box:-0}" -ge 1 ] || fail "keys: the host lists no visible About window"
key Escape
wait_count "About box closed" 1 || fail "keys: Escape did not close the About box"
sleep 0.3
shot 05-about-closed

# ---- alt: Alt+H opens Help with the keys in the page (a press on its empty
# part gives it them); Escape leaves the bar.
xtest_click_at $((left + 700)) $((top + 560))
sleep 0.3
key Alt+h
wait_count "app menu opened: Help" 3 || fail "alt: Alt+H did not open Help"
sleep 0.3
shot 06-alt-help
key Escape
wait_count "app menu closed" 1 || fail "alt: Escape did not leave the bar"
key F10
wait_count "app menu opened: File" 3 || fail "alt: F10 did not open File"
key Escape
wait_count "app menu closed" 2 || fail "alt: Escape did not leave the bar after F10"

# ---- rail: with the sidebar collapsed to its rail the bar moves right of the
# rail (whose toggle stays at the strip's start) and still opens its menus.
xtest_click_at $((left + 208)) $((top + 16))
sleep 1
for _ in $(seq 1 100); do [ "$(darkest 52 6 84 20)" -lt 120 ] && break; sleep 0.1; done
shot 07-rail
[ "$(darkest 52 6 84 20)" -lt 120 ] || fail "rail: no menu titles right of the collapsed sidebar"
[ "$(darkest 8 6 28 20)" -lt 120 ] || fail "rail: the rail's toggle is not drawn at the strip's start"

# ---- exit: File, then its marked letter x.
xtest_click_at $((left + 71)) $((top + 16))
wait_count "app menu opened: File" 4 || fail "exit: the File menu did not open"
key x
for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  fail "exit: the host is still running after File > Exit"
else
  wait "$pid"
  rc=$?
  [ "$rc" -eq 0 ] || fail "exit: the host ended with $rc, expected 0"
fi
pid=

[ "$failures" -eq 0 ] || { dump_logs; exit 1; }
echo "PASS"
