#!/usr/bin/env bash
# The real host against a misbehaving loopback cloud service.
# A host ended (SIGTERM) while its sign-in waits for the token answer exits
# 0, however the answer lands meanwhile (several rounds). The stored
# identities are listed at once while a sign-in still waits for the service.
# A hostile OAuth error answer (escape codes, CR LF and a forged line in
# "error", 1 MiB in "error_description") reaches stderr and the log journal
# as one bounded line per warning, with none of its control characters.
# Usage: cloud_hostile_service_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb

# The service: the token endpoint answers after the test writes "release"
# (mode "hold"), never (mode "never", in which the identity endpoint never
# answers either) or with a hostile error (mode "hostile").
python3 -u - "$work" >"$work/port" <<'PY' &
import http.server, json, os, sys, time, urllib.parse
work = sys.argv[1]
def mode():
    return open(os.path.join(work, "mode")).read().strip()
def note(text):
    with open(os.path.join(work, "requests.log"), "a") as out:
        out.write(text + "\n")
class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body):
        data = body.encode()
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except OSError:
            pass
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        base = "http://127.0.0.1:%d" % self.server.server_address[1]
        note("POST " + self.path)
        if self.path == "/api/v1/discovery":
            return self.answer(200, json.dumps({"token_endpoint": base + "/oauth/token",
                                                "idinfo_endpoint": base + "/idinfo"}))
        if self.path == "/oauth/token":
            kind = mode()
            if kind == "hostile":
                return self.answer(400, json.dumps({"error": "weird\u001b[31m\r\nFORGED LOG LINE",
                                                    "error_description": "\u001b[2J" + "x" * (1 << 20)}))
            released = os.path.join(work, "release")
            while kind == "never" or not os.path.exists(released):
                time.sleep(0.05)
            return self.answer(200, json.dumps({"access_token": "held-access", "refresh_token": "held-refresh",
                                                "expires_in": 3600}))
        self.answer(404, "{}")
    def do_GET(self):
        note("GET " + self.path)
        while mode() == "never":  # the identity check of a stored identity hangs
            time.sleep(0.05)
        self.answer(200, json.dumps({"tenant": {"id": "tenant-held", "name": "Held", "short_name": "H"},
                                     "user": {"id": "u", "name": "Ann", "avatar": ""}, "extra": {}}))
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
PY
server_pid=$!
bus_pid=""
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill -9 "${pid:-}" 2>/dev/null; kill "$server_pid" "$xvfb_pid" 2>/dev/null; [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 1 300); do
  read -r port <"$work/port" 2>/dev/null && [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "${port:-}" ] || { echo "FAIL: the loopback cloud service did not start" >&2; exit 1; }

host_with_home_logic "$(dirname "$0")/fixtures/cloud-hostile/logic.js"
cloud_host_config "$port"
logic="$work/host/assets/app.ostrel.home/logic.js"
cp "$logic" "$work/logic.template.js"
private_keyring

# Waits until the service saw `count` token requests, at most 60 s.
wait_for_token_requests() {
  for _ in $(seq 1 600); do
    [ "$(grep -c '^POST /oauth/token$' "$work/requests.log" 2>/dev/null)" -ge "$1" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Ended while the token answer is in flight: the answer comes at once, a
# moment after the stop began, while the host waits for its blocking work
# (after its control socket is off), or never.
sed "s/__MODE__/login/" "$work/logic.template.js" >"$logic"
round=0
for delay in 0 0.2 0.5 off off+0.3 off+1 never; do
  round=$((round + 1))
  echo hold >"$work/mode"
  [ "$delay" = never ] && echo never >"$work/mode"
  rm -f "$work/release"
  : >"$work/requests.log"
  start_host 'cloud-hostile: status polling:1' 1200
  wait_for_token_requests 1 || fail "round $round: no token request: $(tail -20 "$work/err")"
  kill -TERM "$pid"
  case $delay in
    never) ;;
    off*) wait_for_log 'control socket switched off' 300; [ "$delay" = off ] || sleep "${delay#off+}"; touch "$work/release" ;;
    *) sleep "$delay"; touch "$work/release" ;;
  esac
  wait "$pid"
  rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "round $round: SIGTERM with the token answer $delay s after it ended the host with $rc: $(tail -20 "$work/err")"
done

# A stored identity, then a login whose identity check never gets its answer:
# the list answers meanwhile with what is stored.
echo hold >"$work/mode"
touch "$work/release"
sed "s/__MODE__/store/" "$work/logic.template.js" >"$logic"
start_host 'cloud-hostile: done' 1200
stop_host "$work/err"
grep -qF 'cloud-hostile: login resolved tenant-held' "$work/err" ||
  fail "the identity was not stored: $(grep 'cloud-hostile:' "$work/err" || tail -20 "$work/err")"
echo never >"$work/mode"
sed "s/__MODE__/list/" "$work/logic.template.js" >"$logic"
start_host 'cloud-hostile: list while signing in' 1200
grep -qF 'cloud-hostile: list while signing in tenant-held/true' "$work/err" ||
  fail "the list waited for the sign-in: $(grep 'cloud-hostile:' "$work/err" || tail -20 "$work/err")"
grep -q 'cloud-hostile: login \(resolved\|rejected\)' "$work/err" && fail "the login did not wait for the service"
stop_host "$work/err"

# A hostile OAuth error answer, retried: each warning one line, bounded, with
# none of the service's control characters, on stderr and in the journal.
echo hostile >"$work/mode"
sed "s/__MODE__/store/" "$work/logic.template.js" >"$logic"
journal="$ORVANE_STATE_ROOT/data"
start_host 'cloud-hostile: status retrying:2' 1200
stop_host "$work/err"
python3 - "$work/err" "$journal" <<'PY' || fail "the hostile answer reached the log: $(grep -a 'orvane-cloud\] Network error\|FORGED' "$work/err" | cut -c1-300)"
import glob, json, os, sys
err = open(sys.argv[1], "rb").read()
assert b"\x1b" not in err and b"\r" not in err, "an escape or CR on stderr"
lines = err.split(b"\n")
assert not [l for l in lines if l.startswith(b"FORGED")], "a forged line on stderr"
warnings = [l for l in lines if b"[orvane-cloud] Network error: weird" in l]
assert len(warnings) >= 2, warnings
for line in warnings:
    assert b"FORGED LOG LINE" in line and b"\\x1b[31m" in line and b"\\r\\n" in line, line[:300]
    assert len(line) < 1024, len(line)
assert max(len(l) for l in lines) < 64 * 1024, max(len(l) for l in lines)
journals = glob.glob(os.path.join(sys.argv[2], "**", "records.jsonl"), recursive=True)
assert journals, "no journal under " + sys.argv[2]
records = [json.loads(l) for path in journals for l in open(path, encoding="utf-8") if l.strip()]
messages = [json.dumps(r) for r in records]
kept = [m for m in messages if "Network error: weird" in m]
assert len(kept) >= 2, len(kept)
for m in messages:
    assert "\\u001b" not in m and "\\r" not in m.replace("\\\\r", ""), m[:300]
    assert len(m) < 4096, len(m)
PY

[ "$failures" -eq 0 ] || exit 1
echo "cloud hostile service checks passed"
