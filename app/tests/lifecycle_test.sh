#!/usr/bin/env bash
# The host's life cycle from outside: start/stop cycles with a 1 MB app.json,
# ended in turn by SIGINT once the home page shows and by SIGTERM once it
# shows, while it loads, during a control request and during a download, all exit 0 (a crash
# during static destruction once gave 139) and leave none of the host's child
# processes behind; a second host on the same profile hands over to the first and
# ends; a truncated index fails with the designed message instead of a fault.
# Usage: lifecycle_test.sh <path to the built ostrel, with assets/ beside it>
# OSTREL_LIFECYCLE_CYCLES sets the number of cycles (20), OSTREL_LIFECYCLE_MOMENTS the
# moments they take in turn (all five: shown-int shown-term loading control download).
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
mkdir -p "$work/big"
cp "$ostrel" "$work/big/ostrel"
# The host beside the launcher, as an install has it (the build's own otherwise).
host_binary="$(dirname "$ostrel")/ostrel-host"
[ -f "$host_binary" ] && cp "$host_binary" "$work/big/ostrel-host"
cp -R "$(dirname "$ostrel")/assets" "$work/big/assets"
python3 - "$work/big/assets/app.json" <<'PY'
import json, sys
path = sys.argv[1]
with open(path) as f:
    config = json.load(f)
config["padding"] = "x" * (1 << 20)
with open(path, "w") as f:
    json.dump(config, f)
PY

# The copy with the large app.json is the host that start_host runs.
ostrel="$work/big/ostrel"

# A loopback attachment that trickles for longer than a cycle: a download stays in flight.
coproc SITE {
  exec python3 -u - <<'PY'
import http.server, time
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", 'attachment; filename="slow.bin"')
        self.send_header("Content-Length", str(64 << 20))
        self.end_headers()
        try:
            for _ in range(1024):
                self.wfile.write(b"x" * 65536)
                self.wfile.flush()
                time.sleep(0.05)
        except OSError:
            pass
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
}
site_port

read -ra moments <<<"${OSTREL_LIFECYCLE_MOMENTS:-shown-int shown-term loading control download}"
declare -A ended cut_short
for cycle in $(seq 1 "${OSTREL_LIFECYCLE_CYCLES:-20}"); do
  client=
  name=${moments[$(((cycle - 1) % ${#moments[@]}))]}
  case $name in
    shown-int) signal=INT moment="the home page shown" ready='home: onShow' ;;
    shown-term) signal=TERM moment="the home page shown" ready='home: onShow' ;;
    loading) signal=TERM moment="the home page loading" ready='home: onLaunch' ;;
    control) signal=TERM moment="a control request" ready='home: onShow' ;;
    download) signal=TERM moment="a download" ready='home: onShow' ;;
    *) fail "no such moment: $name"; break ;;
  esac
  start_host "$ready" 900
  if [ "$moment" = "a control request" ]; then
    timeout 60 "$ostrel" --cli apps list >/dev/null 2>&1 &
    client=$!
  fi
  if [ "$moment" = "a download" ]; then
    rm -f "$downloads/"slow*
    timeout 60 "$ostrel" --cli browser open "http://127.0.0.1:$port/slow.bin" >/dev/null 2>&1 ||
      fail "cycle $cycle: the browser tab did not open: $(tail -5 "$work/err")"
    # In flight once its in-progress file is there.
    for _ in $(seq 1 300); do compgen -G "$downloads/slow*.part" >/dev/null && break; sleep 0.1; done
    compgen -G "$downloads/slow*.part" >/dev/null || fail "cycle $cycle: no download in flight: $(grep -i download "$work/err" | tail -5)"
  fi
  # Taken last: the tab's web-view processes count too.
  below=$(descendants "$pid")
  kill -"$signal" "$pid" 2>/dev/null
  wait "$pid"
  rc=$?
  pid=
  if [ -n "$client" ]; then
    wait "$client"
    [ $? -eq 124 ] && fail "cycle $cycle: the control client hung after the host ended"
  fi
  if [ "$rc" -ne 0 ]; then
    fail "cycle $cycle (SIG$signal during $moment) ended with $rc: $(tail -5 "$work/err")"
    break
  fi
  still_running $below
  if [ -n "$left_behind" ]; then
    fail "cycle $cycle (SIG$signal during $moment) left processes behind, still running 30 s after the host ended:$left_behind"
    kill -9 $stale 2>/dev/null
    break
  fi
  ended[$name]=$((${ended[$name]:-0} + 1))
  # Still exit 0, but without the exit clean-up: what outlasted the stop is named in the log.
  grep -q 'outlasted' "$work/err" && cut_short[$name]=$((${cut_short[$name]:-0} + 1))
done
for name in "${moments[@]}"; do
  echo "$name: ${ended[$name]:-0} cycles ended with exit 0 and left no process," \
    "${cut_short[$name]:-0} of them after a stop that outlasted its grace"
done

# One profile, one host.
start_host 'home: onShow' 900
kill -0 "$pid" 2>/dev/null || fail "the first host did not come up: $(tail -5 "$work/err")"
first=$pid
# The first host's browser (its child) is up once its page shows; the second
# host must not start one on the same profile folder, which would end or take
# over the first's.
browsers=$(pgrep -P "$first")
"$work/big/ostrel" >/dev/null 2>"$work/second"
rc=$?
# It hands over to the running host instead, which takes it, and ends.
[ "$rc" -eq 0 ] || fail "a second host on the same profile exited $rc, expected 0: $(tail -3 "$work/second")"
grep -q "is in use by another process" "$work/second" &&
  fail "the second host opened the first's state: $(tail -3 "$work/second")"
grep -q "started browser" "$work/second" && fail "the second host started a browser: $(grep 'started browser' "$work/second")"
kill -0 "$first" 2>/dev/null || fail "the first host did not survive the second start"
for child in $browsers; do
  kill -0 "$child" 2>/dev/null || fail "the first host's process $child ended during the second start"
done
kill -TERM "$first"
wait "$first"
pid=

# A truncated index.
index=$(find "$ORVANE_STATE_ROOT" -name ovapp-index.kvs | head -1)
if [ -z "$index" ]; then
  fail "no ovapp-index.kvs under the state root"
else
  truncate -s 20000 "$index"
  "$work/big/ostrel" >/dev/null 2>"$work/cut"
  rc=$?
  [ "$rc" -eq 1 ] || fail "a start on a truncated index exited $rc, expected 1: $(tail -3 "$work/cut")"
  grep -q "metadata database open database failed: database file $index is truncated" "$work/cut" ||
    fail "a truncated index gives no clear message: $(tail -3 "$work/cut")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "life-cycle checks passed"
