#!/usr/bin/env bash
# Page automation through the real host: `ostrel --cli browser ...` opens a
# loopback page in a browser tab, waits for an element the page adds later,
# and reads the tab as a snapshot, as Markdown, as element information and
# as its console; scroll_to settles it for a snapshot diff; cookies, the
# user agent and a wheel scroll go through the tab's web view.
# Usage: browser_automation_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
unset DISPLAY WAYLAND_DISPLAY

coproc SITE {
  exec python3 -u - <<'PY'
import http.server
page = b"""<!doctype html><title>Orders</title><h1>Orders</h1><button id="go">Go</button><input id="f" type="file" aria-label="Attachment">
<script>console.log('hello from the page');
setTimeout(() => { const p = document.createElement('p'); p.id = 'late'; p.textContent = 'arrived';
document.body.appendChild(p); }, 300);</script>"""
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = page if self.path == "/" else b"not here"
        self.send_response(200 if self.path == "/" else 404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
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
site_pid=$SITE_PID
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "$site_pid" 2>/dev/null; rm -rf "$work"' EXIT
read -r -t 30 port <&"${SITE[0]}" || { echo "FAIL: the loopback site did not start" >&2; exit 1; }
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

run wait wait --tab "$tab" --visible '#late' --timeout-ms 5000
run snapshot snapshot --tab "$tab"
grep -qF 'heading "Orders"' "$work/snapshot" || fail "the snapshot: $(cat "$work/snapshot")"
grep -qE 'button "Go" \[ref=e[0-9]+\]' "$work/snapshot" || fail "the snapshot's refs: $(cat "$work/snapshot")"
grep -qF 'arrived' "$work/snapshot" || fail "the snapshot missed the late element: $(cat "$work/snapshot")"

run snapshot-json snapshot --json
python3 - "$work/snapshot-json" "$tab" "$url" <<'PY' || fail "the snapshot's answer: $(cat "$work/snapshot-json")"
import json, sys
answer = json.load(open(sys.argv[1]))
assert answer["ok"] is True and answer["action"] == "snapshot", answer
assert answer["tab_id"] == sys.argv[2] and answer["url"] == sys.argv[3], answer
assert list(answer)[-3:] == ["ok", "action", "tab_id"], list(answer)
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

# A tab that does not exist and a wait that runs out, as the host reports them.
"$ostrel" --cli browser snapshot --tab nope >"$work/cli-out" 2>"$work/cli-err"
grep -qF 'browser tab not found: nope' "$work/cli-err" || fail "snapshot of a missing tab: $(cat "$work/cli-err")"
"$ostrel" --cli browser wait --tab "$tab" --exists '#never' --timeout-ms 200 >"$work/cli-out" 2>"$work/cli-err"
grep -qF 'timed out after 200ms waiting for selector exists #never' "$work/cli-err" || fail "the wait: $(cat "$work/cli-err")"

stop_host "$work/err"
[ "$failures" -eq 0 ] || exit 1
