#!/usr/bin/env bash
# Page automation through the real host: `ostrel --cli browser ...` opens a
# loopback page in a browser tab, waits for an element the page adds later,
# and reads the tab as a snapshot, as Markdown, as element information and
# as its console; scroll_to settles it for a snapshot diff; cookies, the
# user agent and a wheel scroll go through the tab's web view; clicks, typing,
# a drag and a checkbox arrive as trusted input, screenshots come back as
# PNG (a page a million pixels each way cut at 16384), and the tab's requests are
# captured. A button that never stands still is not clicked, a wait answers at
# its budget while its check script still runs, and console entries pushed out
# are counted once.
# Usage: browser_automation_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
unset DISPLAY WAYLAND_DISPLAY

coproc SITE {
  exec python3 -u - <<'PY'
import http.server
page = """<!doctype html><title>Orders</title><h1>Orders</h1><button id="go">Go</button><input id="f" type="file" aria-label="Attachment">
<input id="name" aria-label="Name"><input id="email" aria-label="Email">
<select id="size" aria-label="Size"><option value="s">Small</option><option value="m">Medium</option></select>
<input id="agree" type="checkbox" style="position: absolute; opacity: 0; width: 1px; height: 1px"><label for="agree">Agree</label>
<input type="radio" name="r" id="r1" checked aria-label="One">
<div id="src" style="width: 40px; height: 20px; background: #c00">from</div><div id="dst" style="width: 60px; height: 30px; background: #0c0">to</div>
<script>console.log('hello from the page');
setTimeout(() => { const p = document.createElement('p'); p.id = 'late'; p.textContent = 'arrived';
document.body.appendChild(p); }, 300);
const go = document.getElementById('go');
go.addEventListener('click', (e) => { go.dataset.clicked = String(e.isTrusted); });
go.addEventListener('mouseover', (e) => { go.dataset.hovered = String(e.isTrusted); });
const dst = document.getElementById('dst');
dst.addEventListener('mouseup', (e) => { dst.dataset.dropped = String(e.isTrusted); });</script>""".encode()
tall = b"""<!doctype html><title>Tall</title><style>body { margin: 0 }</style><div style="height: 20000px">long</div>"""
wide = b"""<!doctype html><title>Wide</title><style>body { margin: 0 }</style>
<div style="width: 1000000px; height: 1000000px; background: linear-gradient(45deg, teal, navy)"></div>"""
# A button that moves 7 px every 10 ms of the page's clock, wherever it is measured from.
drifting = b"""<!doctype html><title>Drifting</title><style>body { margin: 0 } button { position: absolute; top: 10px; width: 80px; height: 30px }</style>
<button id="drifting" style="left: 10px">Drifting</button><script>const d = document.getElementById('drifting');
const measure = Element.prototype.getBoundingClientRect;
d.getBoundingClientRect = function () { this.style.left = (10 + 7 * (Math.floor(performance.now() / 10) % 50)) + 'px'; return measure.call(this); };
</script>"""
pages = {"/": (page, "text/html; charset=utf-8"), "/tall": (tall, "text/html; charset=utf-8"),
         "/wide": (wide, "text/html; charset=utf-8"), "/drifting": (drifting, "text/html; charset=utf-8"),
         "/data": (b'{"rows": 3}', "application/json")}
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body, kind = pages.get(self.path, (b"not here", "text/plain"))
        self.send_response(200 if self.path in pages else 404)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
}
site_port
url="http://127.0.0.1:$port/"

start_host 'host window opened' 900
endpoint="$work/state/data/orvane/control/endpoint"
[ -s "$endpoint" ] || { fail "the host wrote no endpoint file: $(tail -20 "$work/err")"; exit 1; }

# run <name> <arguments after browser...>: stdout in $work/<name>, failure counted.
run() {
  local name=$1
  shift
  timeout 120 "$ostrel" --cli browser "$@" >"$work/$name" 2>"$work/$name.err" ||
    fail "browser $* exited $?: $(cat "$work/$name.err")"
}

run open open "$url"
tab=$(cat "$work/open")
[[ "$tab" == tab-* ]] || fail "open printed: $tab"

run wait wait --tab "$tab" --visible '#late' --timeout-ms 30000
run snapshot snapshot --tab "$tab"
grep -qF 'heading "Orders"' "$work/snapshot" || fail "the snapshot: $(cat "$work/snapshot")"
grep -qE 'button "Go" \[ref=e[0-9]+\]' "$work/snapshot" || fail "the snapshot's refs: $(cat "$work/snapshot")"
grep -qF 'arrived' "$work/snapshot" || fail "the snapshot missed the late element: $(cat "$work/snapshot")"

run snapshot-json snapshot --json
python3 - "$work/snapshot-json" "$tab" "$url" <<'PY' || fail "the snapshot's answer: $(cat "$work/snapshot-json")"
import json, sys
answer = json.load(open(sys.argv[1]))
assert "ok" not in answer and "action" not in answer, answer
assert answer["tab_id"] == sys.argv[2] and answer["url"] == sys.argv[3], answer
assert list(answer)[-1] == "tab_id", list(answer)
PY

run text text --tab "$tab"
grep -qx '# Orders' "$work/text" || fail "the page text: $(cat "$work/text")"

run query query --tab "$tab" --css '#late'
python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); assert a["exists"] and a["visible"] and a["text"] == "arrived", a' \
  "$work/query" || fail "the element information: $(cat "$work/query")"

run console console --tab "$tab"
grep -qF 'hello from the page' "$work/console" || fail "the console: $(cat "$work/console")"

# An action: scroll_to probes its element and settles the page for a snapshot diff.
ref=$(grep -oE 'button "Go" \[ref=e[0-9]+\]' "$work/snapshot" | grep -oE 'e[0-9]+')
run scroll scroll-to --tab "$tab" --ref "$ref" --json
python3 - "$work/scroll" "$ref" <<'PY' || fail "the scroll_to answer: $(cat "$work/scroll")"
import json, sys
a = json.load(open(sys.argv[1]))
assert a["ok"] is True and a["action"] == "scroll_to" and a["ref"] == sys.argv[2], a
assert set(a["rect"]) == {"x", "y", "width", "height"} and a["generation"], a
PY
run settled scroll-to --tab "$tab" --css '#go' --snapshot diff
grep -qx '# no changes' "$work/settled" || fail "the settled snapshot: $(cat "$work/settled")"

# Cookies of the tab's store and the user agent the page sees.
run cookie-set cookies --tab "$tab" set --name flavour --value oat --path /
run cookies cookies --tab "$tab" list --visible
python3 -c 'import json,sys; c=json.load(open(sys.argv[1])); assert [x["name"] for x in c] == ["flavour"] and c[0]["value"] == "oat" and c[0]["host_only"] is True, c' \
  "$work/cookies" || fail "the visible cookies: $(cat "$work/cookies")"
run cookie-clear cookies --tab "$tab" clear --allow-destructive
run cookies-after cookies --tab "$tab" list
[ "$(tr -d ' \n' <"$work/cookies-after")" = "[]" ] || fail "cookies after clear: $(cat "$work/cookies-after")"
run ua ua show
grep -qx 'configured: platform default' "$work/ua" && grep -q '^effective: Mozilla/' "$work/ua" ||
  fail "the user agent: $(cat "$work/ua")"
run scrolled-by scroll --tab "$tab" --dy 40

# A file from the home folder goes into the page's file input; one outside it does not.
printf 'hello' >"$HOME/note.txt"
run upload set-input-files --tab "$tab" --css '#f' "$HOME/note.txt" --json
python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); assert a["files"] == [{"name": "note.txt", "size": 5, "type": "text/plain"}], a' \
  "$work/upload" || fail "the upload: $(cat "$work/upload")"
printf 'x' >"$work/outside.txt"
"$ostrel" --cli browser set-input-files --tab "$tab" --css '#f' "$work/outside.txt" >"$work/cli-out" 2>"$work/cli-err"
grep -qF "the host does not allow uploading $work/outside.txt" "$work/cli-err" || fail "the refused upload: $(cat "$work/cli-err")"

# Trusted input: a click, a hover, a drag, typing and a key press reach the page as the user's own.
run click click --tab "$tab" --css '#go' --json
python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); assert a["action"] == "click" and a["trusted"] is True and a["ref"], a' \
  "$work/click" || fail "the click: $(cat "$work/click")"
run hover hover --tab "$tab" --css '#go' --json
run drag drag --tab "$tab" --css '#src' --to-css '#dst' --json
python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); assert a["trusted"] is True and a["to"] != a["ref"], a' \
  "$work/drag" || fail "the drag: $(cat "$work/drag")"
run seen eval --tab "$tab" --js "[go.dataset.clicked, go.dataset.hovered, dst.dataset.dropped].join(' ')"
grep -qF 'true true true' "$work/seen" || fail "the page saw: $(cat "$work/seen")"
run type type --tab "$tab" --css '#name' --text 'Héllo, wörld!' --json
python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); assert a["trusted"] is True, a' "$work/type" ||
  fail "the typing: $(cat "$work/type")"
run press press --tab "$tab" --css '#name' --key backspace
run name query --tab "$tab" --css '#name'
python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); assert a["value"] == "Héllo, wörld", a' "$work/name" ||
  fail "the typed field: $(cat "$work/name")"
run fill fill --tab "$tab" --css '#email' --text 'a@example.test' --json
python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); assert a["value"] == "a@example.test", a' "$work/fill" ||
  fail "the filled field: $(cat "$work/fill")"
run select select-option --tab "$tab" --css '#size' --option-index 1 --json
python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); assert [o["value"] for o in a["selected"]] == ["m"], a' \
  "$work/select" || fail "the selected option: $(cat "$work/select")"

# A checkbox that only its label reaches is checked once; a radio is not unchecked.
run check check --tab "$tab" --css '#agree' --json
python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); assert a["checked"] is True and a["changed"] is True and a["trusted"] is True, a' \
  "$work/check" || fail "the check: $(cat "$work/check")"
run check-again check --tab "$tab" --css '#agree' --json
python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); assert a["checked"] is True and a["changed"] is False, a' \
  "$work/check-again" || fail "the second check: $(cat "$work/check-again")"
"$ostrel" --cli browser uncheck --tab "$tab" --css '#r1' >"$work/cli-out" 2>"$work/cli-err"
grep -qF 'a radio button cannot be unchecked; check another one in its group' "$work/cli-err" ||
  fail "unchecking a radio: $(cat "$work/cli-err")"

# Screenshots: the viewport with set-of-marks, into a file, and a tall page cut at 16384 pixels.
run marks screenshot --tab "$tab" --annotate --json
python3 - "$work/marks" "$tab" <<'PY' || fail "the annotated screenshot: $(head -c 600 "$work/marks")"
import base64, json, sys
a = json.load(open(sys.argv[1]))
assert a["tab_id"] == sys.argv[2] and a["scope"] == "viewport" and a["target"] == "browser" and a["format"] == "png", list(a)
assert a["marks"] and all(m["ref"].startswith("e") for m in a["marks"]) and a["marks_truncated"] is False, a["marks"]
assert base64.b64decode(a["image"]["data"])[:8] == b"\x89PNG\r\n\x1a\n" and a["size_bytes"] > 0, a["size_bytes"]
PY
run shot-file screenshot --tab "$tab" -o "$work/shot.png"
[ "$(head -c 4 "$work/shot.png" | od -An -c | tr -d ' ')" = '211PNG' ] || fail "the screenshot file: $(cat "$work/shot-file")"
# open_loaded <name> <path>: a tab on the path, its id in $work/open-<name>, once the page has loaded.
open_loaded() {
  run "open-$1" open "${url}$2"
  run "wait-$1" wait --tab "$(cat "$work/open-$1")" --loaded --timeout-ms 30000
}
open_loaded tall tall
tall=$(cat "$work/open-tall")
run tall-shot screenshot --tab "$tall" --full-page --json
python3 - "$work/tall-shot" <<'PY' || fail "the full-page screenshot: $(head -c 600 "$work/tall-shot")"
import json, sys
a = json.load(open(sys.argv[1]))
assert a["scope"] == "full_page" and a["clipped"] is True and a["page"]["height"] == 20000, a
assert a["height"] == 16384, (a["width"], a["height"])
PY
"$ostrel" --cli browser screenshot --tab "$tall" --css 'div' --full-page >"$work/cli-out" 2>"$work/cli-err"
[ -s "$work/cli-err" ] || fail "an element and a full page together were not refused"

# A page a million pixels wide and high is cut at 16384 each way: the engine
# takes seconds to paint that much, and the capture waits for it.
open_loaded wide wide
wide=$(cat "$work/open-wide")
run wide-shot screenshot --tab "$wide" --full-page --json
python3 - "$work/wide-shot" <<'PY' || fail "the wide full-page screenshot: $(head -c 600 "$work/wide-shot")"
import json, sys
a = json.load(open(sys.argv[1]))
assert a["clipped"] is True and a["page"] == {"width": 1000000, "height": 1000000}, (a.get("clipped"), a.get("page"))
assert (a["width"], a["height"]) == (16384, 16384), (a["width"], a["height"])
PY

# A button that never stands still is not clicked: the click fails after its budget.
open_loaded drifting drifting
drifting=$(cat "$work/open-drifting")
for attempt in 1 2 3 4 5; do
  "$ostrel" --cli browser click --tab "$drifting" --css '#drifting' --timeout-ms 300 >"$work/cli-out" 2>"$work/cli-err" &&
    fail "attempt $attempt clicked the moving button: $(cat "$work/cli-out")"
  grep -qF 'element did not stop moving within 300ms' "$work/cli-err" || fail "attempt $attempt: $(cat "$work/cli-err")"
done

# A wait whose check script takes four seconds answers at its 300 ms budget, not when the script ends true.
"$ostrel" --cli browser wait --tab "$drifting" --js 'new Promise((done) => setTimeout(() => done(true), 4000))' \
  --timeout-ms 300 >"$work/cli-out" 2>"$work/cli-err" && fail "the slow wait held: $(cat "$work/cli-out")"
grep -qF 'timed out after 300ms waiting for js returns true' "$work/cli-err" || fail "the slow wait: $(cat "$work/cli-err")"

# Console entries lost once are counted once: 500 taken, 251 more push out 251 of the host's own.
run log-500 eval --tab "$drifting" --js "for (let i = 1; i <= 500; i++) console.log('line ' + i); 1"
run console-500 console --tab "$drifting" --json
run log-251 eval --tab "$drifting" --js "for (let i = 501; i <= 751; i++) console.log('line ' + i); 1"
run console-751 console --tab "$drifting" --json
python3 - "$work/console-751" <<'PY' || fail "the console after 751 lines: $(head -c 600 "$work/console-751")"
import json, sys
a = json.load(open(sys.argv[1]))
assert a["dropped"] == 251 and len(a["entries"]) == 500, (a["dropped"], len(a["entries"]))
assert a["entries"][0]["text"] == "line 252" and a["entries"][-1]["text"] == "line 751", (a["entries"][0], a["entries"][-1])
PY

# Network capture: a request of the page is listed, then cleared.
run net-on network --tab "$tab" enable
run fetch eval --tab "$tab" --js "fetch('/data').then((r) => r.text())"
# The engine's network events come on their own: read until the response is in,
# for up to two minutes however slow each read is.
listed=0
deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ]; do
  run net network --tab "$tab" list --json
  python3 - "$work/net" "$url" <<'PY' && { listed=1; break; }
import json, sys
a = json.load(open(sys.argv[1]))
entries = a["entries"] if isinstance(a, dict) else a
rows = [e for e in entries if e["url"] == sys.argv[2] + "data"]
assert rows and rows[0]["method"] == "GET" and rows[0]["status"] == 200, entries
PY
  sleep 0.1
done 2>/dev/null
[ "$listed" = 1 ] || fail "the captured requests: $(head -c 600 "$work/net")"
run net-clear network --tab "$tab" clear --allow-destructive
run net-after network --tab "$tab" list --json
python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); e=a["entries"] if isinstance(a, dict) else a; assert e == [], a' \
  "$work/net-after" || fail "the capture after clear: $(cat "$work/net-after")"
run net-off network --tab "$tab" disable

# A tab that does not exist and a wait that runs out, as the host reports them.
"$ostrel" --cli browser snapshot --tab nope >"$work/cli-out" 2>"$work/cli-err"
grep -qF 'browser tab not found: nope' "$work/cli-err" || fail "snapshot of a missing tab: $(cat "$work/cli-err")"
"$ostrel" --cli browser wait --tab "$tab" --exists '#never' --timeout-ms 200 >"$work/cli-out" 2>"$work/cli-err"
grep -qF 'timed out after 200ms waiting for selector exists #never' "$work/cli-err" || fail "the wait: $(cat "$work/cli-err")"

stop_host "$work/err"
[ "$failures" -eq 0 ] || exit 1
