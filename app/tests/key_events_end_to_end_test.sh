#!/usr/bin/env bash
# Keys reach mini-app logic in the real host on a display of its own: after a
# pointer click (XTest) on Home's page, key presses through XTest reach the
# home app's logic as "KeyDown" and "KeyUp" with the key, its code and the
# modifiers held; once the logic unsubscribes its presses, a later key reaches
# only its release listener.
# Usage: key_events_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
host_with_home_logic "$(dirname "$0")/fixtures/key-events/logic.js"
page_probe "$work/host/assets/app.ostrel.home/pages/index/index.html" "
  document.addEventListener('click', function () { window.__orvaneBridge.log('info', 'key-page: clicked'); }, true);
  window.__orvaneBridge.log('info', 'key-page: ready');"

# Presses and releases keys through XTest, a keysym name each, "+" joining a
# held modifier: `xtest_keys Shift_L+b a`
xtest_keys() {
  python3 - "$@" <<'PY'
import ctypes, sys
x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
display = x11.XOpenDisplay(None)
assert display
for chord in sys.argv[1:]:
    codes = [x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode())) for name in chord.split("+")]
    assert all(codes), chord
    for code in codes:
        xtst.XTestFakeKeyEvent(ctypes.c_void_p(display), code, True, 0)
    for code in reversed(codes):
        xtst.XTestFakeKeyEvent(ctypes.c_void_p(display), code, False, 0)
    x11.XSync(ctypes.c_void_p(display), False)
x11.XCloseDisplay(ctypes.c_void_p(display))
PY
}

start_host 'key-page: ready' 1200
grep -qF 'keys: listening' "$work/err" || wait_for_log 'keys: listening' 300 ||
  fail "the logic did not listen: $(grep 'keys' "$work/err" | tail -5)"
# The page's web view takes the focus from a click on it, as a user's would.
for _ in $(seq 1 20); do
  xtest_click_at 700 500
  wait_for_log 'key-page: clicked' 20 && break
done
grep -qF 'key-page: clicked' "$work/err" || fail "no click reached Home's page: $(tail -20 "$work/err")"

xtest_keys a Shift_L+b
wait_for_log 'keys: up 66 "B" shift' 300 || fail "the logic did not hear b: $(grep 'keys:' "$work/err" | tail -8)"
xtest_keys Escape
wait_for_log 'keys: presses off' 300 || fail "the logic did not hear Escape: $(grep 'keys:' "$work/err" | tail -8)"
xtest_keys z
wait_for_log 'keys: up 90 "z"' 300 || fail "the logic's release listener did not hear z: $(grep 'keys:' "$work/err" | tail -8)"
stop_host "$work/err"

heard=$(sed -n 's/.*\] keys: \(down\|up\) /\1 /p' "$work/err")
expected='down 65 "a"
up 65 "a"
down 16 "Shift" shift
down 66 "B" shift
up 66 "B" shift
up 16 "Shift"
down 27 "Escape"
up 27 "Escape"
up 90 "z"'
[ "$heard" = "$expected" ] || fail "the logic heard:
$heard
expected:
$expected"

[ "$failures" -eq 0 ] || exit 1
echo "key event checks passed"
