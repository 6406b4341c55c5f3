#!/usr/bin/env bash
# The browser's own pages as a person meets them in the real host: three
# loopback pages visited, History opened from the page menu lists them with
# their titles, newest first; one deleted there is gone after a restart. Two
# pages bookmarked from the menu are on the Bookmarks page it opens, the menu's
# Downloads entry opens the downloads page, and "+" gives the new-tab page.
# Usage: browser_pages_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb

coproc SITE {
  exec python3 -u - <<'PY'
import http.server, re
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        n = re.sub(r"\D", "", self.path) or "0"
        body = f"<!doctype html><title>Page {n}</title><h1>Loopback page {n}</h1>".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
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
site_port

cli() { timeout 120 "$ostrel" --cli "$@"; }

# The host window's top left corner on the screen, as "x y".
window_origin() {
  xwininfo -root -tree | grep -E '^ +0x[0-9a-f]+ "[^"]+": \(\) +[0-9]{3,4}x[0-9]{3}\+' | head -1 |
    sed -E 's/.*\) +[0-9]+x[0-9]+\+(-?[0-9]+)\+(-?[0-9]+).*/\1 \2/'
}

# Clicks the page menu's entry `dy` pixels below its button (the menu opens there).
menu_entry() {
  read -r wx wy < <(window_origin)
  [ -n "${wx:-}" ] || { fail "no host window on the screen: $(xwininfo -root -tree | head -20)"; return; }
  xtest_click_at $((wx + 890)) $((wy + 16))
  sleep 1
  # The menu lights the entry under the pointer before it takes the click.
  pointer_to $((wx + 970)) $((wy + 16 + $1))
  sleep 0.3
  xtest_click_at $((wx + 970)) $((wy + 16 + $1))
}

pointer_to() {
  python3 - "$1" "$2" <<'PY'
import ctypes, sys
x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
display = x11.XOpenDisplay(None)
assert display
xtst.XTestFakeMotionEvent(ctypes.c_void_p(display), -1, int(sys.argv[1]) - 5, int(sys.argv[2]), 0)
xtst.XTestFakeMotionEvent(ctypes.c_void_p(display), -1, int(sys.argv[1]), int(sys.argv[2]), 0)
x11.XSync(ctypes.c_void_p(display), False)
x11.XCloseDisplay(ctypes.c_void_p(display))
PY
}

# Waits until the tab's snapshot shows `text` (grep -F); the snapshot in $work/snapshot.
snapshot_shows() {
  for _ in $(seq 1 100); do
    cli browser snapshot --tab "$1" >"$work/snapshot" 2>"$work/snapshot.err" && grep -qF "$2" "$work/snapshot" && return 0
    sleep 0.2
  done
  return 1
}

# Waits for a tab whose id starts with `prefix` and prints its id.
tab_named() {
  for _ in $(seq 1 100); do
    id=$(cli browser tabs | awk -v p="$1" 'index($1, p) == 1 { print $1; exit }')
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}

start_host 'host window opened' 900
for n in 1 2 3; do
  tab=$(cli browser open "http://127.0.0.1:$port/p$n") || fail "open page $n"
  snapshot_shows "$tab" "Loopback page $n" || fail "page $n did not load: $(cat "$work/snapshot.err")"
  tabs[$n]=$tab
  sleep 1  # visits a second apart keep their order
done

# History from the menu: the three visits, newest first, with their titles.
menu_entry 167
history=$(tab_named history) || fail "the menu's History opened no tab: $(cli browser tabs)"
snapshot_shows "$history" 'link "Page 1"' || fail "history lists no visits: $(cat "$work/snapshot")"
order=$(grep -o 'link "Page [0-9]"' "$work/snapshot" | tr -d '\n')
[ "$order" = 'link "Page 3"link "Page 2"link "Page 1"' ] || fail "history order: $order"
cli browser click --tab "$history" --css 'li:nth-child(2) button.remove' >/dev/null || fail "remove Page 2"
for _ in $(seq 1 50); do
  cli browser snapshot --tab "$history" >"$work/snapshot"
  grep -qF 'link "Page 2"' "$work/snapshot" || break
  sleep 0.2
done
grep -qF 'link "Page 2"' "$work/snapshot" && fail "the removed visit is still listed"

# Bookmarks: two pages bookmarked from the menu, then the menu's Bookmarks page.
for n in 1 3; do
  cli browser activate --tab "${tabs[$n]}" >/dev/null || fail "activate page $n"
  sleep 1
  menu_entry 18
  sleep 1
done
menu_entry 139
bookmarks=$(tab_named bookmarks) || fail "the menu's Bookmarks opened no tab: $(cli browser tabs)"
snapshot_shows "$bookmarks" 'link "Page 3"' || fail "bookmarks page: $(cat "$work/snapshot")"
grep -qF 'link "Page 1"' "$work/snapshot" || fail "bookmark of page 1 missing: $(cat "$work/snapshot")"

# Downloads from the menu.
menu_entry 195
downloads=$(tab_named downloads) || fail "the menu's Downloads opened no tab: $(cli browser tabs)"
snapshot_shows "$downloads" 'heading "Downloads"' || fail "downloads page: $(cat "$work/snapshot")"

# "+" follows the sidebar's last tab row (rows 40 pixels apart, the first below the home app's two pages).
count=$(cli browser tabs | tail -n +2 | wc -l)
read -r wx wy < <(window_origin)
xtest_click_at $((wx + 74)) $((wy + 147 + 40 * count))
for _ in $(seq 1 50); do
  [ "$(cli browser tabs | tail -n +2 | wc -l)" -gt "$count" ] && break
  sleep 0.2
done
newtab=$(cli browser tabs | tail -n +2 | tail -1 | awk '{ print $1 }')
[ "$(cli browser tabs | tail -n +2 | wc -l)" -gt "$count" ] || fail "\"+\" opened no tab: $(cli browser tabs)"
snapshot_shows "$newtab" 'heading "New Tab"' || fail "\"+\" did not give the new-tab page: $(cat "$work/snapshot")"
stop_host "$work/err"

# After a restart the removed visit stays gone.
start_host 'host window opened' 900
cli browser open orvane://history >/dev/null || fail "browser open orvane://history after the restart"
snapshot_shows history 'link "Page 1"' || fail "history after the restart: $(cat "$work/snapshot")"
grep -qF 'link "Page 2"' "$work/snapshot" && fail "the removed visit came back after the restart"
grep -qF 'link "Page 3"' "$work/snapshot" || fail "a kept visit is missing after the restart"
stop_host "$work/err"

[ "$failures" -eq 0 ] || exit 1
echo "browser pages checks passed"
