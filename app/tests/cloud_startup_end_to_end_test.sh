#!/usr/bin/env bash
# The cloud client's start-up in the real host: without an orvaneId in the
# host configuration it registers nothing and says so; with one it installs
# the orvaneId for the device fingerprint, journals the host's log records and
# registers the cloud registry provider, which the store then asks (here a
# closed loopback port answers); with a blank one it says why it stopped.
# Usage: cloud_startup_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
built="$ostrel"

start_host 'host bootstrap complete' 900
stop_host "$work/err"
grep -qF 'cloud provider init skipped: host orvaneId is not configured' "$work/err" ||
  fail "no skip line without an orvaneId: $(grep -i cloud "$work/err" || tail -20 "$work/err")"
grep -qF 'cloud registry provider registered' "$work/err" &&
  fail "a registry provider was registered without an orvaneId"

# The same host with a cloud identifier and a server where nothing listens.
rm -rf "$work/state"
mkdir -p "$work/host"
cp "$built" "$work/host/ostrel"
cp -R "$(dirname "$built")/assets" "$work/host/assets"
python3 - "$work/host/assets/app.json" <<'PY'
import json, sys
path = sys.argv[1]
config = json.load(open(path, encoding="utf-8"))
config["orvaneId"] = "ostrel.e2e"
config["orvaneServer"] = "http://127.0.0.1:9/"
json.dump(config, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
ostrel="$work/host/ostrel"
start_host 'host bootstrap complete' 900
stop_host "$work/err"
grep -qF 'cloud registry provider registered' "$work/err" ||
  fail "no registry provider with an orvaneId: $(grep -i cloud "$work/err" || tail -20 "$work/err")"
grep -qF 'cloud provider init skipped' "$work/err" && fail "the start-up skipped the cloud client with an orvaneId"
grep -qF 'log journal: 0 records waiting, next id 1' "$work/err" ||
  fail "no empty log journal at the first start: $(grep -i journal "$work/err" || tail -20 "$work/err")"
# The host's own log records went into the journal through its export task.
records=$(find "$work/state" -path '*/orvane-cloud/logs/records.jsonl' | head -1)
grep -qF '"level":"info","tag":"Native","ovappId":null,"path":null,"target":"orvane_cloud_client::runtime","message":"cloud registry provider registered"}}' "${records:-/dev/null}" ||
  fail "the host's log records were not journaled: ${records:-no records file}: $(head -c 2000 "${records:-/dev/null}")"

# Records of an earlier run wait in the journal: a broken line is dropped from
# the file, and the cursor moves the next id past it.
logs=$(find "$work/state" -type d -path '*/orvane-cloud/logs' | head -1)
if [ -z "$logs" ]; then
  fail "the journal's folder was not made under $work/state"
else
  entry='{"id":%s,"log":{"timestamp_ms":1,"level":"warn","tag":"Native","ovappId":null,"path":null,"target":null,"message":"m"}}\n'
  { printf "$entry" 5; printf 'not json\n'; printf "$entry" 6; } >"$logs/records.jsonl"
  printf ' 9\n' >"$logs/cursor"
  start_host 'host bootstrap complete' 900
  stop_host "$work/err"
  grep -qF 'log journal: 2 records waiting, next id 10' "$work/err" ||
    fail "the waiting records were not loaded: $(grep -i journal "$work/err" || tail -20 "$work/err")"
  grep -q 'not json' "$logs/records.jsonl" && fail "the broken journal line was kept: $(cat "$logs/records.jsonl")"
  # This run's records follow the waiting ones with the ids after the cursor.
  sed -n 3p "$logs/records.jsonl" | grep -q '^{"id":10,' ||
    fail "this run's first record is not id 10: $(head -c 1000 "$logs/records.jsonl")"
fi

# An orvaneId of blanks: no fingerprint id, no journal, no providers.
rm -rf "$work/state"
python3 - "$work/host/assets/app.json" <<'PY'
import json, sys
path = sys.argv[1]
config = json.load(open(path, encoding="utf-8"))
config["orvaneId"] = "   "
json.dump(config, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
start_host 'host bootstrap complete' 900
stop_host "$work/err"
grep -qF 'cloud provider init failed: orvaneId is not configured for fingerprint generation' "$work/err" ||
  fail "no failure line for a blank orvaneId: $(grep -i cloud "$work/err" || tail -20 "$work/err")"
grep -qF 'cloud registry provider registered' "$work/err" && fail "a registry provider was registered for a blank orvaneId"
grep -qF 'log journal:' "$work/err" && fail "a log journal was opened for a blank orvaneId"

[ "$failures" -eq 0 ] || exit 1
echo "cloud start-up checks passed"
