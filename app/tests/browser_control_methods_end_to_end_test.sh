#!/usr/bin/env bash
# The browser control methods through the real host's control socket: a
# loopback page opened in the main browser, an evaluated object read back in
# its source order, a long element's text cut at 4096 characters, the
# network capture (a small body as text, one over the cap skipped, a large
# request body left out), the console log's numbering across a clear, a
# navigation wait across a change of query only, a full-page screenshot cut
# at 16384 pixels, the tab methods and the user agent.
# Usage: browser_control_methods_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
unset DISPLAY WAYLAND_DISPLAY

coproc SITE {
  exec python3 -u - <<'PY'
import http.server
page = ("""<!doctype html><title>Methods</title><h1>Methods</h1><div id="long">""" + "y" * 5000 + """</div>
<button id="logger" onclick="console.info('after')">Log</button>
<select id="size" aria-label="Size"><option value="s">Small</option><option value="m">Medium</option></select>
<script>console.log('one'); console.warn('two'); console.error('three'); console.log('x'.repeat(5000));</script>""").encode()
tall = b"""<!doctype html><title>Tall</title><style>body { margin: 0 }</style><div style="height: 20000px">long</div>"""
search = b"""<!doctype html><title>Search</title><p>results</p>"""
pages = {"/": (page, "text/html; charset=utf-8"), "/tall": (tall, "text/html; charset=utf-8"),
         "/small": (b"small body", "text/plain"), "/big": (b"z" * 600000, "text/plain")}
class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, body, kind, status=200):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        if self.path.startswith("/s?"):
            return self.answer(search, "text/html; charset=utf-8")
        body, kind = pages.get(self.path, (b"not here", "text/plain"))
        self.answer(body, kind, 200 if self.path in pages else 404)
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.answer(b"posted", "text/plain")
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
socket="$XDG_RUNTIME_DIR/ostrel/$(sed 's/.*\\//' "$endpoint")"

# rpc <name> <method> [<params JSON>]: the response line in $work/<name>.
rpc() {
  local name=$1 method=$2 params=${3:-}
  python3 - "$socket" "$method" "$params" >"$work/$name" 2>"$work/$name.err" <<'PY' || fail "$method: $(cat "$work/$name.err")"
import json, socket, sys
request = {"type": "request", "id": "1", "method": sys.argv[2]}
if sys.argv[3]:
    request["params"] = json.loads(sys.argv[3])
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(120)
s.connect(sys.argv[1])
s.sendall((json.dumps(request) + "\n").encode())
line = b""
while not line.endswith(b"\n"):
    chunk = s.recv(1 << 20)
    if not chunk:
        break
    line += chunk
sys.stdout.write(line.decode())
PY
}
# check <name> <python expression over r (the response) and a (its result)>
check() {
  local name=$1 expr=$2
  python3 - "$work/$name" "$expr" "$url" <<'PY' || fail "$name: $(head -c 800 "$work/$name")"
import json, re, sys
r = json.loads(open(sys.argv[1]).read())
a = r.get("result")
url = sys.argv[3]
assert eval(sys.argv[2]), r
PY
}

# Open in the main browser: a new tab answers its surface, a named tab only its id.
rpc open browser.open "{\"url\": \"$url\"}"
check open 'list(a) == ["tab_id", "surface"] and a["surface"] == {"id": None, "region": "main", "presentation": "main"}'
tab=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["result"]["tab_id"])' "$work/open")
rpc loaded browser.wait "{\"tab_id\": \"$tab\", \"condition\": {\"kind\": \"loaded\"}, \"timeout_ms\": 30000}"
check loaded '"elapsed_ms" in a and a["current_url"] == url'

# An object comes back with its members in source order.
rpc eval browser.eval "{\"tab_id\": \" CURRENT \", \"js\": \"({zeta: 1, alpha: {yak: 2, bee: [3]}, mid: 'x'})\"}"
check eval 'list(a) == ["zeta", "alpha", "mid"] and list(a["alpha"]) == ["yak", "bee"]'

# A long element: 4096 characters and text_truncated; all of it when asked.
rpc query browser.query "{\"tab_id\": \"$tab\", \"selector\": \"#long\"}"
check query 'a["exists"] and len(a["text"]) == 4096 and a["text_truncated"] is True'
rpc query-full browser.query "{\"tab_id\": \"$tab\", \"selector\": \"#long\", \"full\": true}"
check query-full 'len(a["text"]) == 5000 and "text_truncated" not in a'
rpc query-none browser.query "{\"tab_id\": \"$tab\", \"selector\": \"#nothing\"}"
check query-none 'a == {"exists": False, "visible": False, "enabled": False, "editable": False}'

# Console: numbered from 1, filtered by since and exact level, long lines cut.
rpc console browser.console.list "{\"tab_id\": \"$tab\"}"
check console '[(e["seq"], e["level"]) for e in a["entries"]] == [(1, "log"), (2, "warn"), (3, "error"), (4, "log")] and a["next_seq"] == 4 and a["tab_id"] == r["result"]["tab_id"]'
check console 'a["entries"][3]["text"] == "x" * 4000 + "\u2026" and a["entries"][0]["text"] == "one" and a["entries"][0]["url"] == url'
rpc console-warn browser.console.list "[\"$tab\", 1, [\"warn\"]]"
check console-warn '[e["text"] for e in a["entries"]] == ["two"]'
rpc console-upper browser.console.list "{\"tab_id\": \"$tab\", \"levels\": [\"WARN\"]}"
check console-upper 'a["entries"] == [] and a["next_seq"] == 4'
rpc console-since browser.console.list "{\"tab_id\": \"$tab\", \"since\": 2}"
check console-since '[e["seq"] for e in a["entries"]] == [3, 4]'
rpc console-clear browser.console.clear "{\"tab_id\": \"$tab\"}"
check console-clear 'a == {"ok": True, "action": "console_clear", "tab_id": a["tab_id"]}'
rpc log-after browser.click "{\"tab_id\": \"$tab\", \"selector\": \"#logger\"}"
check log-after 'a["ok"] is True and a["action"] == "click"'
rpc console-after browser.console.list "{\"tab_id\": \"$tab\"}"
check console-after '[(e["seq"], e["text"]) for e in a["entries"]] == [(5, "after")] and a["dropped"] == 0 and a["next_seq"] == 5'

# Network capture: a small body as text, one over the cap skipped by its wire
# size, a request body over the cap left out; clear empties the list.
rpc net-on browser.network.enable "{\"tab_id\": \"$tab\"}"
check net-on 'a == {"ok": True, "action": "network_enable", "tab_id": a["tab_id"]}'
rpc fetch browser.eval "{\"tab_id\": \"$tab\", \"js\": \"Promise.all([fetch('/small').then(r => r.text()), fetch('/big').then(r => r.text()), fetch('/post', {method: 'POST', body: 'p'.repeat(600000)}), fetch('/post', {method: 'POST', body: 'short'})]).then(v => v[0])\"}"
check fetch 'a == "small body"'
listed=0
# Its events come on their own: read for up to two minutes, however slow each read is.
deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ]; do
  rpc net browser.network.list "{\"tab_id\": \"$tab\"}"
  python3 - "$work/net" "$url" <<'PY' && { listed=1; break; }
import json, re, sys
a = json.load(open(sys.argv[1]))["result"]
by = {}
for e in a["entries"]:
    by.setdefault(e["url"][len(sys.argv[2]) - 1:] + e["method"], e)
small, big = by["/smallGET"], by["/bigGET"]
assert small["response_body"] == {"kind": "text", "text": "small body"}, small
assert big["response_body"]["kind"] == "skipped", big
assert re.fullmatch(r"body ~\d+ wire bytes over 524288 cap", big["response_body"]["reason"]), big
assert int(big["response_body"]["reason"].split("~")[1].split()[0]) > 600000, big
posts = [e["request_body"] for e in a["entries"] if e["method"] == "POST"]
assert sorted(posts, key=str) == [None, "short"] or sorted(posts, key=lambda p: p is None) == ["short", None], posts
assert list(small) == ["request_id", "url", "method", "resource_type", "request_headers", "request_body", "status",
                       "response_headers", "mime_type", "response_body", "from_cache", "failed", "wall_time",
                       "started", "finished"], list(small)
PY
  sleep 0.1
done 2>/dev/null
[ "$listed" = 1 ] || fail "the captured requests: $(head -c 1500 "$work/net")"
rpc net-clear browser.network.clear "{\"tab_id\": \"$tab\"}"
rpc net-after browser.network.list "{\"tab_id\": \"$tab\"}"
check net-after 'a == {"entries": [], "dropped": 0}'
rpc net-off browser.network.disable "{\"tab_id\": \"$tab\"}"

# The command line's --option names an option by its value or its label.
"$ostrel" --cli browser select-option --tab "$tab" --css '#size' --option Medium --json >"$work/select" 2>"$work/select.err" ||
  fail "select-option --option: $(cat "$work/select.err")"
python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); assert [o["value"] for o in a["selected"]] == ["m"], a' \
  "$work/select" || fail "the option chosen by label: $(cat "$work/select")"
"$ostrel" --cli browser select-option --tab "$tab" --css '#size' --option s --json >"$work/select" 2>"$work/select.err" ||
  fail "select-option --option: $(cat "$work/select.err")"
python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); assert [o["value"] for o in a["selected"]] == ["s"], a' \
  "$work/select" || fail "the option chosen by value: $(cat "$work/select")"

# A navigation wait sees a change of the query alone.
rpc search browser.open "{\"url\": \"${url}s?q=a\", \"tab_id\": \"search-tab\"}"
check search 'a == {"tab_id": "search-tab"}'
rpc search-loaded browser.wait '{"tab_id": "search-tab", "condition": {"kind": "loaded"}, "timeout_ms": 30000}'
rpc search-next browser.eval '{"tab_id": "search-tab", "js": "(setTimeout(() => { location.href = \"/s?q=b\"; }, 100), 7)", "wait_navigation": true, "complete": true, "timeout_ms": 30000}'
check search-next 'a["value"] == 7 and a["navigation"]["current_url"] == url + "s?q=b"'
rpc search-from browser.wait_navigation "{\"tab_id\": \"search-tab\", \"from_url\": \"${url}s?q=a\", \"timeout_ms\": 0}"
check search-from 'a["current_url"] == url + "s?q=b"'

# A reload stays at the address but is a new document, so the wait ends; a
# document that stays put is no navigation.
rpc still browser.wait_navigation '{"tab_id": "search-tab", "timeout_ms": 0}'
check still 'r["error"]["message"] == "timed out after 0ms waiting for navigation"'
rpc mark browser.eval '{"tab_id": "search-tab", "js": "(window.before_reload = 1)"}'
rpc reloaded browser.eval '{"tab_id": "search-tab", "js": "(setTimeout(() => location.reload(), 100), 8)", "wait_navigation": true, "complete": true, "timeout_ms": 30000}'
check reloaded 'a["value"] == 8 and a["navigation"]["current_url"] == url + "s?q=b"'
rpc fresh browser.eval '{"tab_id": "search-tab", "js": "typeof window.before_reload"}'
check fresh 'a == "undefined"'

# The tab methods: list, current, activate, back, forward, reload, close.
rpc tabs browser.tabs
check tabs 'sorted(t["tab_id"] for t in a) == sorted([open("'"$work/open"'").read() and json.loads(open("'"$work/open"'").read())["result"]["tab_id"], "search-tab"]) and all(list(t)[:3] == ["tab_id", "path", "session_id"] for t in a)'
rpc activate browser.activate "{\"tab_id\": \"$tab\"}"
check activate 'a["tab_id"] == json.loads(open("'"$work/open"'").read())["result"]["tab_id"] and a["current_url"] == url'
rpc current browser.current
check current 'a["tab_id"] == json.loads(open("'"$work/open"'").read())["result"]["tab_id"]'
rpc back browser.back '{"tab_id": " search-tab "}'
check back 'a == {"ok": True, "action": "back", "tab_id": "search-tab"}'
rpc back-url browser.wait_url "{\"tab_id\": \"search-tab\", \"contains\": \"q=a\", \"timeout_ms\": 30000}"
rpc forward browser.forward '{"tab_id": "search-tab"}'
rpc forward-url browser.wait_url "{\"tab_id\": \"search-tab\", \"url\": \"${url}s?q=b\", \"timeout_ms\": 30000}"
rpc reload browser.reload '{"tab_id": "Current"}'
check reload 'a == {"ok": True, "action": "reload", "tab_id": json.loads(open("'"$work/open"'").read())["result"]["tab_id"]}'
rpc close browser.close '{"tab_id": "search-tab"}'
check close 'a == {"ok": True, "action": "close", "tab_id": "search-tab"}'
rpc tabs-after browser.tabs
check tabs-after '[t["tab_id"] for t in a] == [json.loads(open("'"$work/open"'").read())["result"]["tab_id"]]'
rpc closed-console browser.console.list '{"tab_id": "search-tab"}'
check closed-console 'a == {"entries": [], "dropped": 0, "next_seq": 0, "tab_id": "search-tab"}'

# The home mini-app shows its surface, so a page for its side panel opens in
# a surface of its own there, and the call answers the tab that shows it.
rpc aside browser.open "{\"url\": \" ${url}small \", \"placement\": {\"region\": \" aside \"}}"
check aside 'list(a) == ["tab_id", "surface"] and re.fullmatch(r"surface-control-[0-9]+", a["surface"]["id"]) and a["surface"]["region"] == "aside" and a["surface"]["presentation"] == "dock"'
aside_tab=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["result"]["tab_id"])' "$work/aside")
rpc aside-shown browser.wait_url "{\"tab_id\": \"$aside_tab\", \"url\": \"${url}small\", \"timeout_ms\": 30000}"
check aside-shown 'a["current_url"] == url + "small"'
# The same page again is the surface that shows it already, with its tab.
rpc aside-again browser.open "{\"url\": \"${url}small\", \"placement\": {\"region\": \"aside\"}}"
check aside-again 'a == json.loads(open("'"$work/aside"'").read())["result"]'
# The browser's own mini-app runs without a surface shown: its page goes to
# its compact browser tab.
rpc compact browser.open "{\"url\": \"${url}small\", \"placement\": {\"region\": \"aside\"}, \"owner\": \"app.orvane.browser\"}"
check compact 'list(a) == ["tab_id", "surface"] and a["surface"] == {"id": None, "region": "aside", "presentation": "overlay"} and a["tab_id"] != json.loads(open("'"$work/aside"'").read())["result"]["tab_id"]'
compact_tab=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["result"]["tab_id"])' "$work/compact")
rpc compact-shown browser.wait_url "{\"tab_id\": \"$compact_tab\", \"url\": \"${url}small\", \"timeout_ms\": 30000}"
check compact-shown 'a["current_url"] == url + "small"'

# The command line's tab commands reach the same methods.
cli() {
  local name=$1
  shift
  timeout 120 "$ostrel" --cli browser "$@" >"$work/$name" 2>"$work/$name.err" || fail "browser $* exited $?: $(cat "$work/$name.err")"
}
cli cli-tabs tabs
grep -qF "$aside_tab" "$work/cli-tabs" && grep -qF "$tab" "$work/cli-tabs" || fail "browser tabs printed: $(cat "$work/cli-tabs")"
cli cli-activate activate --tab "$tab" --json
check_json() { python3 -c "import json,sys; a=json.load(open(sys.argv[1])); assert $2, a" "$work/$1" || fail "$1: $(head -c 600 "$work/$1")"; }
check_json cli-activate "a['tab_id'] == '$tab'"
cli cli-current current
grep -q "^$tab  ${url}\$" "$work/cli-current" || fail "browser current printed: $(cat "$work/cli-current")"
cli cli-console-clear console --tab "$tab" --clear --json
check_json cli-console-clear "a == {'ok': True, 'action': 'console_clear', 'tab_id': '$tab'}"
cli cli-reload reload --json
check_json cli-reload "a == {'ok': True, 'action': 'reload', 'tab_id': '$tab'}"
cli cli-close close --tab "$aside_tab" --json --allow-destructive
check_json cli-close "a == {'ok': True, 'action': 'close', 'tab_id': '$aside_tab'}"

# The user agent: set for every tab and reloaded, then reset.
rpc ua-set browser.ua.set '{"user_agent": "OstrelProbe/1.0", "reload": true}'
check ua-set 'list(a) == ["configured", "effective"] and a["configured"] == "OstrelProbe/1.0"'
rpc ua-loaded browser.wait "{\"tab_id\": \"$tab\", \"condition\": {\"kind\": \"js_true\", \"js\": \"navigator.userAgent === 'OstrelProbe/1.0' && document.readyState === 'complete'\"}, \"timeout_ms\": 30000}"
check ua-loaded 'a["value"] is True'
rpc ua-reset browser.ua.reset '{"all": true}'
check ua-reset 'a["configured"] is None and a["effective"].startswith("Mozilla/")'
"$ostrel" --cli browser ua --json set 'OstrelCli/2.0' >"$work/cli-ua" 2>"$work/cli-ua.err" || fail "ua set: $(cat "$work/cli-ua.err")"
grep -qF '"configured":"OstrelCli/2.0"' "$work/cli-ua" || fail "ua set printed: $(cat "$work/cli-ua")"
"$ostrel" --cli browser ua --json reset >"$work/cli-ua" 2>"$work/cli-ua.err" || fail "ua reset: $(cat "$work/cli-ua.err")"
grep -qF '"configured":null' "$work/cli-ua" || fail "ua reset printed: $(cat "$work/cli-ua")"

# A full-page screenshot of a very tall page is cut at 16384 with clipped true.
rpc tall browser.open "{\"url\": \"${url}tall\", \"tab_id\": \"tall-tab\"}"
rpc tall-loaded browser.wait '{"tab_id": "tall-tab", "condition": {"kind": "loaded"}, "timeout_ms": 30000}'
rpc tall-shot browser.screenshot '{"tab_id": "tall-tab", "full_page": true}'
check tall-shot 'a["clipped"] is True and a["page"]["height"] == 20000 and a["height"] == 16384 and list(a)[:2] == ["tab_id", "scope"]'

# A name the browser methods do not have.
rpc unknown browser.nope '{}'
check unknown 'r["error"] == {"code": "request_failed", "message": "unknown browser handler: browser.nope"}'

stop_host "$work/err"
[ "$failures" -eq 0 ] || exit 1
