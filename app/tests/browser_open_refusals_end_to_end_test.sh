#!/usr/bin/env bash
# Addresses from outside the browser are decided on the URL the engine will
# load. A table of tricks that reach a local file or run script (view-source:
# and file: in any case, leading C0 controls and blanks, tabs and newlines
# inside the scheme, filesystem:, javascript:, a blob: of another origin) goes
# to the agent's open tool from a granted mini-app and to `ostrel --cli
# browser open`: each is refused at once, before a consent card and without a
# load time-out, and neither the snapshot tool nor `browser snapshot` or
# `browser eval` reads the file afterwards. The card of an allowed address
# names the parsed URL. A page's own window opens need its user's clicks.
# Usage: browser_open_refusals_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
unset DISPLAY WAYLAND_DISPLAY

secret="$HOME/secret.txt"
echo 'TOP-SECRET-7f3a' >"$secret"

coproc SITE {
  exec python3 -u - <<'PY'
import http.server
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>Plain</title><p>plain page</p>"
        if self.path == "/popups":
            body = (b"<!doctype html><title>Popups</title><button id=five>five</button><button id=internal>internal</button>"
                    b"<script>for (let i = 0; i < 50; ++i) window.open(i % 5 ? '/popped' + i : 'orvane://settings');"
                    b"five.onclick = () => { for (let i = 0; i < 5; ++i) window.open('/clicked' + i); };"
                    b"internal.onclick = () => window.open('orvane://settings');</script>")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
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
site="http://127.0.0.1:$port"

# The tricks, each with the scheme that the URL parser reads in it and the
# refusal the host gives for the CLI's request.
python3 - "$secret" "$work/cases.json" <<'PY'
import json, sys
s = sys.argv[1]
outside = "{}: addresses are not opened for callers outside the browser"
cases = [(url, scheme, outside.format(scheme)) for url, scheme in [
    ("view-source:file://" + s, "view-source"),
    ("VIEW-SOURCE:FILE://" + s, "view-source"),
    ("vIeW-sOuRcE:file://" + s, "view-source"),
    ("file://" + s, "file"),
    (" FILE:" + s, "file"),
    ("\u0001\u001f file://" + s, "file"),
    ("\tfi\tle://" + s, "file"),
    ("fi\nle://" + s, "file"),
    ("\u0000view-source:file://" + s, "view-source"),
    ("filesystem:http://127.0.0.1/temporary/secret.txt", "filesystem"),
    ("javascript:alert(1)", "javascript"),
    ("JAVA\tSCRIPT:fetch('file://" + s + "')", "javascript"),
]]
cases.append(("blob:https://other.example/0a1b2c", "blob",
              "the browser does not open blob:https://other.example/0a1b2c (non_external_scheme)"))
json.dump(cases, open(sys.argv[2], "w"))
PY

# The granted home app (the agent tools are its alone) with the table in its logic.
host_with_home_logic "$(dirname "$0")/fixtures/browser_open/logic.js"
python3 - "$work/host/assets/app.ostrel.home/logic.js" "$work/cases.json" "$site/plain" <<'PY'
import json, sys
logic, cases, plain = sys.argv[1], json.load(open(sys.argv[2])), sys.argv[3]
urls = [c[0] for c in cases] + ["  " + plain + "/a b  "]
text = open(logic).read().replace("@CASES@", json.dumps(json.dumps(urls))[1:-1].replace("'", "\\'"))
open(logic, "w").write(text)
PY
# The home app takes the place of the bundled agent sample.
rm -rf "$work/host/assets/mervok"
mv "$work/host/assets/app.ostrel.home" "$work/host/assets/mervok"
sed -i "s/app\.ostrel\.home/mervok/g" "$work/host/assets/app.json" "$work/host/assets/ui.json" \
  "$work/host/assets/mervok/ovapp.json"

start_host 'open-cases: ' 1800
grep -aq 'open-cases: done' "$work/err" || fail "the agent's cases did not finish: $(grep -a 'open-cases' "$work/err" || tail -20 "$work/err")"
count=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$work/cases.json")
for i in $(seq 0 $((count - 1))); do
  scheme=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[int(sys.argv[2])][1])' "$work/cases.json" "$i")
  article=a
  case $scheme in [aeiou]*) article=an ;; esac
  refusal="error usage ostrel_browser_open: \`url\` cannot be $article $scheme: URL; open a web page instead"
  grep -aqxF "open-case $i: $refusal | $refusal" <(sed -n "s/.*\(open-case $i: .*\)/\1/p" "$work/err") ||
    fail "agent case $i ($scheme): $(grep -a "open-case $i:" "$work/err")"
done
# The allowed address: its card names the parsed URL, and approved it opens.
grep -aqF "open-case $count: needs-approval write Open $site/plain/a%20b | ok " "$work/err" ||
  fail "the allowed agent case: $(grep -a "open-case $count:" "$work/err")"
grep -aq 'open-snapshot: {"status":"ok".*plain page' "$work/err" ||
  fail "the snapshot after the cases: $(grep -a 'open-snapshot' "$work/err")"
grep -aqF 'TOP-SECRET' "$work/err" && fail "the agent read the secret file: $(grep -aF 'TOP-SECRET' "$work/err" | head -3)"

# The same tricks through the control socket, as the CLI sends them.
for i in $(seq 0 $((count - 1))); do
  url=$(python3 -c 'import json,sys; sys.stdout.write(json.load(open(sys.argv[1]))[int(sys.argv[2])][0].replace(chr(0), ""))' "$work/cases.json" "$i")
  want=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[int(sys.argv[2])][2])' "$work/cases.json" "$i")
  timeout 120 "$ostrel" --cli browser open "$url" >"$work/cli-out" 2>"$work/cli-err"
  rc=$?
  [ "$rc" -ne 0 ] && [ "$(cat "$work/cli-err")" = "Error: browser.open failed (request_failed): Invalid parameter: $want" ] ||
    fail "browser open case $i: exit $rc: $(cat "$work/cli-err" "$work/cli-out")"
done
# Straight on the socket, the host itself strips what the URL parser strips.
endpoint="$work/state/data/orvane/control/endpoint"
socket="$XDG_RUNTIME_DIR/ostrel/$(sed 's/.*\\//' "$endpoint")"
python3 - "$socket" "$secret" >"$work/rpc" 2>&1 <<'PY' || fail "browser.open on the socket: $(cat "$work/rpc")"
import json, socket, sys
outside = "Invalid parameter: {}: addresses are not opened for callers outside the browser"
for url, scheme in [("\u0001 view-source:file://" + sys.argv[2], "view-source"), ("\u0000\tFiLe://" + sys.argv[2], "file"),
                    ("java\nscript:alert(1)", "javascript")]:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(120)
    s.connect(sys.argv[1])
    s.sendall((json.dumps({"type": "request", "id": "1", "method": "browser.open", "params": {"url": url}}) + "\n").encode())
    line = b""
    while not line.endswith(b"\n"):
        chunk = s.recv(1 << 20)
        if not chunk:
            break
        line += chunk
    answer = json.loads(line)
    assert answer.get("error", {}).get("message") == outside.format(scheme), (url, answer)
PY
# Nothing the refused opens left behind reads the file.
timeout 120 "$ostrel" --cli browser snapshot >"$work/cli-out" 2>"$work/cli-err"
grep -aqF 'TOP-SECRET' "$work/cli-out" "$work/cli-err" && fail "browser snapshot printed the secret file"
timeout 120 "$ostrel" --cli browser eval --js 'document.documentElement.innerText' >"$work/cli-out" 2>"$work/cli-err"
grep -aqF 'TOP-SECRET' "$work/cli-out" "$work/cli-err" && fail "browser eval read the secret file"
grep -aqF 'plain page' "$work/cli-out" || fail "browser eval did not read the open page: $(cat "$work/cli-out" "$work/cli-err")"

# A page opens windows only for its user's activation, one each, and never the
# browser's own pages: fifty opens at load add no tab, a click that asks for
# five adds one, and a click that asks for the settings page adds none.
tab_rows() { "$ostrel" --cli browser tabs --json | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))'; }
popups=$(timeout 120 "$ostrel" --cli browser open "$site/popups" 2>"$work/cli-err") || fail "open the popups page: $(cat "$work/cli-err")"
before=$(tab_rows)
timeout 120 "$ostrel" --cli browser eval --tab "$popups" --js 'document.title' >/dev/null || fail "the popups page did not load"
timeout 120 "$ostrel" --cli browser click --tab "$popups" --css '#internal' >/dev/null || fail "click the internal page's opener"
timeout 120 "$ostrel" --cli browser click --tab "$popups" --css '#five' >/dev/null || fail "click the five windows' opener"
for _ in $(seq 1 100); do "$ostrel" --cli browser tabs | grep -qF "$site/clicked0" && break; sleep 0.2; done
"$ostrel" --cli browser tabs | grep -qF "$site/clicked0" || fail "the click opened no window: $("$ostrel" --cli browser tabs)"
# The page's later opens reach the host before this answer does.
timeout 120 "$ostrel" --cli browser eval --tab "$popups" --js '1' >/dev/null || fail "eval on the popups page"
after=$(tab_rows)
[ "$after" -eq $((before + 1)) ] || fail "the popups page went from $before tabs to $after: $("$ostrel" --cli browser tabs)"
"$ostrel" --cli browser tabs | grep -qE "/popped|orvane://settings" && fail "a window the page asked for without a click opened"
stop_host "$work/err"

[ "$failures" -eq 0 ] || exit 1
echo "Browser open refusal checks passed"
