#!/usr/bin/env bash
# A person's window, through the real host on a display of its own, bare or
# under a window manager (openbox), driven only by XTest input: after each step
# the screen is read back (and kept as a PNG) and `ostrel --cli windows` and the
# display's own window list are checked for one visible app window.
#   start     one window, titled, with the home page and its chrome; the home
#             app's About page and back, its first frames never over the home page
#   tabs      three tabs from "+" and the address bar: each page shown at once in
#             the same window, a sidebar row each, still one window
#   switch    between the tabs and the home app's page: shown with the chrome
#   pin       a tab pinned, the host started again, the pin clicked: the first
#             frames sampled show the old page or the new one, never black, and
#             the chrome all along
#   close     the caption's close without a tray: the first says on screen that
#             there is no tray and keeps the window, the second ends the host
#             with 0 and no browser is left; with a tray (a scripted StatusNotifierWatcher on a
#             private bus): the window hides, the tray item's Activate brings it back
#   aside     the home app opens a page as an aside: shown beside the app's page,
#             with its chrome, in the same window
# Usage: window_journey_end_to_end_test.sh <path to the built ostrel> <bare|openbox> <screenshot folder>
set -uo pipefail

wm=${2:?usage: window_journey_end_to_end_test.sh <ostrel> <bare|openbox> <screenshot folder>}
shots=${3:?usage: window_journey_end_to_end_test.sh <ostrel> <bare|openbox> <screenshot folder>}
if [ "$wm" = openbox ] && ! command -v openbox >/dev/null; then echo "SKIP: no openbox (scripts/setup installs it)"; exit 77; fi
python3 -c 'import ctypes; ctypes.CDLL("libXtst.so.6")' 2>/dev/null || { echo "SKIP: no XTest library"; exit 77; }
source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
screen="python3 $(dirname "$0")/window_journey_screen.py"
rm -rf "$shots"
mkdir -p "$shots"
echo "screenshots of each step in $shots"
helpers=()
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "${helpers[@]}" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT

if [ "$wm" = openbox ]; then
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  helpers+=("$!")
  for _ in $(seq 1 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "FAIL: openbox did not start: $(cat "$work/openbox.log")" >&2; exit 1; }
fi

# Three loopback pages of one colour each, titled after it.
coproc SITE {
  exec python3 -u - <<'PY'
import http.server
colours = {"/red": "#c03030", "/green": "#30a030", "/blue": "#3030c0"}
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        colour = colours.get(self.path)
        if not colour:
            return self.send_error(404)
        body = f'<!doctype html><title>Page {self.path[1:]}</title><body style="margin:0;background:{colour}">'.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
}
helpers+=("$SITE_PID")
read -r -t 30 port <&"${SITE[0]}" || { echo "FAIL: the loopback site did not start" >&2; exit 1; }
site="http://127.0.0.1:$port"
red="192 48 48" green="48 160 48" blue="48 48 192" sidebar="245 246 248"

dump_logs() { [ -s "$work/err" ] && { echo "---- host log ----"; tail -80 "$work/err"; } >&2; }
key() { python3 - "$@" <<'PY'
import ctypes, sys
x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XStringToKeysym.restype = ctypes.c_ulong
d = x11.XOpenDisplay(None)
for text in sys.argv[1:]:
    names = [text[1:]] if text.startswith("@") else ["slash" if c == "/" else "colon" if c == ":" else "period" if c == "." else c for c in text]
    for name in names:
        code = x11.XKeysymToKeycode(ctypes.c_void_p(d), x11.XStringToKeysym(name.encode()))
        shift = name == "colon"
        if shift: xtst.XTestFakeKeyEvent(ctypes.c_void_p(d), x11.XKeysymToKeycode(ctypes.c_void_p(d), 0xFFE1), True, 0)
        xtst.XTestFakeKeyEvent(ctypes.c_void_p(d), code, True, 0)
        xtst.XTestFakeKeyEvent(ctypes.c_void_p(d), code, False, 0)
        if shift: xtst.XTestFakeKeyEvent(ctypes.c_void_p(d), x11.XKeysymToKeycode(ctypes.c_void_p(d), 0xFFE1), False, 0)
        x11.XSync(ctypes.c_void_p(d), False)
PY
}

# The app window's place on the screen as "$left $top", from the display's list.
window_origin() {
  local line
  for _ in $(seq 1 300); do
    line=$($screen windows | head -1)
    [ -n "$line" ] && break
    sleep 0.1
  done
  read -r _ left top _ <<<"$line"
  [ -n "${left:-}" ]
}
click() { xtest_click_at $((left + $1)) $((top + $2)); }
# Whether two "r g b" colours are the same but for what a lossy frame of a page
# may change (a few steps a channel). `near <colour> <colour>`
near() {
  local a b
  read -r -a a <<<"$1"
  read -r -a b <<<"$2"
  [ "${#a[@]}" -eq 3 ] && [ "${#b[@]}" -eq 3 ] || return 1
  for i in 0 1 2; do [ $((a[i] - b[i])) -le 4 ] && [ $((b[i] - a[i])) -le 4 ] || return 1; done
}
# Waits until the screen shows `colour` ("r g b") at a point of the window. `wait_colour <x> <y> <colour>`
wait_colour() {
  for _ in $(seq 1 150); do near "$($screen pixel $((left + $1)) $((top + $2)))" "$3" && return 0; sleep 0.1; done
  return 1
}
# The window's visible app windows the host lists (the control session's
# indicator, a frame and a capsule it owns, aside), one "title" a line.
listed_windows() {
  "$ostrel" --cli windows --json 2>/dev/null | python3 -c '
import json, sys
for w in json.load(sys.stdin):
    if w.get("visible") and w.get("title") not in ("", "AI assistant"): print(w.get("title"))'
}
# After a step: one visible window in the host's list and on the display (and
# in the window manager's list), the chrome's sidebar, the screen kept.
# `check_step <number-name> <title or "">`
check_step() {
  $screen shot "$shots/$1.png"
  local listed shown
  listed=$(listed_windows)
  shown=$($screen windows)
  [ "$(grep -c . <<<"$listed")" -eq 1 ] || fail "$1: one visible window expected in the host's list: ${listed:-none}"
  [ "$(grep -c . <<<"$shown")" -eq 1 ] || fail "$1: one window expected on the display: ${shown:-none}"
  if [ "$wm" = openbox ]; then
    local clients
    clients=$(xprop -root _NET_CLIENT_LIST | grep -o '0x[0-9a-f]*' | wc -l)
    [ "$clients" -eq 1 ] || fail "$1: the window manager lists $clients windows"
  fi
  [ -z "$2" ] || [ "$listed" = "$2" ] || fail "$1: the window is titled \"$listed\", expected \"$2\""
  [ "$($screen pixel $((left + 74)) $((top + 400)))" = "$sidebar" ] || fail "$1: no sidebar on the screen"
}

# ---- start
start_host 'host window shows the page of app.ostrel.home:' 900
window_origin || { fail "no app window on the display"; dump_logs; exit 1; }
wait_colour 604 340 "255 255 255" || fail "start: the home page is not on the screen"
check_step 01-start Ostrel

# ---- a page of the home app (About) and back: its first frames show the page
# bar's new title over the new page or the window's background, never over the
# home page's heading.
points=""
for x in 600 610 620 630; do points+=" $((left + x)) $((top + 51))"; done
for x in $(seq 184 12 424); do points+=" $((left + x)) $((top + 118))"; done
# shellcheck disable=SC2086
$screen frames "$shots/01-about-frames" 3 $points >"$work/about-frames" &
sampler=$!
sleep 0.3
click 79 111
wait "$sampler"
python3 - "$work/about-frames" <<'PY' || fail "about: the first frames after the click: $(cat "$work/about-report")"
import sys
frames = [list(map(int, line.split()[1:])) for line in open(sys.argv[1])]
title = lambda f: f[:12]
heading_dark = lambda f: any(f[i] < 100 for i in range(12, len(f), 3))
changed = [i for i, f in enumerate(frames) if title(f) != title(frames[0])]
stale = [i for i in changed if heading_dark(frames[i])]
open(sys.argv[1].rsplit("/", 1)[0] + "/about-report", "w").write(
    f"{len(frames)} frames, the title changed in {len(changed)}, the home heading under it in {stale[:5]}\n")
sys.exit(1 if not changed or stale or heading_dark(frames[-1]) else 0)
PY
check_step 01-about Ostrel
click 79 83
wait_colour 604 340 "255 255 255" || fail "back from about: the home page is not shown"
sleep 1

# ---- tabs: "+" opens one, the address bar takes it to a page. The sidebar's
# "+" sits below the home app's rows and one row lower for each tab.
n=0
for colour in red green blue; do
  click 74 $((146 + 40 * n))
  for _ in $(seq 1 100); do [ "$("$ostrel" --cli browser tabs 2>/dev/null | grep -c '^tab-')" -gt "$n" ] && break; sleep 0.1; done
  n=$((n + 1))
  for _ in $(seq 1 150); do [ "$(listed_windows)" = "New Tab" ] && break; sleep 0.1; done
  check_step "0$((n + 1))-new-tab-$n" "New Tab"
  click 564 16
  # The address editor is open when the bar turns white: the bar itself is a
  # shade darker. Keys typed before it opens do not reach it.
  for _ in $(seq 1 150); do [ "$($screen pixel $((left + 564)) $((top + 16)))" = "255 255 255" ] && break; sleep 0.1; done
  [ "$($screen pixel $((left + 564)) $((top + 16)))" = "255 255 255" ] ||
    fail "tab $n: the address editor did not open on a click on the bar: $($screen pixel $((left + 564)) $((top + 16)))"
  key "$site/$colour" @Return
  var=${colour}
  wait_colour 604 340 "${!var}" || {
    fail "tab $n: the $colour page is not shown in the window: $($screen pixel $((left + 604)) $((top + 340)))"
    cp "$work/err" "$shots/host-tab-$n.log"
  }
  [ "$($screen pixel $((left + 24)) $((top + 147 + 40 * (n - 1))))" != "$sidebar" ] || fail "tab $n: no sidebar row for it"
  check_step "0$((n + 1))-tab-$n-$colour" "Page $colour"
done
tabs=$("$ostrel" --cli browser tabs 2>/dev/null | grep -c '^tab-')
[ "$tabs" -eq 3 ] || fail "three tabs expected, the browser lists $tabs"

# ---- switch: a tab's row, another's, the home app's page, a tab again.
click 60 147
wait_colour 604 340 "$red" || fail "switch: the first tab is not shown"
check_step 10-switch-tab-1 "Page red"
click 60 187
wait_colour 604 340 "$green" || fail "switch: the second tab is not shown"
check_step 11-switch-tab-2 "Page green"
click 79 83
wait_colour 604 340 "255 255 255" || fail "switch: the home page is not shown"
check_step 12-switch-home Ostrel
click 60 227
wait_colour 604 340 "$blue" || fail "switch: the third tab is not shown"
check_step 13-switch-tab-3 "Page blue"

# ---- pin the third tab, start again, open the pin: the first frames.
click 854 16
for _ in $(seq 1 50); do [ "$($screen pixel $((left + 24)) $((top + 50)))" != "$sidebar" ] && break; sleep 0.1; done
check_step 14-pinned "Page blue"
stop_host "$work/err"
start_host 'host window shows the page of app.ostrel.home:' 900
window_origin || { fail "no app window after the restart"; dump_logs; exit 1; }
wait_colour 604 340 "255 255 255" || fail "restart: the home page is not on the screen"
check_step 15-restart Ostrel
# The pin's row is drawn once the pins are read back.
for _ in $(seq 1 300); do [ "$($screen pixel $((left + 24)) $((top + 50)))" != "$sidebar" ] && break; sleep 0.1; done
[ "$($screen pixel $((left + 24)) $((top + 50)))" != "$sidebar" ] || fail "restart: no pin in the sidebar"
# The page, the sidebar, the caption's middle, where a tab's address bar is, and
# rows through the home page's heading (drawn a few pixels higher or lower as
# the page's scale goes).
points="$((left + 604)) $((top + 340)) $((left + 74)) $((top + 400)) $((left + 564)) $((top + 16))"
for y in 106 112 118; do for x in $(seq 184 12 424); do points+=" $((left + x)) $((top + y))"; done; done
# shellcheck disable=SC2086
$screen frames "$shots/16-pin-frames" 6 $points >"$work/frames" &
sampler=$!
sleep 0.3
clicked=$(wc -l <"$work/err")
click 24 50
wait "$sampler"
wait_colour 604 340 "$blue" || fail "pin: the pinned page is not shown: $($screen pixel $((left + 604)) $((top + 340)))"
# What the host did meanwhile, for a failure of the frames below: the window's
# and its web views' steps in their order.
pin_log() {
  tail -n +"$clicked" "$work/err" | grep -E 'window_host|WebView|webview|surface|present|cover|frame' | cut -c1-220 | tail -40
}
# Every frame: the home page with its caption, or the tab's page with its
# address bar, or what shows while it loads; never black, never the home page's
# heading under the tab's bar, never without the sidebar.
python3 - "$work/frames" "$blue" "$sidebar" <<'PY' || fail "pin: the first frames after the click: $(cat "$work/frame-report")
the host meanwhile:
$(pin_log)"
import sys
frames = [tuple(line.split()[1:]) for line in open(sys.argv[1])]
blue, sidebar = tuple(sys.argv[2].split()), tuple(sys.argv[3].split())
home_caption = frames[0][6:9] if frames else None
report = open(sys.argv[1].rsplit("/", 1)[0] + "/frame-report", "w", buffering=1)
black = [i for i, f in enumerate(frames) if f[0:3] == ("0", "0", "0")]
chromeless = [i for i, f in enumerate(frames) if f[3:6] != sidebar]
# The heading's text is near black; the tab's blue page is not.
heading_dark = lambda f: any(all(int(c) < 100 for c in f[i:i + 3]) for i in range(9, len(f), 3))
stale = [i for i, f in enumerate(frames) if heading_dark(f) and f[6:9] != home_caption]
# The row must meet the heading where the home page shows, or it would find nothing.
sampled = bool(frames) and heading_dark(frames[0])
# Where the page first changed and where the tab's page first showed, to place a black frame among them.
changed = next((i for i, f in enumerate(frames) if f != frames[0]), None)
shown = next((i for i, f in enumerate(frames) if all(abs(int(a) - int(b)) <= 4 for a, b in zip(f[0:3], blue))), None)
report.write(f"{len(frames)} frames, the home heading sampled {sampled}; black {black[:5]}, without the sidebar "
             f"{chromeless[:5]}, the home heading under the tab's bar {stale[:5]}, the last {frames[-1][0:3] if frames else None}; "
             f"first changed at {changed}, the tab's page first at {shown}; the page, sidebar and caption "
             f"around the first black one: {[frames[i][0:9] for i in range(max(0, black[0] - 2), min(len(frames), black[0] + 3))] if black else None}\n")
sys.exit(1 if black or chromeless or stale or not sampled else 0)
PY
check_step 17-pin-opened "Page blue"

# ---- close without a tray: the first close says so and keeps the window; the
# second ends the host with 0 and leaves no browser.
click 1064 16
for _ in $(seq 1 200); do grep -qF 'no system tray to hide the window in' "$work/err" && break; sleep 0.1; done
grep -qF 'no system tray to hide the window in' "$work/err" || fail "close: the first close did not say that there is no tray"
kill -0 "$pid" 2>/dev/null || fail "close: the first close without a tray ended the host without a word"
$screen shot "$shots/18-no-tray-notice.png"
# The pointer leaves the button and comes back, as a person's second close would.
xdotool mousemove $((left + 600)) $((top + 400))
sleep 0.3
click 1064 16
for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  fail "close: the host is still up after the caption's close: $($screen windows)"
  stop_host "$work/err"
else
  wait "$pid"
  rc=$?
  [ "$rc" -eq 0 ] || fail "close: the host ended with $rc, expected 0"
  pid=
fi
$screen shot "$shots/18-closed.png"
for _ in $(seq 1 100); do pgrep -f -- "$ORVANE_STATE_ROOT" >/dev/null || break; sleep 0.1; done
left_over=$(pgrep -af -- "$ORVANE_STATE_ROOT")
[ -z "$left_over" ] || fail "close: a browser is left: $left_over"

# ---- with a tray: close hides the window, the tray item brings it back.
read -r address bus_pid < <(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 | paste -sd' ')
[ -n "${bus_pid:-}" ] || { fail "dbus-daemon did not start"; exit 1; }
helpers+=("$bus_pid")
export DBUS_SESSION_BUS_ADDRESS="$address"
/usr/bin/python3 -m dbusmock --session -l "$work/watcher.log" org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
  org.kde.StatusNotifierWatcher >/dev/null 2>&1 &
helpers+=("$!")
watcher=
for _ in $(seq 1 300); do
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Mock.AddMethod org.kde.StatusNotifierWatcher RegisterStatusNotifierItem s '' '' \
    >/dev/null 2>&1 && { watcher=up; break; }
  sleep 0.1
done
[ -n "$watcher" ] || { fail "python3-dbusmock (installed by scripts/setup) did not start"; exit 1; }
start_host 'host window shows the page of app.ostrel.home:' 900
window_origin || { fail "no app window with a tray"; dump_logs; exit 1; }
for _ in $(seq 1 100); do grep -q RegisterStatusNotifierItem "$work/watcher.log" 2>/dev/null && break; sleep 0.1; done
grep -q RegisterStatusNotifierItem "$work/watcher.log" || fail "tray: no tray item registered"
check_step 19-tray-start Ostrel
click 1064 16
for _ in $(seq 1 100); do [ -z "$($screen windows)" ] && break; sleep 0.1; done
$screen shot "$shots/20-tray-hidden.png"
[ -z "$($screen windows)" ] || fail "tray: the window is still on the display after its close"
[ -z "$(listed_windows)" ] || fail "tray: the host still lists a visible window: $(listed_windows)"
kill -0 "$pid" 2>/dev/null || fail "tray: the host ended on the close with a tray"
gdbus call --session --dest "org.kde.StatusNotifierItem-$pid-1" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null || fail "tray: Activate was not answered"
for _ in $(seq 1 100); do [ -n "$($screen windows)" ] && break; sleep 0.1; done
window_origin || fail "tray: the window did not come back"
wait_colour 604 340 "255 255 255" || fail "tray: the home page is not shown again"
check_step 21-tray-restored Ostrel
stop_host "$work/err"
unset DBUS_SESSION_BUS_ADDRESS

# ---- an aside beside its app's page: the home app opens a loopback https page
# as an aside (ov.surface.openUrl); the window shows the app's page, its chrome
# and the aside's panel beside it, still one window.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1 || { fail "no certificate for the aside's site"; exit 1; }
python3 -u - "$work/cert.pem" "$work/key.pem" >"$work/aside-port" <<'PY' &
import http.server, ssl, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'<!doctype html><title>Aside page</title><body style="margin:0;background:#30a030">'
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
site.socket = context.wrap_socket(site.socket, server_side=True)
print(site.server_address[1], flush=True)
site.serve_forever()
PY
helpers+=("$!")
for _ in $(seq 1 300); do read -r aside_port <"$work/aside-port" 2>/dev/null && [ -n "$aside_port" ] && break; sleep 0.1; done
cat >"$work/aside-logic.js" <<JS
let opened = false;
__registerPage('pages/index/index', {
  data: {},
  onReady() {
    // Ready can come before the window shows the page; an aside asked for
    // then opens as a browser tab, so it waits for canDock.
    ov.surface.watchContext((context) => {
      if (opened || !context.canDock) return;
      opened = true;
      ov.surface.openUrl('https://127.0.0.1:$aside_port/', { as: 'aside', edge: 'right' })
        .then((aside) => console.log('journey-aside: opened ' + aside.realized))
        .catch((e) => console.log('journey-aside: failed ' + e.code + ' ' + e.message));
    });
  },
});
JS
host_with_home_logic "$work/aside-logic.js"
start_host 'journey-aside: ' 900
grep -q 'journey-aside: opened aside' "$work/err" || fail "aside: not opened: $(grep 'journey-aside:' "$work/err")"
window_origin || { fail "no app window with the aside"; dump_logs; exit 1; }
# The aside's panel header at the window's right, beside the app's page.
for _ in $(seq 1 150); do
  header=$($screen pixel $((left + 904)) $((top + 40)))
  [ "$header" != "$sidebar" ] && [ "$header" != "255 255 255" ] && break
  sleep 0.1
done
sleep 1
check_step 22-aside ""
[ "$header" != "$sidebar" ] && [ "$header" != "255 255 255" ] || fail "aside: no aside panel at the window's right: $header"
near "$($screen pixel $((left + 300)) $((top + 500)))" "255 255 255" || fail "aside: the app's page is not shown beside it"
stop_host "$work/err"

[ "$failures" -eq 0 ] || { dump_logs; exit 1; }
echo "all window journey checks passed ($wm)"
