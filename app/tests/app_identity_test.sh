#!/usr/bin/env bash
# An identity in app.json that cannot name a state folder stops the start:
# a blank product name would make the data home itself the state root (and
# with a custom app id move all of it), "../x" would leave it. The host
# exits 1 with the refusal, and nothing under the data home moves.
# Usage: app_identity_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
# The state root comes from the data home here, as in a real installation.
unset ORVANE_STATE_ROOT
mkdir -p "$work/host" "$XDG_DATA_HOME/data/orvane"
cp "$ostrel" "$work/host/ostrel"
cp -R "$(dirname "$ostrel")/assets" "$work/host/assets"
echo kvs >"$XDG_DATA_HOME/data/orvane/ovapps.kvs"

# `refused <productName> <windowsAppId> <expected refusal>`
refused() {
  python3 - "$work/host/assets/app.json" "$1" "$2" <<'PY'
import json, sys
path, product, app_id = sys.argv[1:4]
with open(path) as f:
    config = json.load(f)
config["productName"] = product
config["windowsAppId"] = app_id
with open(path, "w") as f:
    json.dump(config, f)
PY
  "$work/host/ostrel" >"$work/out" 2>"$work/err"
  local rc=$?
  [ "$rc" -eq 1 ] || fail "productName '$1' windowsAppId '$2' exited $rc, expected 1: $(tail -3 "$work/err")"
  grep -qF "$3" "$work/err" || fail "no refusal for '$1' / '$2': $(tail -3 "$work/err")"
  [ -f "$XDG_DATA_HOME/data/orvane/ovapps.kvs" ] || fail "'$1' / '$2' moved the data home's state"
  [ ! -e "$work/escape" ] || fail "'$1' / '$2' created a folder outside the data home"
}

refused "   " "app.custom" 'Error: Platform(InvalidParameter("productName \"\" in app.json cannot name a state folder"))'
refused "Ostrel" "../escape" 'Error: Platform(InvalidParameter("windowsAppId \"../escape\" in app.json cannot name a state folder"))'
refused ".." "app.orvane.windows" 'Error: Platform(InvalidParameter("productName \"..\" in app.json cannot name a state folder"))'

[ "$failures" -eq 0 ] && echo "app identity refusals: ok"
exit "$failures"
