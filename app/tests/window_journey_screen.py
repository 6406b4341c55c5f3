# What the window journey reads off the X display, as a user's screenshot
# tool and a window list would: the screen as PNG, pixels, the first frames
# after a click, and the top-level windows a window manager would manage.
#   shot <png>                        the whole screen
#   pixel <x> <y>                     "r g b" of a screen pixel
#   frames <dir> <seconds> <x> <y> [<x> <y> ...]
#                                     samples the screen until a point changes and
#                                     for <seconds> after (at most two minutes in
#                                     all, on a loaded machine the change may come
#                                     late): a line "<n> <r g b at each point>" for
#                                     each frame, and the first frames where a point
#                                     changed as <dir>/frame-NN.png
#   windows                           the mapped top-level windows that are not
#                                     override-redirect, as "id left top width height name"
import ctypes, struct, subprocess, sys, time, zlib, os, re

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XGetImage.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 2 + [ctypes.c_ulong, ctypes.c_int]
x11.XDestroyImage = None
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def display():
    d = x11.XOpenDisplay(None)
    assert d, "no display"
    return d


def grab(d):
    """The screen as (width, height, rgb bytes)."""
    w, h = x11.XDisplayWidth(d, 0), x11.XDisplayHeight(d, 0)
    p = x11.XGetImage(d, x11.XDefaultRootWindow(d), 0, 0, w, h, 0xFFFFFFFF, 2)
    assert p, "no screen image"
    img = ctypes.cast(p, ctypes.POINTER(XImage)).contents
    raw = ctypes.string_at(img.data, img.bytes_per_line * h)
    rgb = bytearray(w * h * 3)
    if img.bytes_per_line == w * 4:
        rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]
    x11.XFree(ctypes.c_void_p(ctypes.addressof(img.data.contents)))
    x11.XFree(ctypes.c_void_p(p))
    return w, h, rgb


def at(shot, x, y):
    w, _, rgb = shot
    i = (y * w + x) * 3
    return tuple(rgb[i:i + 3])


def write_png(path, shot):
    w, h, rgb = shot
    rows = b"".join(b"\0" + bytes(rgb[y * w * 3:(y + 1) * w * 3]) for y in range(h))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 3)) + chunk(b"IEND", b""))


def windows():
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    for m in re.finditer(r"^\s+(0x[0-9a-f]+) (\"[^\"]*\"|\(has no name\))", tree, re.M):
        info = subprocess.run(["xwininfo", "-all", "-id", m.group(1)], capture_output=True, text=True).stdout
        if "IsViewable" not in info or "Override Redirect State: yes" in info:
            continue
        g = re.search(r"-geometry (\d+)x(\d+)[+-](-?\d+)[+-](-?\d+)", info)
        x = re.search(r"Absolute upper-left X:\s+(-?\d+)", info)
        y = re.search(r"Absolute upper-left Y:\s+(-?\d+)", info)
        width = re.search(r"Width: (\d+)", info)
        height = re.search(r"Height: (\d+)", info)
        name = m.group(2).strip('"') if m.group(2).startswith('"') else ""
        # Under a window manager the client sits in a frame of the manager's: its own name is on the client.
        if not name:
            for c in re.finditer(r"^\s+(0x[0-9a-f]+) \"([^\"]*)\"", subprocess.run(
                    ["xwininfo", "-children", "-id", m.group(1)], capture_output=True, text=True).stdout, re.M):
                name = c.group(2)
                break
        if g and x and y and width and height:
            print(m.group(1), x.group(1), y.group(1), width.group(1), height.group(1), name)


def main():
    command = sys.argv[1]
    if command == "shot":
        d = display()
        write_png(sys.argv[2], grab(d))
    elif command == "pixel":
        d = display()
        print(*at(grab(d), int(sys.argv[2]), int(sys.argv[3])))
    elif command == "frames":
        out, seconds = sys.argv[2], float(sys.argv[3])
        points = list(zip(map(int, sys.argv[4::2]), map(int, sys.argv[5::2])))
        os.makedirs(out, exist_ok=True)
        d = display()
        start, n, last, kept, changed_at = time.monotonic(), 0, None, 0, None
        while True:
            clock = time.monotonic()
            if clock - start >= 120 or (changed_at is not None and clock - changed_at >= seconds):
                break
            shot = grab(d)
            now = [at(shot, x, y) for x, y in points]
            print(n, *[c for p in now for c in p], flush=True)
            if last is not None and now != last:
                if changed_at is None:
                    changed_at = time.monotonic()
                if kept < 8:
                    write_png(f"{out}/frame-{n:03d}.png", shot)
                    kept += 1
            last = now
            n += 1
    elif command == "windows":
        windows()


main()
