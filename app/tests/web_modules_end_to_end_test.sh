#!/usr/bin/env bash
# The script runtime's web modules in the real host: the home mini-app's logic
# is replaced by one that fetches a GBK page from a loopback server, decodes it
# with TextDecoder("gbk") and uploads it as a File in a multipart form. The
# server's log shows the file's name and type and the decoded text; the text
# comes back unchanged.
# Usage: web_modules_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
fixture="$(dirname "$0")/fixtures/web-modules"

python3 "$fixture/server.py" "$work/port" "$work/server.log" &
server=$!
trap '[ "$BASHPID" = "$main_shell" ] || exit; kill "$server" 2>/dev/null; kill -9 "${pid:-}" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 1 300); do
  [ -s "$work/port" ] && break
  sleep 0.1
done
[ -s "$work/port" ] || { echo "FAIL: the loopback server did not start" >&2; exit 1; }
origin="http://127.0.0.1:$(cat "$work/port")"

mkdir -p "$work/host"
cp "$ostrel" "$work/host/ostrel"
cp -R "$(dirname "$ostrel")/assets" "$work/host/assets"
sed "s|ORIGIN|$origin|" "$fixture/logic.js" >"$work/host/assets/app.ostrel.home/logic.js"
ostrel="$work/host/ostrel"
# A development run: the bundled home app is installed afresh, and its logic
# may reach loopback addresses.
export ORVANE_DEV_WS_URL="ws://127.0.0.1:9"

start_host 'web-modules: ' 900
# The upload line follows the fetch; wait for it too.
for _ in $(seq 1 100); do
  grep -q 'web-modules: ' "$work/err" && break
  sleep 0.1
done
stop_host "$work/err"

grep -q 'web-modules: uploaded 200 greeting.txt 37 round-trips' "$work/err" ||
  fail "the logic's round trip: $(grep 'web-modules' "$work/err" || tail -20 "$work/err")"
grep -qFx 'upload filename=greeting.txt type=text/plain text=你好，世界：Ostrel 网页模块' "$work/server.log" ||
  fail "the server's log: $(cat "$work/server.log" 2>/dev/null)"

kill "$server" 2>/dev/null
[ "$failures" -eq 0 ] || exit 1
echo "web module checks passed"
