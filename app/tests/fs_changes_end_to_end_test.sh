#!/usr/bin/env bash
# ov.fs changes in the real host: the home mini-app's logic writes, copies,
# renames and removes files in its userdata folder; the folder then holds
# exactly the expected tree with the expected bytes, and no temporary file.
# Then ov.openFile and ov.getImageInfo on files of its cache folder.
# Usage: fs_changes_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
host_with_home_logic "$(dirname "$0")/fixtures/fs-changes/logic.js"
# A stand-in desktop opener that only notes what it was given.
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

start_host 'fs-changes: finished' 900
stop_host "$work/err"
grep -qF 'fs-changes: refused fs.write destination already exists' "$work/err" ||
  fail "the refusal: $(grep 'fs-changes' "$work/err" || tail -20 "$work/err")"
grep -qF 'fs-changes: done drafts:d,final.txt:f,raw.bin:f' "$work/err" ||
  fail "the listing: $(grep 'fs-changes' "$work/err" || tail -20 "$work/err")"

# Installed apps only: the built-in browser app keeps a folder of its own.
folders=$(find "$work" -type d -path '*/orvane/userdata/*' -prune | while read -r d; do
  [ -d "${d%/userdata/*}/ovapps/${d##*/}" ] && echo "$d"; done)
[ "$(printf '%s\n' "$folders" | grep -c .)" -eq 1 ] || fail "one userdata folder expected: $folders"
tree=$(cd "$folders" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
expected='./archive ./archive/ok.txt ./docs ./docs/drafts ./docs/drafts/note.txt ./docs/final.txt ./docs/raw.bin '
[ "$tree" = "$expected" ] || fail "tree: '$tree', expected '$expected'"
[ "$(cat "$folders/docs/drafts/note.txt")" = "second draft" ] || fail "note: $(cat "$folders/docs/drafts/note.txt")"
[ "$(cat "$folders/docs/final.txt")" = "second draft" ] || fail "copy: $(cat "$folders/docs/final.txt")"
[ "$(cat "$folders/docs/raw.bin")" = "hi" ] || fail "typed array: $(od -c "$folders/docs/raw.bin")"
[ "$(cat "$folders/archive/ok.txt")" = "ok" ] || fail "base64: $(cat "$folders/archive/ok.txt")"
# ov.openFile hands the document to the opener and refuses the launcher
# before any opener starts; ov.getImageInfo reads the size from the header.
caches=$(find "$work" -type d -path '*/orvane/usercache/*' -prune | head -1)
[ "$(cat "$work/opened" 2>/dev/null)" = "$caches/open/doc.pdf" ] ||
  fail "opener arguments: '$(cat "$work/opened" 2>/dev/null)', expected '$caches/open/doc.pdf'"
grep -qF 'fs-changes: opened doc.pdf' "$work/err" || fail "open: $(grep 'fs-changes' "$work/err")"
grep -qF "fs-changes: open refused 3000 refusing to open a file of an executable type: $caches/open/app.desktop" \
  "$work/err" || fail "launcher: $(grep 'fs-changes' "$work/err")"
grep -qF 'fs-changes: image 3x2 image/png ov://usercache/pic.png' "$work/err" ||
  fail "image: $(grep 'fs-changes' "$work/err")"
leftovers=$(find "$work" -name '*orvane-tmp*')
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"

[ "$failures" -eq 0 ] || exit 1
echo "fs changes checks passed"
