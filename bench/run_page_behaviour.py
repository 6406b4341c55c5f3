#!/usr/bin/env python3
"""A page used as a person uses it, in the host and in a bare browser window, side by side.

    bench/run_page_behaviour.py --ostrel [label=]build-test/app/ostrel [--ostrel label=other/app/ostrel ...]
                                [--rounds 3] [--bare-window app|tabbed|both] [--with-indicator] [--json out.json]

Starts an X server of its own with openbox, a loopback page (a select list, an
element with a title, three fields), then in turn the host showing the page
in a browser tab and the same engine's own window showing it (`chromium
--app`, or with --bare-window tabbed its window with tabs and toolbar, the kind
the host's browser draws its pages in: its find bar slides out from under the
toolbar; with --bare-window both, the two in each round, and the host's ratio
to each). Each step is XTest input, and its time runs from the input to the
first change of the screen where the step shows (the pixels of a rectangle of
the root window, read from the X server): the select list opening, the third
entry chosen, the title's tooltip, the page menu at a right-click and its
close with Escape, the find bar, a typed character, zoom. A step that never
changes the screen within its wait counts as failed. The table gives each
step's median over the rounds for both and their ratio (goal: ≤ 1.5×).
The host opens the page through its command line, which brings up the
"AI assistant" indicator of a control session (a capsule and a pulsing frame
around the window) until the session has been idle a while; the host's steps
wait until it has gone, as a person opening a page never has it, unless
--with-indicator is given.
Several builds of the host (label=path) run in turn in each round after the
bare window, each against that bare window: a change measured before and
after in one run meets the same load on a shared machine.
"""
import argparse
import ctypes
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

PAGE = b"""<!doctype html><title>0 0</title>
<style>body{margin:0;font:16px sans-serif;background:#fff} #s{position:absolute;left:40px;top:40px;width:160px}
#tip{position:absolute;left:300px;top:40px;padding:10px;background:#ddd}
input{position:absolute;left:40px;width:160px} #a{top:200px} #b{top:240px} #c{top:280px}</style>
<select id=s><option>one<option>two<option>three<option>four<option>five</select>
<span id=tip title="A tooltip of the page">hover here</span>
<input id=a value="copy me"><input id=b><input id=c>
<script>addEventListener('mousemove', e => { document.title = e.clientX + ' ' + e.clientY; });</script>"""

WAIT = 20.0


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """The X server's pixels and XTest input, in process."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 2 + \
            [ctypes.c_ulong, ctypes.c_int]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.d = self.x11.XOpenDisplay(display.encode())
        assert self.d, "no display"
        self.root = self.x11.XDefaultRootWindow(self.d)

    def rect(self, x, y, w, h):
        image = self.x11.XGetImage(self.d, self.root, x, y, w, h, 0xFFFFFFFF, 2)
        if not image:
            return b""
        img = image.contents
        data = bytes(ctypes.cast(img.data, ctypes.POINTER(ctypes.c_ubyte * (img.bytes_per_line * h))).contents)
        self.x11.XFree(img.data)
        self.x11.XFree(image)
        return data

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(ctypes.c_void_p(self.d), -1, x, y, 0)
        self.x11.XFlush(ctypes.c_void_p(self.d))

    def button(self, number, press):
        self.xtst.XTestFakeButtonEvent(ctypes.c_void_p(self.d), number, press, 0)
        self.x11.XFlush(ctypes.c_void_p(self.d))

    def click(self, x, y, number=1):
        self.move(x, y)
        self.button(number, True)
        self.button(number, False)

    def key(self, *names):
        codes = [self.x11.XKeysymToKeycode(ctypes.c_void_p(self.d), self.x11.XStringToKeysym(n.encode())) for n in names]
        for c in codes:
            self.xtst.XTestFakeKeyEvent(ctypes.c_void_p(self.d), c, True, 0)
        for c in reversed(codes):
            self.xtst.XTestFakeKeyEvent(ctypes.c_void_p(self.d), c, False, 0)
        self.x11.XFlush(ctypes.c_void_p(self.d))

    def changed_after(self, act, area, wait=WAIT):
        """Seconds from `act` to the first change of the area's pixels; None when none came."""
        before = self.rect(*area)
        start = time.monotonic()
        act()
        while time.monotonic() - start < wait:
            if self.rect(*area) != before:
                return time.monotonic() - start
            time.sleep(0.001)
        return None


def window_title_origin(screen, probe, title_of):
    """The page's viewport origin on the screen: the pointer's place less the client place the page put in its
    title; two places that give the same origin show that the title is the page's latest."""
    def origin_at(x, y):
        screen.move(x, y)
        time.sleep(0.5)
        parts = title_of().split()
        if len(parts) < 2 or not (parts[0].isdigit() and parts[1].isdigit()):
            return None
        return (x - int(parts[0]), y - int(parts[1]))

    for attempt in range(60):
        first = origin_at(probe[0] + attempt % 5, probe[1])
        second = origin_at(probe[0] + 11, probe[1] + 7)
        if first and first == second:
            return first
    return None


def wm_titles():
    out = subprocess.run(["wmctrl", "-l"], capture_output=True, text=True).stdout
    return [line.split(None, 3)[3] if len(line.split(None, 3)) == 4 else "" for line in out.splitlines()]


def title_with_numbers():
    for t in wm_titles():
        parts = t.replace(" - Chromium", "").split()
        if len(parts) >= 2 and parts[0].isdigit() and parts[1].isdigit():
            return " ".join(parts[:2])
    return ""


STEPS = ["select list opens", "third entry chosen", "title's tooltip", "menu at a right-click",
         "menu closes on Escape", "find bar opens", "a typed character", "zoom in"]


def run_steps(screen, origin):
    ox, oy = origin
    p = lambda x, y: (ox + x, oy + y)  # noqa: E731
    t = {}
    sx, sy = p(120, 50)
    list_area = (ox + 40, oy + 70, 160, 60)
    t["select list opens"] = screen.changed_after(lambda: screen.click(sx, sy), list_area)
    time.sleep(0.5)
    # The list's third row: the list opens below the field, rows about 20 px.
    t["third entry chosen"] = screen.changed_after(lambda: screen.click(ox + 80, oy + 62 + 2 * 20 + 10),
                                                   (ox + 40, oy + 40, 140, 20))
    time.sleep(0.5)
    tx, ty = p(330, 55)
    screen.move(tx - 20, ty)
    time.sleep(0.3)
    t["title's tooltip"] = screen.changed_after(lambda: screen.move(tx, ty), (tx - 30, ty + 15, 180, 40))
    screen.move(ox + 600, oy + 500)
    time.sleep(1.0)
    ax, ay = p(120, 210)
    # Below the field: the right-click focuses it, and its own repaint is not the menu.
    menu_area = (ax + 5, ay + 14, 120, 50)
    t["menu at a right-click"] = screen.changed_after(lambda: screen.click(ax, ay, 3), menu_area)
    time.sleep(0.5)
    t["menu closes on Escape"] = screen.changed_after(lambda: screen.key("Escape"), menu_area)
    time.sleep(0.5)
    screen.click(ox + 600, oy + 500)
    time.sleep(0.3)
    t["find bar opens"] = screen.changed_after(lambda: screen.key("Control_L", "f"), (ox + 400, oy, 500, 40))
    time.sleep(0.3)
    screen.key("Escape")
    time.sleep(0.5)
    bx, by = p(120, 250)
    screen.click(bx, by)
    time.sleep(0.5)
    t["a typed character"] = screen.changed_after(lambda: screen.key("w"), (ox + 40, oy + 240, 160, 20))
    time.sleep(0.3)
    t["zoom in"] = screen.changed_after(lambda: screen.key("Control_L", "equal"), (ox + 40, oy + 200, 200, 120))
    time.sleep(0.5)
    screen.key("Control_L", "0")
    time.sleep(0.5)
    return t


def stop(proc):
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def wait_for_indicator_gone(env, limit=60):
    """The page is opened through the command line, whose control session shows the "AI assistant" capsule and
    its pulsing frame until the session has been idle a while; a person opening a page has neither."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        listing = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True).stdout
        if '"AI assistant"' not in listing:
            return
        time.sleep(0.5)


def host_round(ostrel, url, env, screen, with_indicator=False):
    state = tempfile.mkdtemp(prefix="page-behaviour-host-")
    e = dict(env, ORVANE_STATE_ROOT=state)
    host = subprocess.Popen([ostrel], env=e, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            cwd=os.path.dirname(ostrel))
    try:
        for _ in range(300):
            if subprocess.run([ostrel, "--cli", "browser", "open", url], env=e, capture_output=True,
                              timeout=120).returncode == 0:
                break
            time.sleep(0.5)
        time.sleep(2)
        if not with_indicator:
            wait_for_indicator_gone(e)
        origin = window_title_origin(screen, (640, 450), title_with_numbers)
        if not origin:
            return {}
        return run_steps(screen, origin)
    finally:
        stop(host)
        shutil.rmtree(state, ignore_errors=True)


def bare_round(chromium, url, env, screen, window="app"):
    profile = tempfile.mkdtemp(prefix="page-behaviour-bare-")
    # As the host starts its browser: without the sandbox where it cannot have one (run as root).
    sandbox = ["--no-sandbox"] if os.geteuid() == 0 else []
    browser = subprocess.Popen([chromium, *sandbox, f"--user-data-dir={profile}", "--no-first-run",
                                "--no-default-browser-check",
                                "--disable-features=Translate", "--window-position=96,60", "--window-size=1088,680",
                                f"--app={url}" if window == "app" else url], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(3)
        origin = window_title_origin(screen, (640, 450), title_with_numbers)
        if not origin:
            return {}
        return run_steps(screen, origin)
    finally:
        stop(browser)
        shutil.rmtree(profile, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ostrel", required=True, action="append", help="[label=]path; more than once to compare")
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--bare-window", choices=["app", "tabbed", "both"], default="app",
                        help="the bare window: an app window (no toolbar) or the engine's window with its tabs and "
                             "toolbar, the kind the host's browser shows its pages in; both runs the two in each "
                             "round and gives the host's ratio to each")
    parser.add_argument("--with-indicator", action="store_true",
                        help="run the host's steps while the command line's control session still shows its "
                             "indicator (by default they wait until it has gone)")
    parser.add_argument("--json")
    args = parser.parse_args()
    hosts = []
    for given in args.ostrel:
        label, _, path = given.rpartition("=")
        hosts.append((label or "host", os.path.abspath(path)))
    if len({label for label, _ in hosts} - {"bare"}) != len(hosts):
        parser.error("each --ostrel needs a label of its own (label=path)")

    server = HTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/"

    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    number = xvfb.stdout.readline().decode().strip()
    display = f":{number}"
    os.environ["DISPLAY"] = display
    env = dict(os.environ)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    screen = Screen(display)
    kinds = ["app", "tabbed"] if args.bare_window == "both" else [args.bare_window]
    bares = ["bare"] if len(kinds) == 1 else [f"bare {kind}" for kind in kinds]
    results = {name: {s: [] for s in STEPS} for name in bares + [label for label, _ in hosts]}
    try:
        for r in range(args.rounds):
            # The hosts take turns at going first after the bare window.
            turn = hosts[r % len(hosts):] + hosts[:r % len(hosts)]
            bare = lambda kind: lambda chromium, url, env, screen: bare_round(chromium, url, env, screen, kind)  # noqa: E731
            host = lambda ostrel, url, env, screen: host_round(ostrel, url, env, screen, args.with_indicator)  # noqa: E731
            for name, fn, what in [(name, bare(kind), args.chromium) for name, kind in zip(bares, kinds)] + \
                    [(label, host, path) for label, path in turn]:
                got = fn(what, url, env, screen)
                for s in STEPS:
                    results[name][s].append(got.get(s))
                print(f"round {r + 1} {name}: " + ", ".join(
                    f"{s} {'—' if got.get(s) is None else f'{got[s] * 1000:.0f} ms'}" for s in STEPS), flush=True)
    finally:
        stop(wm)
        stop(xvfb)
        server.shutdown()

    def med(values):
        ok = [v for v in values if v is not None]
        return statistics.median(ok) * 1000 if ok else None

    labels = [label for label, _ in hosts]
    single = len(labels) == 1
    # One ratio column for each host against each bare window.
    pairs = [(label, bare) for label in labels for bare in bares]
    ratio_name = lambda label, bare: "ratio" if len(bares) == 1 else f"ratio to {bare.split()[1]}"  # noqa: E731
    print("\n| step | " + " | ".join("bare window" if len(bares) == 1 else f"{b.split()[1]} window" for b in bares) +
          " | " + " | ".join(f"{label} | " + " | ".join(ratio_name(label, b) for b in bares) for label in labels) +
          " | reached (" + "/".join(labels + bares) + ") |")
    print("|---|" + "---|" * len(bares) + ("---|" * (1 + len(bares))) * len(labels) + "---|")
    table = []
    fmt = lambda v: "—" if v is None else f"{v:.0f} ms"  # noqa: E731
    for s in STEPS:
        bare_ms = {b: med(results[b][s]) for b in bares}
        row = {"step": s}
        for b in bares:
            row["bare_ms" if b in ("bare", "bare app") else "bare_tabbed_ms"] = bare_ms[b]
        cells = []
        for label in labels:
            h = med(results[label][s])
            key = "host" if single else label
            row[f"{key}_ms"] = h
            ratios = []
            for b in bares:
                ratio = h / bare_ms[b] if (bare_ms[b] and h) else None
                ratios.append("—" if ratio is None else f"{ratio:.2f}×")
                suffix = "" if b in ("bare", "bare app") else "_tabbed"
                row[("ratio" if single else f"{label}_ratio") + suffix] = ratio
            cells.append(f"{fmt(h)} | " + " | ".join(ratios))
        reached = "/".join(str(sum(v is not None for v in results[n][s])) for n in labels + bares)
        row["reached"] = reached
        print(f"| {s} | " + " | ".join(fmt(bare_ms[b]) for b in bares) + " | " + " | ".join(cells) + f" | {reached} |")
        table.append(row)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(table, f, indent=2)


if __name__ == "__main__":
    sys.exit(main())
