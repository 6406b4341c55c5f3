#!/usr/bin/env bash
# Video pictures, video facts and the Control app's screenshot in the real
# host: two clips made here by ffmpeg (VP8 in WebM without sound, MPEG-4 with
# AAC in MP4) are put into the home app's userdata folder; its logic takes a
# default thumbnail (a JPEG in temp/video-thumbnail under a new ov://temp
# URI), a 100-wide one, a PNG by its ".PNG" name and the last frame for a time
# past the end, reads both clips' information, is refused an output equal to
# its source, and captures the host's window as PNGs in temp/app-screenshot.
# Usage: video_files_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 77; }
source "$(dirname "$0")/isolated_env.sh" "$1"
fixture="$(dirname "$0")/fixtures/video-files"
host_with_home_logic "$fixture/logic.js"
start_xvfb

# First start: the logic leaves its marker, which shows where its userdata is.
start_host 'video-files: setup' 1200
grep -q 'video-files: setup' "$work/err" || { fail "the first start did not reach its setup: $(tail -20 "$work/err")"; exit 1; }
stop_host "$work/err"
marker=$(find "$work" -name marker.txt -path '*userdata*' | head -1)
[ -n "$marker" ] || { fail "no marker file in a userdata folder"; exit 1; }
data=$(dirname "$marker")
ffmpeg -nostdin -v error -y -f lavfi -i "color=c=red:s=320x240:r=10:d=1,drawbox=x=0:y=0:w=iw:h=ih:color=blue:t=fill:enable='gte(t,0.5)'" \
  -c:v libvpx -b:v 300k "$data/clip.webm" || { fail "ffmpeg could not make the WebM clip"; exit 1; }
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=1 -f lavfi -i sine=duration=1 \
  -c:v mpeg4 -c:a aac -shortest "$data/clip.mp4" || { fail "ffmpeg could not make the MP4 clip"; exit 1; }
cp "$data/clip.webm" "$work/clip.webm.orig"

start_host 'video-files: done' 1200
line() { grep -F "video-files: $1" "$work/err" | head -1; }
expect() { [ -n "$(line "$1")" ] || fail "no line 'video-files: $1': $(grep 'video-files' "$work/err" || tail -20 "$work/err")"; }
has() { grep -F 'video-files: ' "$work/err" | grep -qF "$1" || fail "no log line holds '$1': $(grep 'video-files' "$work/err")"; }
expect 'info-webm ok {"width":320,"height":240,"durationMs":1000,"size":'
has '"fps":10,"type":"video/webm","videoCodec":"video/x-vnd.on2.vp8","hasAudio":false,"path":"ov://userdata/clip.webm"}'
has '"type":"video/mp4","videoCodec":"video/mp4v-es","hasAudio":true,"audioCodec":"audio/mp4a-latm","path":"ov://userdata/clip.mp4"}'
grep -qE 'video-files: thumb-default ok \{"uri":"ov://temp/[0-9a-f-]{36}","width":320,"height":240,"type":"image/jpeg"\}' "$work/err" ||
  fail "the default thumbnail: $(line thumb-default)"
grep -qE 'video-files: thumb-small ok \{"uri":"ov://temp/[0-9a-f-]{36}","width":100,"height":75,"type":"image/jpeg"\}' "$work/err" ||
  fail "the 100-wide thumbnail: $(line thumb-small)"
expect 'thumb-png ok {"uri":"ov://userdata/still.PNG","width":160,"height":120,"type":"image/png"}'
expect 'thumb-late ok {"uri":"ov://userdata/last.png","width":320,"height":240,"type":"image/png"}'
expect 'thumb-same err 1002 extractVideoThumbnail outputPath must be different from source path'
grep -qE 'video-files: shot ok \{"uri":"ov://temp/[0-9a-f-]{36}","width":[1-9][0-9]*,"height":[1-9][0-9]*\}' "$work/err" ||
  fail "the screenshot: $(line shot)"
expect 'shot-again ok {"uri":"ov://temp/'

# The files: two JPEGs named vx_<ms>_<n>.jpg, a real PNG, the last frame blue,
# two screenshots whose header size is the reported one; the source unchanged.
thumbs=$(find "$work" -path '*/video-thumbnail/*' -type f)
[ "$(printf '%s\n' "$thumbs" | grep -cE '/vx_[0-9]{13}_[0-9]+\.jpg$')" -eq 2 ] || fail "the default thumbnails: '$thumbs'"
[ "$(head -c 4 "$data/still.PNG" | od -An -c | tr -d ' ')" = '211PNG' ] || fail "still.PNG is no PNG"
cmp -s "$data/clip.webm" "$work/clip.webm.orig" || fail "the source clip was changed"
/usr/bin/python3 - "$data/last.png" "$(line 'shot ok')" $(find "$work" -path '*/app-screenshot/ov_*.png' -type f) <<'PY' || fail "the written pictures"
import json, struct, sys, zlib
def png(path):
    b = open(path, 'rb').read()
    assert b[:8] == b'\x89PNG\r\n\x1a\n', path
    w, h, depth, kind = struct.unpack('>IIBB', b[16:26])
    i, data = 8, b''
    while i < len(b):
        n, = struct.unpack('>I', b[i:i + 4])
        if b[i + 4:i + 8] == b'IDAT':
            data += b[i + 8:i + 8 + n]
        i += 12 + n
    return w, h, kind, zlib.decompress(data)
def centre(path):
    w, h, kind, raw = png(path)
    bpp = 4 if kind == 6 else 3
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b, c = prev[x], (prev[x - bpp] if x >= bpp else 0)
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    p = rows[h // 2][(w // 2) * bpp:(w // 2) * bpp + 3]
    return tuple(p)
r, g, b = centre(sys.argv[1])
assert b > 200 and r < 60, ('the last frame is not the blue one', r, g, b)
shot = json.loads(sys.argv[2].split(' shot ok ', 1)[1])
shots = sys.argv[3:]
assert len(shots) == 2, shots
sizes = {png(p)[:2] for p in shots}
assert (shot['width'], shot['height']) in sizes, (shot, sizes)
PY
grep -F 'video-files:' "$work/err" | cut -c1-240
stop_host "$work/err"

[ "$failures" -eq 0 ] || exit 1
echo "video file checks passed"
