#!/usr/bin/env bash
# Declared surfaces in the real host: the home mini-app's logic opens the
# declared terminal panel with ov.shell.openDeclared under the key "a" twice
# and under "b" (one instance per key, each "native:terminal:N"), and is
# refused a keyed float; ov.shell.openApp checks the target version of the
# bundled notes app that does not run yet, then installs its shipped copy and
# opens it as an aside; it opens a declared panel of notes (made available,
# docked, answered with its app record once presented),
# moves the live notes app into the main area with ov.shell.openApp, is
# refused an unknown page, and moves notes back into an aside.
# Usage: declared_surfaces_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb

host_with_home_logic "$(dirname "$0")/fixtures/declared-surfaces/logic.js"
# The shipped surfaces and a notes panel that shows the bundled notes app.
cp "$(dirname "$0")/fixtures/declared-surfaces/ui.json" "$work/host/assets/ui.json"

start_host 'declared: done' 900
stop_host "$work/err"
lines="$(grep 'declared:' "$work/err")"
grep -qF 'declared: keyed kind=declared key=a same=true other=true found=true' <<<"$lines" ||
  fail "the keyed opens: ${lines:-$(tail -20 "$work/err")}"
grep -qF 'declared: float refused E_NOT_SUPPORTED unsupported_placement native float surfaces do not support instances' \
  <<<"$lines" || fail "the keyed float: ${lines:-none}"
# The window's asides: exactly two terminal instances, by the id template.
instances="$(grep -oE 'native:terminal:[0-9]+' "$work/err" | sort -u)"
[ "$(wc -l <<<"$instances")" -eq 2 ] || fail "expected two terminal instances, got: ${instances:-none}"

grep -qF 'declared: notes version refused E_INVALID_ARG targetVersion must be semantic version: one' <<<"$lines" ||
  fail "the bad target version: ${lines:-none}"
grep -qF 'declared: notes opened kind=app realized=aside' <<<"$lines" || fail "the first open of notes: ${lines:-none}"
grep -qF 'declared: notes panel kind=app realized=aside visible=true same=true' <<<"$lines" ||
  fail "the declared notes panel: ${lines:-none}"
grep -qF 'declared: notes main kind=app realized=main same=true' <<<"$lines" ||
  fail "the move of notes into main: ${lines:-none}"
grep -qF 'declared: notes page refused E_NOT_FOUND not_declared page name: nope' <<<"$lines" ||
  fail "the unknown page: ${lines:-none}"
grep -qF 'declared: notes aside kind=app realized=aside' <<<"$lines" ||
  fail "the move of notes back into an aside: ${lines:-none}"
# The notes app's page, shown as a side panel, is drawn through the panel entries.
grep -E 'panel [^ ]+ shows app\.ostrel\.notes:' "$work/err" >"$work/panels" ||
  fail "no notes panel shown: $(grep -E 'WebView|panel' "$work/err" | tail -5)"

[ "$failures" -eq 0 ] || exit 1
echo "$lines"
cat "$work/panels"
echo "declared surface checks passed:" $instances
