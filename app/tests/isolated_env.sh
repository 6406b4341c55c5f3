# Sourced by the end-to-end scripts with the path of the built ostrel: a fresh
# work folder and an isolated home, so that nothing reaches the real user's
# state or sockets; `fail` counts failures. A host started as "$pid" is killed
# at exit.
ostrel=$(realpath "$1")
work=$(mktemp -d)
# A host's forked shell inherits this trap until it execs; a signal in that
# window must not take the work folder with it.
main_shell=$BASHPID
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; rm -rf "$work"' EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/xdg-data" XDG_CONFIG_HOME="$work/xdg-config"
export XDG_CACHE_HOME="$work/xdg-cache" XDG_RUNTIME_DIR="$work/xdg-runtime"
export ORVANE_STATE_ROOT="$work/state"
# An isolated run saves downloads inside its state folder, not in the home.
downloads="$ORVANE_STATE_ROOT/Downloads"
unset ORVANE_LOG_LEVEL ORVANE_OVAPP_PATH ORVANE_RUNNER_WEB_URL
mkdir -p "$HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A process's start time (clock ticks since boot), which tells it from a later
# process given the same pid: on a busy machine pids come round within seconds.
started() {
  local stat
  stat=$(cat /proc/"$1"/stat 2>/dev/null) || return 1
  read -ra stat <<<"${stat##*) }"
  echo "${stat[19]}"
}

# Every process below `$1`, children first, as pid:start time.
descendants() {
  local child start
  for child in $(pgrep -P "$1"); do
    start=$(started "$child") && echo "$child:$start"
    descendants "$child"
  done
}

# Of the pid:start entries given, those still running 30 s on (a child may take
# a moment to follow its parent out), as "pid(name)" words in `left_behind` and bare
# pids in `stale`.
still_running() {
  local entry child
  left_behind= stale=
  for entry in "$@"; do
    child=${entry%%:*}
    for _ in $(seq 1 300); do [ "$(started "$child")" = "${entry#*:}" ] || break; sleep 0.1; done
    if [ "$(started "$child")" = "${entry#*:}" ]; then
      left_behind="$left_behind $child($(cat /proc/"$child"/comm 2>/dev/null))"
      stale="$stale $child"
    fi
  done
}

# A display of the script's own: Xvfb picks a free display and says which; it
# ends with the script. There is no session bus. `start_xvfb`
start_xvfb() {
  coproc XVFB { exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset 2>/dev/null; }
  xvfb_pid=$XVFB_PID
  trap 'kill -9 "${pid:-}" 2>/dev/null; kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
  local number
  read -r -t 30 number <&"${XVFB[0]}" || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
  unset DBUS_SESSION_BUS_ADDRESS
}

# After start_xvfb: openbox on that display as "$wm_pid", with any further
# arguments, once it manages the screen; the caller's exit trap ends it.
# `start_openbox [<openbox argument>...]`
start_openbox() {
  openbox --sm-disable "$@" >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 1 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "FAIL: openbox did not start" >&2; exit 1; }
}

# Ends the host started as "$pid" with SIGTERM and expects exit code 0; a host
# that is already gone fails with its exit code. `stop_host <log file>`.
stop_host() {
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    wait "$pid"
    local rc=$?
    [ "$rc" -eq 0 ] || fail "SIGTERM ended the host with $rc, expected 0: $(tail -20 "$1")"
  else
    wait "$pid"
    fail "the host did not stay up (exit $?): $(tail -20 "$1")"
  fi
  pid=
}

# Starts "$ostrel" as "$pid" with its output in $work/out and $work/err, and
# waits until its log shows `pattern` (grep) or it ends, at most `tenths` of a
# second. `start_host <pattern> <tenths>`.
start_host() {
  # Emptied before the fork: the last host's lines must not pass for this one's.
  : >"$work/out"
  : >"$work/err"
  "$ostrel" >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 1 "$2"); do
    grep -q "$1" "$work/err" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
}

# After start_host: waits until the host's log also shows `pattern` (grep),
# a line the host may write after the one start_host waited for, or until the
# host ends, at most `tenths` of a second. `wait_for_log <pattern> <tenths>`
wait_for_log() {
  for _ in $(seq 1 "$2"); do
    grep -q "$1" "$work/err" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Waits until the tab's page answers `expression` with `value` (as JSON: a
# string in double quotes), at most `tries` times; the last answer in $work/eval.
# `page_gives <tab> <expression> <tries> <value>`
page_gives() {
  for _ in $(seq 1 "${3:-100}"); do
    timeout 120 "$ostrel" --cli browser eval --tab "$1" --js "$2" >"$work/eval" 2>&1 && grep -qxF "$4" "$work/eval" && return 0
    sleep 0.2
  done
  return 1
}

# Copies "$ostrel" with its assets into $work/host, with `logic` as the home
# mini-app's logic, and points $ostrel at the copy. A development run: the
# bundled home app is installed afresh. `host_with_home_logic <logic.js>`.
host_with_home_logic() {
  mkdir -p "$work/host"
  cp "$ostrel" "$work/host/ostrel"
  cp -R "$(dirname "$ostrel")/assets" "$work/host/assets"
  cp "$1" "$work/host/assets/app.ostrel.home/logic.js"
  ostrel="$work/host/ostrel"
  export ORVANE_DEV_WS_URL="ws://127.0.0.1:9"
}

# A development app of one page, "index", in $work/<folder>, its folder in
# $app: a manifest for `id` and `name`, and `logic` as its logic.js; the page
# is the caller's. `one_page_app <folder> <id> <name> <logic>`
one_page_app() {
  app="$work/$1"
  mkdir -p "$app/pages/index"
  printf '{ "appId": "%s", "appName": "%s", "version": "0.1.0", "logic": "logic.js",\n  "pages": [{ "name": "index", "path": "pages/index/index" }] }\n' \
    "$2" "$3" >"$app/ovapp.json"
  printf '%s\n' "$4" >"$app/logic.js"
}

# Copies "$ostrel" with its assets into $work/host without the sample's
# app.json and ui.json, so that the host opens the development app at `dir` at
# once, and points $ostrel at the copy. `host_opening_app <dir>`
host_opening_app() {
  mkdir -p "$work/host"
  cp "$ostrel" "$(dirname "$ostrel")/ostrel-host" "$work/host/"
  cp -R "$(dirname "$ostrel")/assets" "$work/host/assets"
  rm "$work/host/assets/app.json" "$work/host/assets/ui.json"
  ostrel="$work/host/ostrel"
  export ORVANE_OVAPP_PATH="$1" ORVANE_DEV_WS_URL="ws://127.0.0.1:9"
}

# Adds a script to a page of the copied host, before its </body>.
# `page_probe <page html> <script text>`
page_probe() {
  python3 - "$1" "$2" <<'PY'
import sys
path, script = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
open(path, "w", encoding="utf-8").write(text.replace("</body>", "<script>\n" + script + "\n</script>\n</body>", 1))
PY
}

# site_port: after `coproc SITE { ... }` started a loopback server that prints
# its port on its first line, the port in $port; the server ends with the test.
site_port() {
  site_pid=$SITE_PID
  # The display of start_xvfb too, whose trap this one replaces.
  trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "$site_pid" ${xvfb_pid:-} 2>/dev/null; rm -rf "$work"' EXIT
  read -r -t 30 port <&"${SITE[0]}" || { echo "FAIL: the loopback server did not start" >&2; exit 1; }
}

# A loopback server that answers every GET with the HTML page in `file`, as
# the coprocess SITE, its port in $port (site_port). `serve_page <file>`
serve_page() {
  coproc SITE {
    exec python3 -u - "$1" <<'PY'
import http.server, sys
page = open(sys.argv[1], "rb").read()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
  }
  site_port
}

# Points the host copied by host_with_home_logic at a loopback cloud service
# under the orvaneId "ostrel.e2e". `cloud_host_config <port>`
cloud_host_config() {
  python3 - "$work/host/assets/app.json" "$1" <<'PY'
import json, sys
path, port = sys.argv[1], sys.argv[2]
config = json.load(open(path, encoding="utf-8"))
config["orvaneId"] = "ostrel.e2e"
config["orvaneServer"] = f"http://127.0.0.1:{port}"
json.dump(config, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
}

# A throw-away keyring unlocked on the session bus in $DBUS_SESSION_BUS_ADDRESS.
# `unlock_keyring`
unlock_keyring() {
  mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
  printf 'throw-away' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
}

# A private session bus as "$bus_pid" with a throw-away keyring unlocked in it
# (the caller's trap ends the bus). `private_keyring`
private_keyring() {
  mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
  read -r bus_address bus_pid < <(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 | paste -sd' ')
  export DBUS_SESSION_BUS_ADDRESS="$bus_address"
  unlock_keyring
}

# A click at a point of the screen, through the X server's XTest extension as
# a user's pointer would; button 1 (left) unless named. `xtest_click_at <x> <y> [<button>]`
xtest_click_at() {
  python3 - "$1" "$2" "${3:-1}" <<'PY'
import ctypes, sys
x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
display = x11.XOpenDisplay(None)
assert display
x, y, button = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
xtst.XTestFakeMotionEvent(ctypes.c_void_p(display), -1, x, y, 0)
xtst.XTestFakeButtonEvent(ctypes.c_void_p(display), button, True, 0)
xtst.XTestFakeButtonEvent(ctypes.c_void_p(display), button, False, 0)
x11.XSync(ctypes.c_void_p(display), False)
x11.XCloseDisplay(ctypes.c_void_p(display))
PY
}

# The colour the screen shows at a point, read from the X server (not a
# screenshot of the host's), as "r g b". `screen_pixel <x> <y>`
screen_pixel() {
  python3 - "$1" "$2" <<'PY'
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = x11.XGetImage.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = x11.XGetPixel.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 2 + [ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
display = x11.XOpenDisplay(None)
assert display
image = x11.XGetImage(display, x11.XDefaultRootWindow(display), int(sys.argv[1]), int(sys.argv[2]), 1, 1, 0xFFFFFFFF, 2)
assert image
p = x11.XGetPixel(image, 0, 0)
print(p >> 16 & 255, p >> 8 & 255, p & 255)
PY
}

# The host's main window on the screen, "x y width height", found by the title
# the host lists for it (a browser tab's window takes its page's title).
host_window_geometry() {
  local title listed tree
  # Each listing is read whole before awk leaves at its first match: a writer
  # still writing would end on SIGPIPE, and under pipefail fail the call.
  listed=$(timeout 60 "$ostrel" --cli windows 2>/dev/null) || return 1
  title=$(awk 'NR > 1 && $3 == "yes" {for (i = 6; i <= NF; i++) printf "%s%s", $i, (i < NF ? " " : ""); exit}' <<<"$listed")
  # The first window of that name in the tree, as the window manager frames it.
  [ -n "$title" ] && tree=$(xwininfo -root -tree) && T="$title" awk '
    index($0, "\"" ENVIRON["T"] "\": (") {
      for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+[+-]/) { split($i, size, /[x+]/); split($(i + 1), at, /[+]/); print at[2], at[3], size[1], size[2]; exit }
    }' <<<"$tree"
}

# The selected app row of the sidebar of the host window at $left $top, below
# Home's (the first, at 50): its y from the window's top in $row. Fails while
# Home's row is the selected one (unfolded, its page rows below it are indented,
# so they are not blue at the rows' left edge) or no row is. The third row of
# Home's menu is Restart, not Pin to Sidebar. `selected_app_row`
selected_app_row() {
  local y
  sidebar_blue 130 50 && return 1
  for y in 90 130 170 210; do sidebar_blue 12 "$y" && { row=$y; return 0; }; done
  return 1
}
sidebar_blue() {
  local r g b
  read -r r g b < <(screen_pixel $((left + $1)) $((top + $2)))
  [ $((b - r)) -gt 20 ]
}

# Puts a probe into a page document of the host copy: `probe <name> <element>`
# logs "page-probe: <name> at <x> <y>" (the element's centre in the page) and
# every click logs "page-probe: click at <x> <y>"; `script` runs in the page
# with both. `probe_page <html file> <script>`
probe_page() {
  python3 - "$1" "$2" <<'PY'
import sys
path, body = sys.argv[1], sys.argv[2]
probe = """<script>
(function () {
  function log(text) { window.__orvaneBridge.log('info', 'page-probe: ' + text); }
  function probe(name, element) {
    if (!element) return log('no ' + name);
    var r = element.getBoundingClientRect();
    log(name + ' at ' + Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2));
  }
  document.addEventListener('click', function (e) { log('click at ' + Math.round(e.clientX) + ' ' + Math.round(e.clientY)); }, true);
  %s
})();
</script>
""" % body
text = open(path, encoding="utf-8").read()
end = "</body>" if "</body>" in text else "</html>"
open(path, "w", encoding="utf-8").write(text.replace(end, probe + end, 1))
PY
}

# The probe script for Home's entry of one app: `home_app_probe <name> <app id>`.
# The list may be drawn before the probe's script runs, or after it.
home_app_probe() {
  printf '%s' "(function () { function p() { probe('$1', document.querySelector('[data-open-app=\"$2\"]')); } if (document.querySelector('[data-open-app]')) p(); else document.addEventListener('homeappslisted', p); })();"
}

# The last place a probe logged for `name` in $work/err, as "x y".
probe_point() { sed -n "s/.*page-probe: $1 at \([0-9]*\) \([0-9]*\)$/\1 \2/p" "$work/err" | tail -1; }

# Finds where the probed page sits on the screen: clicks an empty spot (700,
# 500) until the page logs it, and sets $page_dx and $page_dy. `find_page_offset`
find_page_offset() {
  local x y
  for _ in $(seq 1 20); do
    xtest_click_at 700 500
    wait_for_log 'page-probe: click at' 20 && break
  done
  read -r x y < <(probe_point click)
  [ -n "${y:-}" ] || return 1
  page_dx=$((700 - x)) page_dy=$((500 - y))
}

# Clicks the place a probe logged for `name`, after find_page_offset.
# `click_probe <name>`
click_probe() {
  local x y
  read -r x y < <(probe_point "$1")
  [ -n "${y:-}" ] || { fail "the page has no $1: $(grep 'page-probe' "$work/err" | tail -3)"; return 1; }
  xtest_click_at $((page_dx + x)) $((page_dy + y))
}

# Runs a check every tenth of a second until it passes, at most `tenths`
# times, and once more at the end. `wait_until <tenths> <command> [<argument>...]`
wait_until() {
  local tenths=$1
  shift
  for _ in $(seq 1 "$tenths"); do "$@" && return 0; sleep 0.1; done
  "$@"
}
