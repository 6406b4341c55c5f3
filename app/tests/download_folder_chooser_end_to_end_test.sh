#!/usr/bin/env bash
# The download folder's "Change…" in the browser's settings page on a desktop
# without the file chooser portal (no session bus), in the real host on a
# display of its own: the stand-in chooser (zenity, here a script first on
# PATH) is asked for a folder, opened in the current download folder, and the
# folder it answers becomes the download folder, which the page then shows; a
# cancel there changes nothing, and a chooser that fails is named in the
# page's error.
# Usage: download_folder_chooser_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$work/bin" "$work/chosen"
# Answers what "$work/answer" holds, with the exit code in "$work/code".
cat >"$work/bin/zenity" <<SH
#!/bin/sh
for a in "\$@"; do printf '[%s]' "\$a"; done >"$work/zenity.args"
cat "$work/answer"
[ -s "$work/error" ] && cat "$work/error" >&2
exit \$(cat "$work/code")
SH
chmod 755 "$work/bin/zenity"
export PATH="$work/bin:$PATH"
settings="$ORVANE_STATE_ROOT/data/app_state/settings.json"

start_host 'host window opened' 900
timeout 120 "$ostrel" --cli browser open orvane://settings >"$work/open" 2>&1 || grep -qF 'waiting for browser tab settings' "$work/open" ||
  fail "browser open orvane://settings: $(cat "$work/open")"
shown() { timeout 60 "$ostrel" --cli browser eval --tab settings --js "document.getElementById('$1').textContent" 2>/dev/null; }
# The page fills its fields as its answers come: wait for the folder itself.
first_folder() { local d; d=$(shown dir); [ "$d" = "\"$downloads\"" ] || [ "$d" = "$downloads" ]; }
for _ in $(seq 1 300); do first_folder && break; sleep 0.2; done
first_folder || fail "the page's first folder: $(shown dir)"

# Change… with a chosen folder.
printf '%s\n' "$work/chosen" >"$work/answer"; echo 0 >"$work/code"
timeout 60 "$ostrel" --cli browser click --tab settings --css '#choose' >/dev/null 2>&1 || fail "the click on Change…"
for _ in $(seq 1 300); do grep -qF "\"$work/chosen\"" "$settings" 2>/dev/null && break; sleep 0.1; done
grep -qF "\"downloadDir\": \"$work/chosen\"" "$settings" 2>/dev/null || fail "the chosen folder was not kept: $(cat "$settings" 2>&1)"
grep -qF "[--file-selection][--separator=" "$work/zenity.args" && grep -qF "[--directory][--title=Choose Download Folder][--filename=$downloads/]" "$work/zenity.args" ||
  fail "the chooser was asked: $(cat "$work/zenity.args" 2>&1)"
for _ in $(seq 1 100); do shown dir | grep -qF "$work/chosen" && break; sleep 0.1; done
shown dir | grep -qF "$work/chosen" || fail "the page shows $(shown dir)"

# A cancel keeps it; a failing chooser says why on the page.
: >"$work/answer"; echo 1 >"$work/code"
timeout 60 "$ostrel" --cli browser click --tab settings --css '#choose' >/dev/null 2>&1 || fail "the second click"
for _ in $(seq 1 100); do grep -qF "[--filename=$work/chosen/]" "$work/zenity.args" && break; sleep 0.1; done
grep -qF "[--filename=$work/chosen/]" "$work/zenity.args" || fail "the chooser did not open in the chosen folder: $(cat "$work/zenity.args")"
echo "cannot do it" >"$work/error"; echo 5 >"$work/code"
timeout 60 "$ostrel" --cli browser click --tab settings --css '#choose' >/dev/null 2>&1 || fail "the third click"
page_error() { timeout 60 "$ostrel" --cli browser text --tab settings 2>/dev/null; }
for _ in $(seq 1 100); do page_error | grep -qF 'the file chooser (zenity) failed: cannot do it' && break; sleep 0.2; done
page_error | grep -qF 'the file chooser (zenity) failed: cannot do it' || fail "the page does not name the failure: $(page_error | head -5)"
grep -qF "\"downloadDir\": \"$work/chosen\"" "$settings" || fail "a cancel or failure changed the folder: $(cat "$settings")"
stop_host "$work/err"

echo "$failures failed"
[ "$failures" -eq 0 ]
