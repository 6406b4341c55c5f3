#!/usr/bin/env python3
"""Closed pages and tabs give their memory back: the host beside a bare browser, in one run.

    bench/run_page_lifetime.py --ostrel build-test/app/ostrel [--display :171] [--pages 100] [--tabs 100]
                               [--json out.json]

Starts an X server of its own (1920x1080x24) and a loopback site, then in turn:

- the host, whose home mini-app is replaced by one of `--pages` different
  pages besides its first: its logic opens each with navigateTo and goes back
  from it once it is ready, ten at a time, and waits for a press on its first
  page before the next ten; then `--tabs` browser tabs of different loopback
  pages, each opened and closed from the command line;
- the same engine's own window (/usr/bin/chromium on the same display, over
  its DevTools pipe), opening and closing the same pages as tabs, then the
  same web pages as tabs.

Before the first cycle (idle, the shell or the blank window shown) and after
each tenth, once the closed pages' disposal is logged and the process count has
settled: the process tree's PSS (smaps_rollup), its process count and the
number of top-level windows on the display (the host's own list of its windows
too); and once the kept tabs are all closed and the tabs' browser has had its
idle wait, the idle figures again. A run is flat when the PSS moves by at most
20 MiB over the last 50 of each series. Nothing here is a pass or a fail; the
table is the result.
"""
import argparse
import ctypes
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_page_behaviour import stop  # noqa: E402

FLAT_MIB = 20
GIVE_UP = 120.0  # a wait that ends a failed run; nothing is timed against it


def page_html(n, colour, script=""):
    rows = "".join(f"<li>Row {i} of page {n}</li>" for i in range(40 + n % 20))
    return (f"<!doctype html><html lang=en><head><meta charset=utf-8><title>Page {n}</title>"
            f"<style>body{{margin:0;min-height:100vh;background:{colour};font:15px sans-serif}}"
            f"li{{padding:3px}}</style></head><body><h1>Page {n}</h1><ul>{rows}</ul>{script}</body></html>")


def colour(n):
    return f"#{(n * 37) % 200 + 40:02x}{(n * 91) % 200 + 40:02x}{(n * 53) % 200 + 40:02x}"


class Site(BaseHTTPRequestHandler):
    def do_GET(self):
        m = re.fullmatch(r"/(page|tab)/(\d+)", self.path)
        if not m:
            self.send_error(404)
            return
        body = page_html(int(m.group(2)), colour(int(m.group(2)) + (500 if m.group(1) == "tab" else 0))).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


# ---- what is measured -------------------------------------------------------

def children_map():
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                text = f.read()
        except OSError:
            continue
        parent = int(text[text.rfind(")") + 2:].split()[1])
        kids.setdefault(parent, []).append(int(name))
    return kids


def tree(pid):
    kids = children_map()
    out, todo = [pid], [pid]
    while todo:
        for child in kids.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def top_level_windows(display):
    out = subprocess.run(["xwininfo", "-root", "-children", "-display", display], capture_output=True, text=True).stdout
    m = re.search(r"(\d+) child", out)
    return int(m.group(1)) if m else 0


def settle(pid):
    """Waits until the tree's process count has held for a second (a closed renderer takes a moment)."""
    last, since, end = None, time.monotonic(), time.monotonic() + 30
    while time.monotonic() < end:
        n = len(tree(pid))
        if n != last:
            last, since = n, time.monotonic()
        elif time.monotonic() - since >= 1.0:
            return
        time.sleep(0.1)


def sample(pid, display, after, host_windows=None):
    pids = tree(pid)
    row = {"after": after, "pss_mib": round(sum(pss_kib(p) for p in pids) / 1024, 1), "processes": len(pids),
           "x_windows": top_level_windows(display)}
    xservers = [p for p in pids if comm(p) in ("Xvfb", "Xorg")]
    if xservers:
        row["x_server_pss_mib"] = round(sum(pss_kib(p) for p in xservers) / 1024, 1)
    if host_windows is not None:
        row["host_windows"] = host_windows
    print(f"  {after:>3}: {row}", flush=True)
    by_name = {}
    for p in pids:
        by_name[comm(p)] = by_name.get(comm(p), 0) + pss_kib(p)
    row["pss_mib_by_name"] = {name: round(kib / 1024, 1) for name, kib in by_name.items()}
    return row


# ---- the host -----------------------------------------------------------------

LOGIC = r"""
// Opens each page in turn and goes back from it once it is ready, ten at a
// time; a press on the first page starts the next ten.
__registerApp({}, '[]');
const total = PAGES;
const log = (text) => console.log(`page-lifetime: ${text}`);
let next = 1;
let batchEnd = 0;
const open = () => {
  ov.navigateTo({ page: `p${next}` }).catch((e) => log(`navigateTo failed ${e && e.code} ${e && e.message}`));
};
__registerPage('pages/index/index', {
  onReady() { log('tenth 0'); },
  onShow() {
    if (next === 1 || next > batchEnd) return;
    open();
  },
  pressed() {
    if (next > batchEnd && next <= total) {
      batchEnd = Math.min(total, next + 9);
      open();
    }
    return true;
  },
}, JSON.stringify({ handlers: ['onReady', 'onShow', 'pressed'] }));
for (let n = 1; n <= total; ++n)
  __registerPage(`pages/p${n}/index`, {
    onReady() {
      next = n + 1;
      ov.navigateBack().catch((e) => log(`navigateBack failed ${e && e.code} ${e && e.message}`));
      if (n === batchEnd) log(`tenth ${n / 10}`);
    },
  }, JSON.stringify({ handlers: ['onReady'] }));
"""

PRESS = """<script>
(function () {
  var cfg = window.__OV_BRIDGE_CFG || {};
  function send(m) { window.chrome.webview.postMessage(JSON.stringify(m)); }
  var next = 1;
  document.addEventListener('mousedown', function () {
    send({ v: 2, kind: 'req', id: 'p' + next++, method: 'pressed', cap: 'page', params: {} });
  });
  send({ v: 2, kind: 'hello', nonce: cfg.nonce || 'page', role: 'view', protocolsSupported: [2] });
})();
</script>"""

PAGE_SCRIPT = """<script>
(function () {
  var cfg = window.__OV_BRIDGE_CFG || {};
  window.chrome.webview.postMessage(JSON.stringify({ v: 2, kind: 'hello', nonce: cfg.nonce || 'page', role: 'view',
                                                     protocolsSupported: [2] }));
})();
</script>"""


def write_home_app(app, pages):
    shutil.rmtree(app / "pages", ignore_errors=True)
    manifest = {"appId": "app.ostrel.home", "appName": "Home", "version": "0.1.0", "logic": "logic.js",
                "pages": [{"name": "index", "path": "pages/index/index"}] +
                         [{"name": f"p{n}", "path": f"pages/p{n}/index"} for n in range(1, pages + 1)]}
    (app / "ovapp.json").write_text(json.dumps(manifest, indent=2))
    (app / "logic.js").write_text(LOGIC.replace("PAGES", str(pages)))
    for n in range(0, pages + 1):
        folder = app / "pages" / ("index" if n == 0 else f"p{n}")
        folder.mkdir(parents=True)
        (folder / "index.html").write_text(page_html(n, colour(n), PRESS if n == 0 else PAGE_SCRIPT))
        (folder / "index.json").write_text("{}\n")


class Log:
    def __init__(self, stream):
        self.text, self.cond = "", threading.Condition()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in iter(stream.readline, b""):
            with self.cond:
                self.text += line.decode(errors="replace")
                self.cond.notify_all()

    def count(self, text):
        with self.cond:
            return self.text.count(text)

    def wait(self, text, times=1, wait=GIVE_UP):
        with self.cond:
            return self.cond.wait_for(lambda: self.text.count(text) >= times, wait)


def click(display, x, y):
    x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    d = ctypes.c_void_p(x11.XOpenDisplay(display.encode()))
    xtst.XTestFakeMotionEvent(d, -1, x, y, 0)
    xtst.XTestFakeButtonEvent(d, 1, True, 0)
    xtst.XTestFakeButtonEvent(d, 1, False, 0)
    x11.XSync(d, False)
    x11.XCloseDisplay(d)


def page_point(display):
    """Near the bottom-right corner of the largest viewable "Ostrel" window: the page, past the shell's bars."""
    out = subprocess.run(["xwininfo", "-root", "-tree", "-display", display], capture_output=True, text=True).stdout
    found = []
    for m in re.finditer(r"(0x[0-9a-f]+) \"Ostrel\".*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", out):
        info = subprocess.run(["xwininfo", "-id", m.group(1), "-display", display], capture_output=True, text=True)
        if "IsViewable" in info.stdout:
            found.append(tuple(map(int, m.groups()[1:])))
    if not found:
        return None
    w, h, x, y = max(found, key=lambda f: f[0] * f[1])
    return x + w - 60, y + h - 60


def start_host(args, env, work, pages):
    """The built host copied into `work` with `pages` pages in its home mini-app, started: (process, log, ostrel, env)."""
    host_dir = work / "host"
    host_dir.mkdir()
    built = os.path.dirname(os.path.abspath(args.ostrel))
    for name in ("ostrel", "ostrel-host"):
        if os.path.exists(os.path.join(built, name)):
            shutil.copy2(os.path.join(built, name), host_dir / name)
    shutil.copytree(os.path.join(built, "assets"), host_dir / "assets")
    write_home_app(host_dir / "assets" / "app.ostrel.home", pages)
    ostrel = str(host_dir / "ostrel")
    e = dict(env, ORVANE_DEV_WS_URL="ws://127.0.0.1:9")
    proc = subprocess.Popen([ostrel], env=e, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=host_dir)
    return proc, Log(proc.stderr), ostrel, e


def shell_up(proc, log):
    """Waits for the home page and for the shell's first paint and the browser's start-up to settle."""
    if not log.wait("page-lifetime: tenth 0"):
        print("the home page did not come up", file=sys.stderr)
        return False
    time.sleep(5)
    settle(proc.pid)
    return True


def run_tenth(display, proc, log, tenth):
    """Presses the home page until its mini-app has opened and left the `tenth` ten pages; False when it failed."""
    point = None
    while not log.count(f"page-lifetime: tenth {tenth}"):
        point = page_point(display) or point
        if point:
            click(display, *point)
        if log.wait(f"page-lifetime: tenth {tenth}", 1, 5):
            break
        if proc.poll() is not None or "failed" in log.text[-2000:]:
            print(log.text[-3000:], file=sys.stderr)
            return False
    return True


def run_host(args, env, base_url, work):
    proc, log, ostrel, e = start_host(args, env, work, args.pages)
    result = {"pages": [], "tabs": [], "idle": None}

    def window_list():
        out = subprocess.run([ostrel, "--cli", "windows", "--json"], env=e, capture_output=True, text=True).stdout
        try:
            w = json.loads(out)
        except ValueError:
            return []
        return w.get("windows", w) if isinstance(w, dict) else w

    def host_windows():
        return len(window_list())

    try:
        if not shell_up(proc, log):
            return result
        result["idle"] = sample(proc.pid, args.display, 0, host_windows())
        result["windows_idle"] = window_list()
        result["pages"].append(result["idle"])
        for tenth in range(1, args.pages // 10 + 1):
            if not run_tenth(args.display, proc, log, tenth):
                return result
            # Each closed page's disposal is logged once its teardown delay has passed.
            disposed = log.wait("Disposed page instance", tenth * 10, 30)
            settle(proc.pid)
            row = sample(proc.pid, args.display, tenth * 10, host_windows())
            row["disposed"] = log.count("Disposed page instance")
            if not disposed:
                print(f"  only {row['disposed']} pages disposed of", flush=True)
            result["pages"].append(row)
        result["windows_after_pages"] = window_list()
        result["tabs"].append(sample(proc.pid, args.display, 0, host_windows()))
        def open_tab(n):
            opened = subprocess.run([ostrel, "--cli", "browser", "open", f"{base_url}/tab/{n}", "--json"], env=e,
                                    capture_output=True, text=True, timeout=GIVE_UP)
            try:
                tab = json.loads(opened.stdout).get("tab_id")
            except (ValueError, AttributeError):
                tab = None
            if opened.returncode != 0 or tab is None:
                print(f"tab {n} did not open: {opened.stdout} {opened.stderr}", file=sys.stderr)
                return None
            loaded = subprocess.run([ostrel, "--cli", "browser", "wait", "--tab", str(tab), "--exists", "li",
                                     "--timeout-ms", "60000"], env=e, capture_output=True, text=True, timeout=GIVE_UP)
            if loaded.returncode != 0:
                print(f"tab {n} did not load: {loaded.stdout} {loaded.stderr}", file=sys.stderr)
            return tab

        def close_tab(tab):
            closed = subprocess.run([ostrel, "--cli", "browser", "--allow-destructive", "close", "--tab", str(tab)],
                                    env=e, capture_output=True, text=True, timeout=GIVE_UP)
            if closed.returncode != 0:
                print(f"tab {tab} did not close: {closed.stdout} {closed.stderr}", file=sys.stderr)
            return closed.returncode == 0

        for n in range(1, args.tabs + 1):
            tab = open_tab(n)
            if tab is None or not close_tab(tab):
                return result
            if n % 10 == 0:
                settle(proc.pid)
                result["tabs"].append(sample(proc.pid, args.display, n, host_windows()))
        # Tabs kept open past the live-tab limit: the least recently shown are
        # discarded, and closing them all gives back what they took.
        if args.kept:
            print("  kept tabs:", flush=True)
            result["kept"] = [sample(proc.pid, args.display, 0, host_windows())]
            kept = []
            for n in range(1, args.kept + 1):
                tab = open_tab(1000 + n)
                if tab is None:
                    return result
                kept.append(tab)
                if n % 10 == 0:
                    settle(proc.pid)
                    result["kept"].append(sample(proc.pid, args.display, n, host_windows()))
            listed = subprocess.run([ostrel, "--cli", "browser", "tabs", "--json"], env=e, capture_output=True,
                                    text=True, timeout=GIVE_UP).stdout
            # The list does not say which are discarded: the process and window
            # counts, which stop growing at the live-tab limit, show it.
            try:
                tabs = json.loads(listed)
                tabs = tabs.get("tabs", tabs) if isinstance(tabs, dict) else tabs
                result["kept_listed"] = len(tabs)
                print(f"  {len(tabs)} tabs listed", flush=True)
            except ValueError:
                print(f"  the tab list did not read: {listed[:300]}", flush=True)
            for tab in kept:
                if not close_tab(tab):
                    return result
            settle(proc.pid)
            row = sample(proc.pid, args.display, args.kept, host_windows())
            row["all_closed"] = True
            result["kept"].append(row)
            # With no tab left the tabs' browser ends after its idle wait.
            wanted, end = result["pages"][-1]["processes"], time.monotonic() + GIVE_UP
            while len(tree(proc.pid)) > wanted and time.monotonic() < end:
                time.sleep(0.5)
            settle(proc.pid)
            result["idle_end"] = sample(proc.pid, args.display, args.kept, host_windows())
        return result
    finally:
        result["log_tail"] = log.text[-4000:]
        stop(proc)


# ---- the bare browser -------------------------------------------------------

class Pipe:
    """The browser's DevTools pipe: NUL-ended JSON messages on fds 3 (in) and 4 (out)."""

    def __init__(self, chromium, profile, display, env):
        to_r, self.to_w = os.pipe()
        self.from_r, from_w = os.pipe()
        # The child's ends move above 4 first, so that placing one cannot overwrite the other.
        high_r, high_w = fcntl.fcntl(to_r, fcntl.F_DUPFD_CLOEXEC, 10), fcntl.fcntl(from_w, fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(to_r)
        os.close(from_w)
        to_r, from_w = high_r, high_w

        def child_fds():
            os.dup2(to_r, 3)
            os.dup2(from_w, 4)

        self.proc = subprocess.Popen(
            [chromium, "--remote-debugging-pipe", f"--user-data-dir={profile}", "--no-first-run",
             "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--mute-audio", "--window-position=0,0", "--window-size=1052,855"] +
            (["--no-sandbox"] if os.geteuid() == 0 else []) + ["about:blank"],
            env=dict(env, DISPLAY=display), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=child_fds, close_fds=False)
        os.close(to_r)
        os.close(from_w)
        self.buffer, self.next_id = b"", 0

    def read(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.from_r, 65536)
            if not chunk:
                raise EOFError("the browser closed its pipe")
            self.buffer += chunk
        frame, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(frame)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_w, json.dumps(message).encode() + b"\0")
        while True:
            answer = self.read()
            if answer.get("id") == self.next_id:
                return answer

    def open_and_close(self, url):
        target = self.call("Target.createTarget", {"url": url})["result"]["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["result"]["sessionId"]
        end = time.monotonic() + GIVE_UP
        while time.monotonic() < end:
            state = self.call("Runtime.evaluate", {"expression": "document.readyState === 'complete' && "
                                                                 "!!document.querySelector('li')",
                                                   "returnByValue": True}, session)
            if state.get("result", {}).get("result", {}).get("value") is True:
                break
            time.sleep(0.02)
        self.call("Target.closeTarget", {"targetId": target})


def run_bare(args, env, base_url, work):
    result = {"pages": [], "tabs": [], "idle": None}
    browser = Pipe(args.chromium, work / "bare-profile", args.display, env)
    try:
        browser.call("Target.setDiscoverTargets", {"discover": False})
        time.sleep(5)
        settle(browser.proc.pid)
        result["idle"] = sample(browser.proc.pid, args.display, 0)
        for series, path, count in (("pages", "page", args.pages), ("tabs", "tab", args.tabs)):
            if series == "tabs":
                result[series].append(sample(browser.proc.pid, args.display, 0))
            else:
                result[series].append(result["idle"])
            for n in range(1, count + 1):
                browser.open_and_close(f"{base_url}/{path}/{n}")
                if n % 10 == 0:
                    settle(browser.proc.pid)
                    result[series].append(sample(browser.proc.pid, args.display, n))
        return result
    finally:
        stop(browser.proc)


def spread(rows, last):
    """max - min of the PSS over the samples after `last` cycles before the end, in MiB."""
    if not rows:
        return None
    end = rows[-1]["after"]
    kept = [r["pss_mib"] for r in rows if r["after"] >= end - last]
    return round(max(kept) - min(kept), 1)


def set_up(display, prefix):
    """A folder of the run's own with a clean environment pointing into it, an X server on `display` that is up,
    and the loopback site: (folder, environment, X server, site, site address)."""
    work = Path(tempfile.mkdtemp(prefix=prefix))
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ORVANE_", "XDG_", "DBUS_SESSION")) and k not in ("HOME", "DISPLAY")}
    env.update(HOME=str(work / "home"), XDG_RUNTIME_DIR=str(work / "run"), XDG_DATA_HOME=str(work / "data"),
               XDG_CONFIG_HOME=str(work / "config"), XDG_CACHE_HOME=str(work / "cache"),
               ORVANE_STATE_ROOT=str(work / "state"), DISPLAY=display)
    (work / "home").mkdir()
    (work / "run").mkdir(mode=0o700)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    site = ThreadingHTTPServer(("127.0.0.1", 0), Site)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    for _ in range(100):
        if subprocess.run(["xwininfo", "-root", "-display", display], capture_output=True).returncode == 0:
            break
        time.sleep(0.1)
    return work, env, xvfb, site, f"http://127.0.0.1:{site.server_address[1]}"


def tear_down(work, xvfb, site):
    site.shutdown()
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(work, ignore_errors=True)


def arguments(display, several_hosts=False):
    """The options both runs of a host-beside-bare runner take: what to run, where, and where the results go.
    `several_hosts`: --ostrel may be given more than once, as label=path (builds compared in one run)."""
    parser = argparse.ArgumentParser()
    if several_hosts:
        parser.add_argument("--ostrel", action="append", required=True, help="[label=]path, in table order")
    else:
        parser.add_argument("--ostrel", required=True)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--display", default=display)
    parser.add_argument("--only", choices=["host", "bare"])
    parser.add_argument("--json")
    return parser


def main():
    parser = arguments(":171")
    parser.add_argument("--pages", type=int, default=100)
    parser.add_argument("--tabs", type=int, default=100)
    parser.add_argument("--kept", type=int, default=40, help="browser tabs kept open at once, then closed")
    args = parser.parse_args()

    work, env, xvfb, site, base_url = set_up(args.display, "page-lifetime-")
    results = {}
    try:
        for name, run in (("host", run_host), ("bare", run_bare)):
            if args.only and args.only != name:
                continue
            print(f"{name}:", flush=True)
            results[name] = run(args, env, base_url, work)
    finally:
        tear_down(work, xvfb, site)

    print("\nflat over the last 50 (PSS max - min, MiB; flat when <= %d):" % FLAT_MIB)
    for name, r in results.items():
        for series in ("pages", "tabs"):
            s = spread(r[series], 50)
            rows = r[series]
            if rows:
                print(f"  {name:4} {series:5} start {rows[0]['pss_mib']:7.1f}  end {rows[-1]['pss_mib']:7.1f}  "
                      f"spread {s}  {'flat' if s is not None and s <= FLAT_MIB else 'NOT flat'}  "
                      f"processes {rows[0]['processes']}->{rows[-1]['processes']}  "
                      f"windows {rows[0]['x_windows']}->{rows[-1]['x_windows']}")
        if r.get("idle"):
            print(f"  {name:4} idle  {r['idle']}")
        if r.get("idle_end"):
            print(f"  {name:4} idle once every tab has closed  {r['idle_end']}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)


if __name__ == "__main__":
    main()
