#!/usr/bin/env bash
# Picking media in the real host through a scripted desktop portal (a small
# dbus-python service on a private session bus): a cancelled dialog is a
# status, twelve picked files with count 9 give nine entries, a file outside
# the app's storage is granted in place under a new ov://temp URI at every
# pick, a picked PNG drawn by this script is compressed into a baseline JPEG
# of the asked width in the app's temp folder, and the photo album and the
# camera give their Linux refusals.
# Usage: media_picking_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
fixture="$(dirname "$0")/fixtures/media-picking"
host_with_home_logic "$fixture/logic.js"
start_xvfb

# The pictures: a 400 × 300 RGB gradient written as PNG, and copies of it.
pictures="$work/Pictures"
mkdir -p "$pictures"
/usr/bin/python3 - "$pictures/photo.png" <<'PY'
import struct, sys, zlib
w, h = 400, 300
rows = b''.join(b'\x00' + b''.join(bytes((x * 255 // w, y * 255 // h, 128)) for x in range(w)) for y in range(h))
chunk = lambda kind, data: struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + \
      chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
PY
for i in $(seq 0 11); do cp "$pictures/photo.png" "$pictures/pic$i.png"; done
cp "$pictures/photo.png" "$pictures/clip.MP4"
twelve=$(for i in $(seq 0 11); do printf '%s|' "$pictures/pic$i.png"; done)
{
  echo cancel
  echo "${twelve%|}"
  echo "$pictures/clip.MP4|$pictures/clip.MP4"
  echo "$pictures/photo.png"
} >"$work/answers"

# The session bus and the portal, both ended with the script.
coproc BUS { exec dbus-daemon --session --nofork --print-address=1 2>/dev/null; }
bus_pid=$BUS_PID
read -r -t 30 address <&"${BUS[0]}" || { echo "FAIL: dbus-daemon did not start" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS="$address"
/usr/bin/python3 "$(dirname "$0")/fixtures/fake_desktop.py" "$work/answers" "$work/portal.log" 2>"$work/portal.err" &
portal_pid=$!
trap 'kill -9 "${pid:-}" 2>/dev/null; kill "$portal_pid" "$bus_pid" "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
owned() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner org.freedesktop.portal.Desktop 2>/dev/null | grep -q true; }
for _ in $(seq 1 600); do owned && break; sleep 0.1; done
owned || { echo "FAIL: the fake portal did not start: $(cat "$work/portal.err")" >&2; exit 1; }

start_host 'media-picking: done' 1200
line() { grep -F "media-picking: $1" "$work/err" | head -1; }
expect() { [ -n "$(line "$1")" ] || fail "no line 'media-picking: $1': $(grep 'media-picking' "$work/err" || tail -20 "$work/err")"; }
expect 'cancel ok {"status":"canceled"}'
many=$(line 'many ok')
[ "$(grep -o '"uri":"ov://temp/[0-9a-f-]\{36\}","fileType":"image","isOriginal":true' <<<"$many" | wc -l)" -eq 9 ] ||
  fail "twelve picks with count 9 did not give nine granted entries: $many"
twice=$(line 'twice ok')
uris=$(grep -o 'ov://temp/[0-9a-f-]\{36\}' <<<"$twice" | sort -u | wc -l)
grep -qF '"fileType":"video"' <<<"$twice" && [ "$uris" -eq 2 ] ||
  fail "the same file picked twice did not give two video grants: $twice"
expect 'compress ok {"uri":"ov://temp/'
expect 'album err 6000 save_image_to_photos_album is not supported on Linux yet'
expect 'camera err 6000 pick_media camera capture is not supported on Linux yet'
expect 'token err 1002 pickMedia invalid mediaType token " video"'

# The dialogs the portal was asked for, in order.
dialogs=$(cat "$work/portal.log")
expected_dialogs="dialog Choose Media multiple=True filters=Media,Images,Videos
dialog Choose Media multiple=True filters=Media,Images,Videos
dialog Choose Media multiple=True filters=Media,Images,Videos
dialog Choose Images multiple=False filters=Images"
[ "$dialogs" = "$expected_dialogs" ] || fail "the portal was asked for: $dialogs"

# One JPEG in the app's temp folder: baseline, 100 × 75, three components
# sampled 1×1; the picked file itself is unchanged and nothing was copied.
jpegs=$(find "$work" -path '*/image-compress/ov_*.jpg' -type f)
if [ "$(printf '%s\n' "$jpegs" | grep -c .)" -ne 1 ]; then
  fail "expected one compressed image, found: '$jpegs'"
else
  shape=$(/usr/bin/python3 - "$jpegs" <<'PY'
import sys
b = open(sys.argv[1], 'rb').read()
i = 2
while i < len(b) and b[i] == 0xFF:
    marker, length = b[i + 1], b[i + 2] << 8 | b[i + 3]
    if marker in (0xC0, 0xC1, 0xC2):
        n = b[i + 9]
        print('sof=%02X %dx%d %s' % (marker, b[i + 7] << 8 | b[i + 8], b[i + 5] << 8 | b[i + 6],
                                      ','.join('%02X' % b[i + 11 + 3 * c] for c in range(n))))
        break
    i += 2 + length
PY
)
  [ "$shape" = "sof=C0 100x75 11,11,11" ] || fail "the compressed image is $shape"
fi
cmp -s "$pictures/photo.png" "$pictures/pic0.png" || fail "a picked file was changed"
[ -z "$(find "$work" -path '*/media-image/*' -o -path '*/media-video/*' 2>/dev/null | head -1)" ] ||
  fail "a picked local file was copied"
grep -F 'media-picking:' "$work/err" | cut -c1-240
stop_host "$work/err"

[ "$failures" -eq 0 ] || exit 1
echo "media picking checks passed"
