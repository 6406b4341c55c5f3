#!/usr/bin/env python3
"""What an idle host costs beside a bare browser window, before and after twenty pages, in one run.

    bench/run_idle.py --ostrel [label=]build-h6-rel/app/ostrel [--ostrel label=other/app/ostrel ...]
                      [--display :172] [--seconds 60] [--pages 20] [--rounds 1] [--json out.json]

Starts an X server of its own (1920x1080x24) and a loopback site, then in turn:

- the host with its shell shown: idle for `--seconds`; then its home mini-app
  opens `--pages` different pages one after another and goes back from each
  (the page-lifetime runner's mini-app, ten at a time), and once their
  disposal is logged and the process count has settled, idle again;
- the same engine's own window on the same display showing a static page:
  idle; then the same pages opened and closed as tabs beside it; idle again.

Each idle reading is the process tree's CPU time over the wait (utime + stime
of /proc/<pid>/stat, every process of the tree) and its wake-ups a second (the
voluntary context switches of every thread, /proc/<pid>/task/<tid>/status),
beside the CPU the display's X server spent meanwhile (it draws for both and
is not in either tree). The threads that woke most are listed by process and
thread name. At the end of each wait the tree's memory is read: its PSS
(smaps_rollup), the anonymous and shared-memory part of it (what the processes
made, beside the pages of files they share with every other process of the
machine), and the part of the host's own X server for the browser.

Several builds of the host (label=path) run in turn in each round, then the
bare window, the order of the builds alternating between rounds; each ratio is
taken against the bare window of the same round. Nothing here is a pass or a
fail; the table is the result.
"""
import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_page_lifetime import (GIVE_UP, Pipe, arguments, comm, run_tenth, set_up, settle, shell_up,  # noqa: E402
                               start_host, stop, tear_down, tree)

TICKS = os.sysconf("SC_CLK_TCK")


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def stat_fields(path):
    """The fields of a stat file after the command name; empty when it is gone."""
    text = read(path)
    return text[text.rfind(")") + 2:].split() if text else []


def cpu_ticks(pid):
    f = stat_fields(f"/proc/{pid}/stat")
    return int(f[11]) + int(f[12]) if f else 0


def threads(pid):
    """(tid, process name, thread name, voluntary switches, cpu ticks) of each thread of `pid`."""
    out = []
    process = read(f"/proc/{pid}/comm").strip()
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        status = read(f"/proc/{pid}/task/{tid}/status")
        switches = 0
        for line in status.splitlines():
            if line.startswith("voluntary_ctxt_switches:"):
                switches = int(line.split()[1])
        f = stat_fields(f"/proc/{pid}/task/{tid}/stat")
        ticks = int(f[11]) + int(f[12]) if f else 0
        out.append((int(tid), process, read(f"/proc/{pid}/task/{tid}/comm").strip(), switches, ticks))
    return out


def memory_kib(pid):
    """(PSS, anonymous + shared-memory PSS) of one process in KiB; zeros when it is gone."""
    fields = {}
    for line in read(f"/proc/{pid}/smaps_rollup").splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
            fields[parts[0][:-1]] = int(parts[1])
    return fields.get("Pss", 0), fields.get("Pss_Anon", 0) + fields.get("Pss_Shmem", 0)


def memory(root):
    pids = tree(root)
    each = {p: memory_kib(p) for p in pids}
    x = [p for p in pids if comm(p) in ("Xvfb", "Xorg")]
    return {"pss_mib": round(sum(v[0] for v in each.values()) / 1024, 1),
            "anon_mib": round(sum(v[1] for v in each.values()) / 1024, 1),
            "x_server_pss_mib": round(sum(each[p][0] for p in x) / 1024, 1)}


def snapshot(root):
    pids = tree(root)
    return {"cpu": {p: cpu_ticks(p) for p in pids},
            "threads": {t[0]: t for p in pids for t in threads(p)}}


def idle(root, seconds, xserver, label):
    """The tree's CPU and wake-ups over `seconds` of doing nothing."""
    before, x_before, start = snapshot(root), cpu_ticks(xserver), time.monotonic()
    time.sleep(seconds)
    after, x_after, spent = snapshot(root), cpu_ticks(xserver), time.monotonic() - start
    # A process or thread that came meanwhile counts whole; one that went is lost.
    cpu = sum(t - before["cpu"].get(p, 0) for p, t in after["cpu"].items())
    by_thread = {}
    for tid, (_, process, name, switches, ticks) in after["threads"].items():
        old = before["threads"].get(tid)
        woke = switches - (old[3] if old else 0)
        used = ticks - (old[4] if old else 0)
        key = f"{process}/{name}"
        w, u = by_thread.get(key, (0, 0))
        by_thread[key] = (w + woke, u + used)
    wakeups = sum(w for w, _ in by_thread.values())
    row = {"idle": label, "seconds": round(spent, 1), "processes": len(after["cpu"]),
           "threads": len(after["threads"]), "cpu_ms": round(cpu * 1000 / TICKS),
           "cpu_percent": round(cpu / TICKS / spent * 100, 3), "wakeups_per_s": round(wakeups / spent, 1),
           "x_server_cpu_ms": round((x_after - x_before) * 1000 / TICKS)}
    row.update(memory(root))
    top = sorted(by_thread.items(), key=lambda kv: (-kv[1][0], -kv[1][1]))[:8]
    row["top_threads"] = {k: {"wakeups_per_s": round(w / spent, 1), "cpu_ms": round(u * 1000 / TICKS)}
                          for k, (w, u) in top if w or u}
    print(f"  {label}: " + ", ".join(f"{k} {v}" for k, v in row.items() if k not in ("idle", "top_threads")),
          flush=True)
    for k, v in row["top_threads"].items():
        print(f"      {k:40} {v['wakeups_per_s']:8.1f}/s {v['cpu_ms']:6} ms", flush=True)
    return row


def run_host(args, env, xserver, work):
    work.mkdir(parents=True)
    proc, log, _, _ = start_host(args, env, work, args.pages)
    rows = []
    try:
        if not shell_up(proc, log):
            return rows
        rows.append(idle(proc.pid, args.seconds, xserver, "before"))
        for tenth in range(1, (args.pages + 9) // 10 + 1):
            if not run_tenth(args.display, proc, log, tenth):
                return rows
        if not log.wait("Disposed page instance", args.pages, GIVE_UP):
            print(f"  only {log.count('Disposed page instance')} pages disposed of", flush=True)
        settle(proc.pid)
        rows.append(idle(proc.pid, args.seconds, xserver, f"after {args.pages} pages"))
        return rows
    finally:
        stop(proc)


def run_bare(args, env, base_url, xserver, work):
    rows = []
    browser = Pipe(args.chromium, work / "bare-profile", args.display, env)
    try:
        browser.call("Target.setDiscoverTargets", {"discover": False})
        # The window shows a static page, as the host shows its shell.
        targets = browser.call("Target.getTargets")["result"]["targetInfos"]
        page = next(t["targetId"] for t in targets if t["type"] == "page")
        session = browser.call("Target.attachToTarget", {"targetId": page, "flatten": True})["result"]["sessionId"]
        browser.call("Page.navigate", {"url": f"{base_url}/page/0"}, session)
        time.sleep(5)
        settle(browser.proc.pid)
        rows.append(idle(browser.proc.pid, args.seconds, xserver, "before"))
        for n in range(1, args.pages + 1):
            browser.open_and_close(f"{base_url}/page/{n}")
        settle(browser.proc.pid)
        rows.append(idle(browser.proc.pid, args.seconds, xserver, f"after {args.pages} pages"))
        return rows
    finally:
        stop(browser.proc)


def main():
    parser = arguments(":172", several_hosts=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--pages", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    hosts = [tuple(h.split("=", 1)) if "=" in h else ("host", h) for h in args.ostrel]

    work, env, xvfb, site, base_url = set_up(args.display, "idle-")
    # rounds[i][name] = rows; name is a host's label or "bare"
    rounds = []
    try:
        for i in range(args.rounds):
            this = {}
            order = hosts if i % 2 == 0 else list(reversed(hosts))
            runs = [] if args.only == "bare" else order
            for label, path in runs:
                print(f"round {i + 1} {label}:", flush=True)
                this[label] = run_host(argparse.Namespace(**dict(vars(args), ostrel=path)), env, xvfb.pid,
                                       work / f"{label}-{i}")
            if args.only != "host":
                print(f"round {i + 1} bare:", flush=True)
                (work / f"bare-{i}").mkdir()
                this["bare"] = run_bare(args, env, base_url, xvfb.pid, work / f"bare-{i}")
            rounds.append(this)
    finally:
        tear_down(work, xvfb, site)

    def ratio(a, z):
        return f"{a / z:6.2f}" if z else "     -"

    print(f"\nidle over {args.seconds:g} s (CPU ms of the tree, wake-ups a second, display X server CPU ms):")
    for i, this in enumerate(rounds):
        bare = this.get("bare", [])
        for label, _ in hosts:
            print(f"  round {i + 1} {label}:")
            print(f"    {'':16} {'host cpu':>9} {'bare cpu':>9} {'ratio':>6}  {'host wk/s':>9} {'bare wk/s':>9}"
                  f" {'ratio':>6}  {'host X':>6} {'bare X':>6}")
            for h, b in zip(this.get(label, []), bare):
                print(f"    {h['idle']:16} {h['cpu_ms']:9} {b['cpu_ms']:9} {ratio(h['cpu_ms'], b['cpu_ms'])}  "
                      f"{h['wakeups_per_s']:9} {b['wakeups_per_s']:9} {ratio(h['wakeups_per_s'], b['wakeups_per_s'])}"
                      f"  {h['x_server_cpu_ms']:6} {b['x_server_cpu_ms']:6}")

    print("\nmemory at the end of each wait (MiB of the tree; anon = anonymous + shared memory; ratios to the bare"
          " window of the same round, median over the rounds and their range):")
    print(f"  {'':24} {'idle':16} {'PSS':>7} {'ratio':>18} {'anon':>7} {'ratio':>18} {'own X PSS':>9}")
    for label in [h[0] for h in hosts] + ["bare"]:
        for n in range(2):
            rows = [(r[label][n], r.get("bare", [])) for r in rounds if len(r.get(label, [])) > n]
            if not rows:
                continue

            def cell(key):
                values = [row[key] for row, _ in rows]
                ratios = [row[key] / bare[n][key] for row, bare in rows if len(bare) > n and bare[n][key]]
                spread = f"{statistics.median(ratios):.2f} ({min(ratios):.2f}–{max(ratios):.2f})" if ratios else "-"
                return f"{statistics.median(values):7.1f} {spread:>18}"
            x = statistics.median(row["x_server_pss_mib"] for row, _ in rows)
            print(f"  {label:24} {rows[0][0]['idle']:16} {cell('pss_mib')} {cell('anon_mib')} {x:9.1f}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"hosts": hosts, "rounds": rounds}, f, indent=2)


if __name__ == "__main__":
    main()
