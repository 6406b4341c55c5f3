#!/usr/bin/env bash
# Declared surfaces in the real host: the home mini-app's logic opens the
# declared terminal panel with ov.shell.openDeclared under the key "a" twice
# and under "b" (one instance per key, each "native:terminal:N"), and is
# refused a keyed float; ov.shell.openApp asked to move the live home app
# into an aside is refused, as this host has no mover.
# Usage: declared_surfaces_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb

host_with_home_logic "$(dirname "$0")/fixtures/declared-surfaces/logic.js"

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

grep -qF 'declared: app refused E_NOT_SUPPORTED unsupported_placement this host cannot move a live ovapp between main and aside' \
  <<<"$lines" || fail "the openApp move: ${lines:-none}"

[ "$failures" -eq 0 ] || exit 1
echo "declared surface checks passed:" $instances
