#!/usr/bin/env bash
# The browser's own pages as a person meets them in the real host: three
# loopback pages visited, each tab row showing its site's icon; History opened
# from the page menu lists them with their titles, newest first; one deleted
# there is gone after a restart. Two pages bookmarked from the menu are on the
# Bookmarks page it opens, where one is renamed, and the bookmarks are
# exported to HTML and imported back. A 50 MiB download from a slow loopback
# server runs on the downloads page, is paused and resumed there, finishes and
# is shown in its folder. A page's file input goes through the desktop's file
# chooser. Settings switch the appearance (every page is drawn light and dark,
# the screenshots are kept in the build folder) and the download folder, where
# the next download goes; "+" gives the new-tab page, which lists a closed tab
# and reopens it.
# Usage: browser_pages_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
shots="$(dirname "$ostrel")/browser-pages-shots"
rm -rf "$shots"
mkdir -p "$shots"
start_xvfb

# The loopback site: pages /p<n>, a red site icon, a page of download links,
# a 50 MiB file sent slowly (byte ranges answered, at full speed), a small
# file, and a page with a file input.
coproc SITE {
  exec python3 -u - "$work/ranges" <<'PY'
import http.server, re, struct, sys, time, zlib
def png(r, g, b):
    raw = b"".join(b"\0" + bytes([r, g, b, 255]) * 16 for _ in range(16))
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
BIG = 50 * 1024 * 1024
BLOCK = bytes(range(256)) * 1024
PAGES = {
    "/dl": b"<!doctype html><title>Downloads here</title><a id=big href=/big.bin download>big</a> "
           b"<a id=small href=/small.txt download>small</a>",
    "/declared": b"<!doctype html><title>Declared icon</title><link rel=icon href=/blue.png><h1>Declared</h1>",
    "/file": b"<!doctype html><title>Choose a file</title><input type=file id=f accept='.txt,text/plain'>"
             b"<p id=out>none</p><script>f.onchange = () => out.textContent = 'chosen ' + f.files[0].name + ' ' +"
             b" f.files[0].size;</script>",
}
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def head(self, status, ctype, length, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(length))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
    def do_GET(self):
        if self.path in ("/favicon.ico", "/blue.png"):
            body = png(220, 30, 30) if self.path == "/favicon.ico" else png(30, 60, 220)
            self.head(200, "image/png", len(body))
            self.wfile.write(body)
        elif self.path == "/big.bin":
            m = re.match(r"bytes=(\d+)-", self.headers.get("Range", ""))
            start = int(m.group(1)) if m else 0
            with open(sys.argv[1], "a") as f:
                f.write("%d\n" % start)
            extra = [("Accept-Ranges", "bytes"), ("ETag", '"big-1"')]
            if m:
                extra.append(("Content-Range", "bytes %d-%d/%d" % (start, BIG - 1, BIG)))
            self.head(206 if m else 200, "application/octet-stream", BIG - start, extra)
            sent = start
            try:
                while sent < BIG:
                    n = min(len(BLOCK) - sent % len(BLOCK), BIG - sent, 256 * 1024)
                    self.wfile.write(BLOCK[sent % len(BLOCK):sent % len(BLOCK) + n])
                    sent += n
                    if start == 0:
                        time.sleep(0.1)  # the first answer is slow (2.5 MiB/s), a resumed one is not
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif self.path == "/small.txt":
            body = b"a small download\n"
            self.head(200, "text/plain", len(body))
            self.wfile.write(body)
        else:
            body = PAGES.get(self.path)
            if body is None:
                n = re.sub(r"\D", "", self.path) or "0"
                body = (f"<!doctype html><title>Page {n}</title><h1>Loopback page {n}</h1>"
                        "<script>document.documentElement.dataset.firstWidth = innerWidth</script>").encode()
            self.head(200, "text/html", len(body))
            self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
PY
}
site_port

# A session bus with the desktop's file chooser and file manager, scripted.
: >"$work/answers"
: >"$work/desktop.log"
read -r bus_address bus_pid < <(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 | paste -sd' ')
export DBUS_SESSION_BUS_ADDRESS="$bus_address"
/usr/bin/python3 "$(dirname "$0")/fixtures/fake_desktop.py" "$work/answers" "$work/desktop.log" 2>"$work/desktop.err" &
desktop_pid=$!
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "$desktop_pid" "$bus_pid" "$site_pid" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
owned() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true; }
for _ in $(seq 1 600); do owned org.freedesktop.FileManager1 && break; sleep 0.1; done
owned org.freedesktop.portal.Desktop || { echo "FAIL: the scripted desktop did not start: $(cat "$work/desktop.err")" >&2; exit 1; }

cli() { timeout 120 "$ostrel" --cli "$@"; }

# The host window's top left corner on the screen, as "x y". The tree is read
# again when a window went while it was read (a menu closing fails the query).
window_origin() {
  local tree
  for _ in $(seq 1 50); do tree=$(xwininfo -root -tree 2>/dev/null) && break; sleep 0.1; done
  grep -E '^ +0x[0-9a-f]+ "[^"]+": \([^)]*\) +[0-9]{3,4}x[0-9]{3}\+' <<<"$tree" | head -1 |
    sed -E 's/.*\) +[0-9]+x[0-9]+\+(-?[0-9]+)\+(-?[0-9]+).*/\1 \2/'
}

# Whether the menu's window at `x`,`y` of the screen (its top left, where the
# pointer opened it) is mapped. `menu_shown <x> <y>`
menu_shown() {
  local id
  id=$(xwininfo -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) (has no name): ([^)]*)  [0-9]*x[0-9]*+$1+$2 .*/\1/p" | head -1)
  [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable'
}

# Clicks the page menu's entry `dy` pixels below its button (the menu opens
# there), once the menu is on the screen rather than a second after the click.
menu_entry() {
  read -r wx wy < <(window_origin)
  [ -n "${wx:-}" ] || { fail "no host window on the screen: $(xwininfo -root -tree | head -20)"; return 1; }
  xtest_click_at $((wx + 890)) $((wy + 16))
  wait_until 300 menu_shown $((wx + 890)) $((wy + 16)) ||
    { fail "the page menu did not open at the pointer: $(xwininfo -root -tree | grep -v '1x1' | tail -6)"; return 1; }
  # The menu lights the entry under the pointer before it takes the click.
  pointer_to $((wx + 970)) $((wy + 16 + $1))
  sleep 0.3
  xtest_click_at $((wx + 970)) $((wy + 16 + $1))
}

# The host's row of its window on the screen (shown, window-sized, titled):
# its id first, its title from the sixth field on.
host_window_row() { cli windows | awk '$4 == "yes" && NF >= 6 && split($5, d, "x") == 2 && d[1] >= 800 { print; exit }'; }
shown_title() { host_window_row | awk '{ for (i = 6; i <= NF; i++) printf "%s%s", $i, (i < NF ? " " : "") }'; }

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

# The settings.json value of `key`, empty when there is none.
setting() {
  local file
  file=$(find "$work" -name settings.json -not -path '*webview*' | head -1)
  [ -n "$file" ] && python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], ""))' "$file" "$1"
}

# Shows the tab in the window and keeps a screenshot of it as $shots/<name>.png.
keep_screenshot() {
  cli browser activate --tab "$1" >/dev/null || fail "activate $1 for its screenshot"
  page_gives "$1" "document.documentElement.getAttribute('data-theme')" 100 "\"$3\"" ||
    fail "$1 is not drawn $3: $(cat "$work/eval")"
  sleep 1
  local window
  window=$(host_window_row | awk '{ print $1 }')
  [ -n "$window" ] || fail "no host window: $(cli windows)"
  cli screenshot --window "$window" -o "$shots/$2.png" >/dev/null || fail "screenshot of $2"
}

# The window's title follows the page it shows (see host_window_row below).
shows_page() { [ "$(shown_title)" = "Page $1" ]; }

# A page lays out at the width the window gives it from its first script on:
# laid out wider first, a click aimed then met the narrower page beside its target.
start_host 'host window opened' 900
for n in 1 2 3; do
  tab=$(cli browser open "http://127.0.0.1:$port/p$n") || fail "open page $n"
  snapshot_shows "$tab" "Loopback page $n" || fail "page $n did not load: $(cat "$work/snapshot.err")"
  tabs[$n]=$tab
  wait_until 300 shows_page "$n" || fail "the window did not show page $n: titled \"$(shown_title)\""
  page_gives "$tab" "String(document.documentElement.dataset.firstWidth == innerWidth)" 1 '"true"' ||
    fail "page $n was laid out at another width first: $(cli browser eval --tab "$tab" --js \
      "document.documentElement.dataset.firstWidth + ' wide first, now ' + innerWidth")"
  sleep 1  # visits a second apart keep their order
done

# A tab row shows its site's icon: the origin's red /favicon.ico, or the blue
# one a page of another origin (localhost) declares. `row_icon <row> <r> <g> <b>`
# waits until the icon of the row-th tab row (0 below the home app's two pages)
# is near that colour.
row_icon() {
  read -r wx wy < <(window_origin)
  for _ in $(seq 1 100); do
    read -r r g b < <(screen_pixel $((wx + 24)) $((wy + 147 + 40 * $1)))
    [ $(((r - $2) * (r - $2) + (g - $3) * (g - $3) + (b - $4) * (b - $4))) -lt 3000 ] && return 0
    sleep 0.2
  done
  return 1
}
row_icon 0 220 30 30 || fail "the first tab row shows no site icon: pixel $r $g $b"
declared=$(cli browser open "http://localhost:$port/declared") || fail "open the page that declares its icon"
snapshot_shows "$declared" 'heading "Declared"' || fail "the declaring page: $(cat "$work/snapshot")"
row_icon 3 30 60 220 || fail "the fourth tab row does not show the declared icon: pixel $r $g $b"

# History from the menu: the three visits, newest first, with their titles.
menu_entry 167
history=$(tab_named history) || fail "the menu's History opened no tab: $(cli browser tabs)"
snapshot_shows "$history" 'link "Page 1"' || fail "history lists no visits: $(cat "$work/snapshot")"
order=$(grep -o 'link "Page [0-9]"' "$work/snapshot" | tr -d '\n')
[ "$order" = 'link "Page 3"link "Page 2"link "Page 1"' ] || fail "history order: $order"
page_gives "$history" "document.querySelector('li img.icon').complete && document.querySelector('li img.icon').naturalWidth" 100 16 ||
  fail "the history rows show no site icon from the cache: $(cat "$work/eval")"
cli browser click --tab "$history" --css 'li:has(a[href$="/p2"]) button.remove' >/dev/null || fail "remove Page 2"
for _ in $(seq 1 50); do
  cli browser snapshot --tab "$history" >"$work/snapshot"
  grep -qF 'link "Page 2"' "$work/snapshot" || break
  sleep 0.2
done
grep -qF 'link "Page 2"' "$work/snapshot" && fail "the removed visit is still listed"

# Bookmarks: two pages bookmarked from the menu, then the menu's Bookmarks page.
# The menu is for the page the window shows when it opens, so it is opened once
# the window shows the activated page, and the next waits for the bookmark.
marks="$work/state/data/app_state/browser-bookmarks.json"
bookmarked() { grep -qsF "127.0.0.1:$port/p$1\"" "$marks"; }
# What the browser and the screen showed instead, the screen kept as bookmark-<n>.png.
bookmark_state() {
  local window
  window=$(host_window_row | awk '{ print $1 }')
  [ -n "$window" ] && cli screenshot --window "$window" -o "$shots/bookmark-$1.png" >/dev/null 2>&1
  echo "the window titled \"$(shown_title)\", the browser's current tab: $(cli browser current 2>&1 | tr '\n' ' ')"
}
for n in 1 3; do
  cli browser activate --tab "${tabs[$n]}" >/dev/null || fail "activate page $n"
  wait_until 300 shows_page "$n" || fail "the window did not show page $n after its activation: $(bookmark_state "$n")"
  menu_entry 18 && { wait_until 300 bookmarked "$n" ||
    fail "the menu's first entry did not bookmark page $n: $(cat "$marks" 2>&1); $(bookmark_state "$n")"; }
done
menu_entry 139
bookmarks=$(tab_named bookmarks) || fail "the menu's Bookmarks opened no tab: $(cli browser tabs)"
snapshot_shows "$bookmarks" 'link "Page 3"' || fail "bookmarks page: $(cat "$work/snapshot")"
grep -qF 'link "Page 1"' "$work/snapshot" || fail "bookmark of page 1 missing: $(cat "$work/snapshot")"
# The host's language push that changes nothing (as the one when a page's
# bridge is ready) leaves the rows as they are: drawn anew, a row under the
# pointer swallows the click on it.
page_gives "$bookmarks" "(function () { var row = document.querySelector('li[data-id]');
  if (!row) return 'no row';
  window.__orvaneApplyDisplayLanguage(document.documentElement.lang); return String(row.isConnected); })()" 1 \
  '"true"' || fail "a push of the page's own language drew the bookmark rows anew: $(cat "$work/eval")"

# Renaming asks in the page: the new title is typed there and Enter keeps it.
# The question appears once the page has handled the click: on a loaded
# machine that took longer than the fill's usual five seconds. A person who
# sees none clicks again; what the page showed each time is kept.
renamed=
for attempt in 1 2; do
  cli browser click --tab "$bookmarks" --css 'li[data-id] button.rename' --index 0 >/dev/null || fail "click Rename"
  if cli browser fill --tab "$bookmarks" --css 'input.answer' --text 'Renamed page' --timeout-ms 30000 >/dev/null; then
    renamed=1
    break
  fi
  echo "no question after click $attempt: $(cli browser eval --tab "$bookmarks" --js \
    "document.querySelectorAll('.asking').length + ' asking, ' + document.querySelectorAll('button.rename').length + ' rename buttons'")" >&2
done
[ -n "$renamed" ] || fail "type the new title"
cli browser press --tab "$bookmarks" --css 'input.answer' --key Enter >/dev/null || fail "press Enter"
snapshot_shows "$bookmarks" 'link "Renamed page"' || fail "the renamed bookmark: $(cat "$work/snapshot")"
[ "$(grep -c 'link "Page [13]"' "$work/snapshot")" -eq 1 ] || fail "rename kept one old title: $(cat "$work/snapshot")"

# Export to HTML (into the download folder), then import that file back through the file chooser.
cli browser click --tab "$bookmarks" --css '#export' >/dev/null || fail "click Export"
snapshot_shows "$bookmarks" "Exported to $downloads/bookmarks.html" || fail "export: $(cat "$work/snapshot")"
grep -qF '>Renamed page</A>' "$downloads/bookmarks.html" || fail "the export: $(cat "$downloads/bookmarks.html")"
# The import brings back a bookmark deleted since the export, and only that one.
cli browser click --tab "$bookmarks" --css 'li[data-id] button.remove' --index 1 >/dev/null || fail "delete a bookmark"
for _ in $(seq 1 50); do
  cli browser snapshot --tab "$bookmarks" >"$work/snapshot"
  [ "$(grep -c 'link "\(Page [13]\|Renamed page\)"' "$work/snapshot")" -eq 1 ] && break
  sleep 0.2
done
[ "$(grep -c 'link "\(Page [13]\|Renamed page\)"' "$work/snapshot")" -eq 1 ] || fail "delete: $(cat "$work/snapshot")"
echo "$downloads/bookmarks.html" >>"$work/answers"
cli browser click --tab "$bookmarks" --css '#import' >/dev/null || fail "click Import"
snapshot_shows "$bookmarks" 'Imported: 1' || fail "import: $(cat "$work/snapshot")"
snapshot_shows "$bookmarks" 'link "Renamed page"' || fail "after the import: $(cat "$work/snapshot")"
[ "$(grep -c 'link "\(Page [13]\|Renamed page\)"' "$work/snapshot")" -eq 2 ] || fail "after the import: $(cat "$work/snapshot")"
grep -qxF 'dialog Import Bookmarks multiple=False filters=Bookmark HTML' "$work/desktop.log" ||
  fail "the import's dialog: $(cat "$work/desktop.log")"

# Downloads from the menu, then a 50 MiB download seen there: paused, resumed, finished, shown in its folder.
menu_entry 195
downloads_tab=$(tab_named downloads) || fail "the menu's Downloads opened no tab: $(cli browser tabs)"
snapshot_shows "$downloads_tab" 'heading "Downloads"' || fail "downloads page: $(cat "$work/snapshot")"
links=$(cli browser open "http://127.0.0.1:$port/dl") || fail "open the download links"
snapshot_shows "$links" 'link "big"' || fail "the download links: $(cat "$work/snapshot")"
cli browser click --tab "$links" --css '#big' >/dev/null || fail "click the big download"
row="document.querySelector('li[data-id]')"
page_gives "$downloads_tab" "$row && $row.dataset.status + ' ' + ($row.querySelector('progress').hidden ? 'none' : 'bar')" 150 '"downloading bar"' ||
  fail "the download does not run on the page: $(cat "$work/eval")"
cli browser click --tab "$downloads_tab" --css 'li[data-status=downloading] button.pause' >/dev/null || fail "click Pause"
page_gives "$downloads_tab" "$row.dataset.status" 100 '"paused"' || fail "not paused: $(cat "$work/eval")"
got=$(cli browser eval --tab "$downloads_tab" --js "$row.querySelector('.sub').textContent")
grep -qF ' / 50.0 MB' <<<"$got" || fail "the paused row's progress: $got"
keep_screenshot "$downloads_tab" downloads-paused light
cli browser click --tab "$downloads_tab" --css 'li[data-status=paused] button.resume' >/dev/null || fail "click Resume"
page_gives "$downloads_tab" "$row.dataset.status" 300 '"completed"' || fail "the download did not finish: $(cat "$work/eval")"
[ "$(stat -c %s "$downloads/big.bin" 2>/dev/null)" = $((50 * 1024 * 1024)) ] || fail "big.bin: $(ls -l "$downloads")"
cmp -s "$downloads/big.bin" <(python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 1024 * 200)') ||
  fail "big.bin does not hold the bytes served"
# The resumed request went on where the paused one stopped (the engine's own
# request, which it gives up for the browser's, also starts at 0).
[ "$(grep -cvx 0 "$work/ranges")" -eq 1 ] && [ "$(tail -1 "$work/ranges")" -gt 0 ] ||
  fail "the requests of big.bin started at: $(tr '\n' ' ' <"$work/ranges")"
cli browser click --tab "$downloads_tab" --css 'li[data-status=completed] button.reveal' >/dev/null || fail "click Show in folder"
for _ in $(seq 1 50); do grep -qF "show file://$downloads/big.bin" "$work/desktop.log" && break; sleep 0.2; done
grep -qF "show file://$downloads/big.bin" "$work/desktop.log" || fail "not shown in its folder: $(cat "$work/desktop.log")"

# A page's file input goes through the desktop's file chooser; the chosen file reaches the page.
echo 'a picked file' >"$work/picked.txt"
echo "$work/picked.txt" >>"$work/answers"
chooser=$(cli browser open "http://127.0.0.1:$port/file") || fail "open the file input page"
snapshot_shows "$chooser" 'none' || fail "the file input page: $(cat "$work/snapshot")"
cli browser click --tab "$chooser" --css '#f' >/dev/null || fail "click the file input"
page_gives "$chooser" "out.textContent" 100 '"chosen picked.txt 14"' || fail "the chosen file: $(cat "$work/eval")"
grep -qxF 'dialog Choose file multiple=False filters=Files' "$work/desktop.log" ||
  fail "the chooser's dialog: $(cat "$work/desktop.log")"

# Settings from the menu: every page light, then dark after the switch there (settings.json follows).
menu_entry 223
settings=$(tab_named settings) || fail "the menu's Settings opened no tab: $(cli browser tabs)"
declare -A page_tab=([history]=$history [bookmarks]=$bookmarks [downloads]=$downloads_tab [settings]=$settings)
snapshot_shows "$settings" 'heading "Appearance"' || fail "settings page: $(cat "$work/snapshot")"
cli browser click --tab "$settings" --css 'input[value=light]' >/dev/null || fail "choose Light"
for _ in $(seq 1 50); do [ "$(setting hostAppearance)" = light ] && break; sleep 0.2; done
[ "$(setting hostAppearance)" = light ] || fail "settings.json after Light: $(setting hostAppearance)"
for page in history bookmarks downloads settings; do keep_screenshot "${page_tab[$page]}" "$page-light" light; done
cli browser click --tab "$settings" --css 'input[value=dark]' >/dev/null || fail "choose Dark"
for _ in $(seq 1 50); do [ "$(setting hostAppearance)" = dark ] && break; sleep 0.2; done
[ "$(setting hostAppearance)" = dark ] || fail "settings.json after Dark: $(setting hostAppearance)"
for page in history bookmarks downloads settings; do keep_screenshot "${page_tab[$page]}" "$page-dark" dark; done

# The download folder chosen there is where the next download goes.
mkdir -p "$work/chosen"
echo "$work/chosen" >>"$work/answers"
cli browser click --tab "$settings" --css '#choose' >/dev/null || fail "click Change the download folder"
for _ in $(seq 1 50); do [ "$(setting downloadDir)" = "$work/chosen" ] && break; sleep 0.2; done
[ "$(setting downloadDir)" = "$work/chosen" ] || fail "settings.json downloadDir: $(setting downloadDir)"
grep -qxF 'dialog Choose Download Folder multiple=False filters=' "$work/desktop.log" ||
  fail "the folder's dialog: $(cat "$work/desktop.log")"
snapshot_shows "$settings" "$work/chosen" || fail "the settings page's folder: $(cat "$work/snapshot")"
cli browser click --tab "$links" --css '#small' >/dev/null || fail "click the small download"
for _ in $(seq 1 100); do [ -f "$work/chosen/small.txt" ] && break; sleep 0.2; done
[ -f "$work/chosen/small.txt" ] || fail "the next download is not in the chosen folder: $(ls "$work/chosen" "$downloads")"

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
keep_screenshot "$newtab" newtab-dark dark
cli browser click --tab "$settings" --css 'input[value=light]' >/dev/null || fail "choose Light again"
keep_screenshot "$newtab" newtab-light light

# A closed tab is listed on the new-tab page, and Reopen there brings it back.
cli browser close --tab "${tabs[3]}" --allow-destructive >/dev/null || fail "close page 3"
reopener=$(cli browser open orvane://newtab) || fail "browser open orvane://newtab"
page_gives "$reopener" '(document.querySelector("#closed li .title") || {}).textContent' 100 '"Page 3"' ||
  fail "the new-tab page does not list the closed tab: $(cat "$work/eval")"
# The page notes what a click reached and where, with its viewport's size then,
# to tell a lost click from a refused reopen (a loaded run's click met the body).
cli browser eval --tab "$reopener" --js "(document.addEventListener('click', function (e) {
  document.documentElement.setAttribute('data-clicked', (e.target.className || e.target.tagName) + ' at ' + e.clientX +
    ',' + e.clientY + ' in ' + innerWidth + 'x' + innerHeight); }, true), 1)" >/dev/null ||
  fail "the click probe could not be put on the new-tab page"
cli browser click --tab "$reopener" --css '#closed li .reopen' >/dev/null || fail "click Reopen"
for _ in $(seq 1 50); do cli browser tabs | grep -qF "127.0.0.1:$port/p3" && break; sleep 0.2; done
cli browser tabs | grep -qF "127.0.0.1:$port/p3" ||
  fail "Reopen did not bring page 3 back: $(cli browser tabs); the page's error and the click it heard: $(cli browser eval \
    --tab "$reopener" --js "[(document.getElementById('error') || {}).textContent,
      document.documentElement.getAttribute('data-clicked'), 'Reopen now at ' + JSON.stringify(
      (document.querySelector('#closed li .reopen') || document.body).getBoundingClientRect()) + ' in ' + innerWidth +
      'x' + innerHeight].join(' | ')"); the host: $(grep -i -E 'reopen|closed|tabs\.' "$work/err" | tail -8)"
page_gives "$reopener" 'document.documentElement.getAttribute("data-closed")' 50 '"0"' ||
  fail "the reopened tab is still listed: $(cat "$work/eval")"
stop_host "$work/err"

# After a restart the removed visit stays gone.
start_host 'host window opened' 900
cli browser open orvane://history >/dev/null || fail "browser open orvane://history after the restart"
snapshot_shows history 'link "Page 1"' || fail "history after the restart: $(cat "$work/snapshot")"
grep -qF 'link "Page 2"' "$work/snapshot" && fail "the removed visit came back after the restart"
grep -qF 'link "Page 3"' "$work/snapshot" || fail "a kept visit is missing after the restart"
# Clearing all history asks in the page first; the answer Yes empties it.
cli browser click --tab history --css '#clear' >/dev/null || fail "click Clear all history"
cli browser click --tab history --css '.asking button.yes' >/dev/null || fail "answer Yes"
snapshot_shows history 'No history yet.' || fail "history after clearing: $(cat "$work/snapshot")"
stop_host "$work/err"

[ "$failures" -eq 0 ] || exit 1
echo "browser pages checks passed"
