#!/usr/bin/env bash
# The product's last start-up step in the real host, headless, under a
# temporary home, state root and runtime folder. In production the command
# locator ~/.ostrel/path names the running executable (USERPROFILE empty, so
# HOME decides) and no temporary file is left; the agent-program scan writes
# its cache in the state folder and logs its time; files of earlier versions
# are removed; the control socket is 0600 in a 0700 folder. Without a home the
# locator is skipped with its warning and the rest still runs. A development
# host writes no locator but still cleans up and serves the control socket.
# Usage: command_locator_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
unset DISPLAY WAYLAND_DISPLAY  # headless
built="$ostrel"
state="$work/state/data/app_state"
locator="$HOME/.ostrel/path"

# What an earlier version left: its control file, a launcher with a name it
# could have written, and its socket file.
plant_legacy_files() {
  mkdir -p "$state/bin"
  : >"$state/agent-control"
  printf 'my-tool\n' >"$state/.orvane-launcher-name"
  for ext in exe control cmd ps1; do : >"$state/bin/my-tool.$ext"; done
  : >"$state/control.sock"
}

check_legacy_files_gone() {
  local left
  left=$(cd "$state" && ls -d agent-control .orvane-launcher-name control.sock bin 2>/dev/null)
  [ -z "$left" ] || fail "$1: files of earlier versions are still there: $left"
}

# The socket the endpoint file names: 0600, in the private 0700 folder.
check_control_socket() {
  local endpoint="$work/state/data/orvane/control/endpoint"
  [ -s "$endpoint" ] || { fail "$1: no endpoint file: $(tail -20 "$work/err")"; return; }
  local dir="$XDG_RUNTIME_DIR/ostrel"
  local socket
  socket="$dir/$(sed 's/.*\\//' "$endpoint")"
  [ "$(stat -c %a "$dir")" = 700 ] || fail "$1: socket folder mode $(stat -c %a "$dir")"
  [ -S "$socket" ] || { fail "$1: no socket at $socket"; return; }
  [ "$(stat -c %a "$socket")" = 600 ] || fail "$1: socket mode $(stat -c %a "$socket")"
}

# Starts the host and waits until both the scan and the bootstrap are done
# (the scan runs beside the rest of the start-up). `start_and_settle`
start_and_settle() {
  start_host 'agent-cli: CLI scan finished in' 900
  for _ in $(seq 1 300); do
    grep -q 'host bootstrap complete' "$work/err" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
}

# Production (the built configuration): the locator, the scan, the clean-up, the socket.
plant_legacy_files
export USERPROFILE=
start_and_settle
grep -q 'agent-cli: CLI scan finished in [0-9]*\.[0-9]*ms$' "$work/err" ||
  fail "no scan line: $(grep -i 'agent-cli' "$work/err" || tail -20 "$work/err")"
[ -f "$state/agent-cli-cache.json" ] || fail "the scan wrote no agent-cli-cache.json in $state"
if [ -f "$locator" ]; then
  cmp -s "$locator" <(printf '%s\n' "$built") || fail "the locator holds $(od -c "$locator" | head -3), expected $built"
else
  fail "no locator at $locator: $(grep -i 'locator' "$work/err" || tail -20 "$work/err")"
fi
[ -z "$(find "$HOME/.ostrel" -name '.path.*.tmp')" ] || fail "a temporary locator file was left"
check_legacy_files_gone production
check_control_socket production
grep -q 'not updated\|local agent API unavailable\|legacy product launcher cleanup failed' "$work/err" &&
  fail "a start-up warning: $(grep 'not updated\|unavailable\|cleanup failed' "$work/err")"
stop_host "$work/err"
unset USERPROFILE

# No home at all: the locator's warning, and the socket all the same.
saved_home=$HOME
unset HOME
start_and_settle
export HOME=$saved_home
grep -qF 'ostrel command locator not updated: cannot publish ostrel command locator: user home is unavailable' \
  "$work/err" || fail "no locator warning without a home: $(grep -i 'locator' "$work/err" || tail -20 "$work/err")"
check_control_socket "without a home"
stop_host "$work/err"

# A development host: no locator, the clean-up and the socket as before.
rm -rf "$HOME/.ostrel"
plant_legacy_files
mkdir -p "$work/host"
cp "$built" "$work/host/ostrel"
cp -R "$(dirname "$built")/assets" "$work/host/assets"
sed -i 's/"env": "prod"/"env": "dev"/' "$work/host/assets/app.json"
grep -q '"env": "dev"' "$work/host/assets/app.json" || fail "app.json was not turned into a development one"
ostrel="$work/host/ostrel"
start_and_settle
[ ! -e "$HOME/.ostrel" ] || fail "a development host wrote the locator: $(ls -la "$HOME/.ostrel")"
check_legacy_files_gone development
check_control_socket development
stop_host "$work/err"

[ "$failures" -eq 0 ] || exit 1
echo "command locator checks passed"
