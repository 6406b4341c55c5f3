#!/usr/bin/env python3
"""The fast-path table: every row beside its anchor, before and after, in one run.

    bench/run_fast_paths.py --build before=/path/to/old/build --build after=build-rel \
        [--rounds 5] [--cores 13,14] [--load N] [--only ROW-SUBSTRING ...] [--json out.json]

Each build folder is a RelWithDebInfo build with the benchmarks of ROWS built.
A round runs every benchmark program once per build, the builds back to back
and in turns (first one first, then the other first), so that drift in the
machine's load falls on both alike. Each program runs its rows and their
anchors in one process, so a row's ratio is taken against the anchor of the
same run; the table gives the median over the rounds of each ratio with its
range, and the load (uptime) over the run.

A build whose program lacks a row leaves its cell empty; one that lacks only
the anchor (a bare program that does not depend on our code) takes the anchor
of the other build's run in the same round, marked with *.

With --load N, N busy loops run on each timing core for the whole run (the
"loaded" table), started before the first round and ended after the last.
"""
import argparse
import collections
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

# name, program, row benchmark, anchor benchmark, goal, kind
#   kind "time": ratio = row time / anchor time, goal is the highest ratio
#   kind "rate": ratio = anchor time / row time (throughput against the anchor's), goal the lowest
#   kind "abs":  no anchor ratio is asked; goal is the row's own time in the unit shown
ROWS = [
    ("host→page→host, 4 B", "webview_chromium_bench", "BM_HostPageHostMessageRoundTrip/4",
     "BM_BareBindingRoundTrip/4", 1.2, "time"),
    ("host→page→host, 64 KiB", "webview_chromium_bench", "BM_HostPageHostMessageRoundTrip/65536",
     "BM_BareBindingRoundTrip/65536", 1.2, "time"),
    ("host→page→host, 4 B, same calls", "webview_chromium_bench", "BM_HostPageHostMessageRoundTrip/4",
     "BM_BareHostMessageRoundTrip/4", None, "time"),
    ("host→page→host, 64 KiB, same calls", "webview_chromium_bench", "BM_HostPageHostMessageRoundTrip/65536",
     "BM_BareHostMessageRoundTrip/65536", None, "time"),
    ("awaited evaluate(\"1\")", "webview_chromium_bench", "BM_AwaitedEvaluateInCoroutine",
     "BM_BarePipeEvaluateRoundTrip", 1.2, "time"),
    ("setData → page ack, 1 KiB", "page_roundtrip_bench", "BM_SetDataAckRoundTrip/1024",
     "BM_BareBindingRoundTrip/1024", 2.0, "time"),
    ("setData, the page's apply alone, 1 KiB", "page_roundtrip_bench", "BM_PagePatchApply/1024",
     "BM_BarePagePatchApply/1024", None, "time"),
    ("page request → logic → answer, 1 KiB", "page_roundtrip_bench", "BM_PageRequestRoundTrip/1024",
     "BM_BareBindingRoundTrip/1024", 1.5, "time"),
    ("logic context with ov, cold", "ov_context_bench", "BM_LogicContextWithOv/control:0",
     "BM_BareQuickJSContext", 2.0, "time"),
    ("start → home page on the X screen (installed)", "startup_bench", "BM_StartupToHomeFrame_InstalledState",
     "BM_BareBrowserToPageOnScreen", 1.2, "time"),
    ("start → home page on the X screen (fresh)", "startup_bench", "BM_StartupToHomeFrame_FreshState",
     "BM_BareBrowserToPageOnScreen", 1.2, "time"),
    ("start → home page on the X screen (installed), beside a tabbed window", "startup_bench",
     "BM_StartupToHomeFrame_InstalledState", "BM_BareTabbedBrowserToPageOnScreen", 1.2, "time"),
    ("start → home page on the X screen (fresh), beside a tabbed window", "startup_bench",
     "BM_StartupToHomeFrame_FreshState", "BM_BareTabbedBrowserToPageOnScreen", 1.2, "time"),
    ("start → home page on the X screen (installed), beside the page made our engine's way", "startup_bench",
     "BM_StartupToHomeFrame_InstalledState", "BM_BareProtocolBrowserToPageOnScreen", None, "time"),
    ("start → home page on the X screen (fresh), beside the page made our engine's way", "startup_bench",
     "BM_StartupToHomeFrame_FreshState", "BM_BareProtocolBrowserToPageOnScreen", None, "time"),
    ("bare: the page made our engine's way, beside the app window", "startup_bench",
     "BM_BareProtocolBrowserToPageOnScreen", "BM_BareBrowserToPageOnScreen", None, "time"),
    ("trusted fill", "page_snapshot_bench", "BM_TrustedFill", "BM_BareFillAnchor", None, "time"),
    ("trusted click", "page_snapshot_bench", "BM_TrustedClick", "BM_BareClickAnchor", None, "time"),
    ("agent snapshot, 2,000 elements", "page_snapshot_bench", "BM_Snapshot/2000", "BM_CountElementsAnchor/2000",
     None, "time"),
    ("page open + load + close", "page_logic_roundtrip_bench", "BM_PageOpenCloseCycle", "BM_BarePageOpenClose",
     1.2, "time"),
    ("package extraction, 50 MiB", "package_extract_bench", "BM_ExtractPackageArchive/50", "BM_TarZstdExtract/50",
     0.5, "time"),
    ("ov:// host side, 200 MiB", "ov_scheme_bench", "BM_OvSchemeVideo/200", "BM_BareFileRead/200", None, "rate"),
    ("compressImage, 12 MP PNG", "image_compress_bench", "BM_CompressImage12MpInto1920Box",
     "BM_BareTurboJpegOfResizedPixels", 3.0, "time"),
    ("compressImage, 12 MP JPEG", "image_compress_bench", "BM_CompressImage12MpJpegInto1920Box",
     "BM_BareTurboJpegHalfDecodeAndEncode", 3.0, "time"),
    ("app storage get", "app_storage_bench", "ov_storage_get", "bare_lmdb_get", 5.0, "abs"),
    ("app storage get, awaited in one script", "app_storage_bench", "ov_storage_get_awaited#us_per_get",
     "bare_lmdb_get", 5.0, "abs"),
    ("tracked download", "download_manager_bench", "BM_DownloadManager/1", "BM_CurlToFile", 0.8, "rate"),
]

# --benchmark_min_time by program, or by benchmark where it differs from its
# program's. Each page-timed iteration of page_roundtrip_bench is a run of
# round trips or applies that reports the time of one, so the default would
# run hundreds of times longer than it says; a start-up is one or two per run.
MIN_TIME = {"startup_bench": "2", "page_roundtrip_bench": "0.2", "ov_context_bench": "2",
            # each run loads its page first; half a second of round trips
            # still timed the browser settling after the load
            "webview_chromium_bench": "3",
            # builds whose apply rows had no fixed count of runs yet
            "BM_PagePatchApply/1024": "0.05", "BM_BarePagePatchApply/1024": "0.01",
            # the bare anchor's own browser starts within its first iterations
            "BM_BareBindingRoundTrip/1024": "0.5"}


def base_name(name):
    for suffix in ("/manual_time", "/real_time"):
        name = name.replace(suffix, "")
    return re.sub(r"/iterations:\d+", "", name)


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def busy_on(cores, own=()):
    """Running processes of other users of the timing cores (kernel threads and `own` pids left out)."""
    out = subprocess.run(["ps", "-eo", "psr,stat,pid,comm,args"], capture_output=True, text=True).stdout
    busy = []
    for line in out.splitlines()[1:]:
        parts = line.split(None, 4)
        if len(parts) < 5 or not parts[0].isdigit():
            continue
        if int(parts[0]) in cores and parts[1].startswith("R") and not parts[4].startswith("[") \
                and int(parts[2]) != os.getpid() and int(parts[2]) not in own and parts[3] != "ps":
            busy.append(f"{parts[3]} ({parts[4][:60]})")
    return busy


def run_program(build, program, filters, cores):
    """Runs one program's rows and anchors; gives {benchmark: (seconds, counters)}."""
    groups = collections.defaultdict(set)
    for f in filters:
        name = f.split("#")[0]
        groups[MIN_TIME.get(name, MIN_TIME.get(program))].add(name)
    results = {}
    for min_time, names in sorted(groups.items(), key=lambda g: str(g[0])):
        results.update(run_benchmarks(build, program, sorted(names), min_time, cores))
    return results


def source_dir(build):
    """The checkout a build folder was configured from: the page fixtures read its test apps."""
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                return line.split("=", 1)[1].strip()
    return ""


def run_benchmarks(build, program, names, min_time, cores):
    path = os.path.join(build, "bench", program)
    if not os.path.exists(path):
        return {}
    regex = "^(" + "|".join(names) + ")(/|$)"
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = ["taskset", "-c", ",".join(map(str, cores)), path, f"--benchmark_filter={regex}",
               f"--benchmark_out={out.name}", "--benchmark_out_format=json"]
        if min_time:
            cmd.append(f"--benchmark_min_time={min_time}")
        proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=1800,
                              env=dict(os.environ, OSTREL_SOURCE_DIR=source_dir(build)))
        try:
            data = json.load(open(out.name))
        except (OSError, ValueError):
            print(f"  {program}: no results (exit {proc.returncode}): {proc.stderr[-400:]}", file=sys.stderr)
            return {}
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    results = {}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            print(f"  {program} {b['name']}: {b.get('error_message')}", file=sys.stderr)
            continue
        if b.get("run_type") == "aggregate":
            continue
        seconds = b["real_time"] * scale[b.get("time_unit", "ns")]
        results[base_name(b["name"])] = (seconds, {k: v for k, v in b.items() if isinstance(v, (int, float))})
    return results


def value_of(results, bench):
    """A benchmark's time in seconds; `name#counter` takes the counter (in µs, as a time)."""
    name, _, counter = bench.partition("#")
    if name not in results:
        return None
    seconds, counters = results[name]
    if counter:
        return counters.get(counter, 0) * 1e-6 if counter in counters else None
    return seconds


def fmt_time(seconds):
    if seconds is None:
        return "—"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:,.3g} {unit}".replace(",", "\u2009")
    return f"{seconds * 1e9:.3g} ns"


def start_busy_loops(cores, count):
    """`count` busy loops pinned to each of `cores`, for the loaded table."""
    return [subprocess.Popen(["taskset", "-c", str(core), sys.executable, "-c", "while True: pass"])
            for core in cores for _ in range(count)]


def run_rounds(args, builds, programs, cores, rounds, loads, busy, own):
    for i in range(args.rounds):
        this = {label: {} for label, _ in builds}
        order = builds if i % 2 == 0 else list(reversed(builds))
        for program, filters in programs.items():
            for label, folder in order:
                busy.update(busy_on(cores, own))
                loads.append(load())
                started = time.monotonic()
                this[label][program] = run_program(folder, program, filters, cores)
                print(f"round {i + 1} {label:>8} {program}: {time.monotonic() - started:.0f} s, load {loads[-1]}",
                      file=sys.stderr)
        rounds.append(this)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", action="append", required=True, help="label=folder, in table order")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cores", default="13,14")
    parser.add_argument("--load", type=int, default=0, help="busy loops to run on each timing core")
    parser.add_argument("--only", action="append", help="rows whose name holds this text")
    parser.add_argument("--json", help="where to keep every round's figures")
    args = parser.parse_args()
    builds = [tuple(b.split("=", 1)) for b in args.build]
    cores = [int(c) for c in args.cores.split(",")]
    rows = [r for r in ROWS if not args.only or any(o in r[0] for o in args.only)]
    programs = collections.OrderedDict()
    for r in rows:
        programs.setdefault(r[1], set()).update({r[2], r[3]})

    # rounds[i][label][program] = results
    rounds, loads, busy = [], [], collections.Counter()
    loops = start_busy_loops(cores, args.load)
    try:
        run_rounds(args, builds, programs, cores, rounds, loads, busy, {p.pid for p in loops})
    finally:
        for p in loops:
            p.kill()
            p.wait()
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"builds": builds, "loads": loads, "busy": dict(busy),
                       "rounds": [{l: {p: {b: {"seconds": v[0], "counters": v[1]} for b, v in res.items()}
                                       for p, res in progs.items()}
                                   for l, progs in r.items()} for r in rounds]}, f, indent=1)

    labels = [label for label, _ in builds]
    head = "| row | " + " | ".join(f"{l} | {l} ratio (range)" for l in labels) + " | anchor | goal |"
    print(head)
    print("|" + "---|" * (head.count("|") - 1))
    for name, program, bench, anchor, goal, kind in rows:
        cells, anchors = [], []
        for label in labels:
            times, ratios, borrowed = [], [], False
            for r in rounds:
                res = r[label].get(program, {})
                t = value_of(res, bench)
                a = value_of(res, anchor)
                if a is None:  # a bare anchor missing from this build: the other build's of the same round
                    for other in labels:
                        a = value_of(r[other].get(program, {}), anchor)
                        if a is not None:
                            borrowed = True
                            break
                if t is None:
                    continue
                times.append(t)
                if a:
                    anchors.append(a)
                    ratios.append(a / t if kind == "rate" else t / a)
            if not times:
                cells.append("— | —")
                continue
            cell = fmt_time(statistics.median(times))
            if kind == "rate" and program == "ov_scheme_bench":
                cell += f" ({200 / statistics.median(times):,.0f} MiB/s)"
            ratio = "—"
            if ratios:
                mark = "*" if borrowed else ""
                ratio = f"{statistics.median(ratios):.2f}×{mark} ({min(ratios):.2f}–{max(ratios):.2f})"
            cells.append(f"{cell} | {ratio}")
        anchor_cell = f"{anchor.split('#')[0]} {fmt_time(statistics.median(anchors))}" if anchors else anchor
        goal_cell = "—" if goal is None else (f"≤ {goal:g} µs" if kind == "abs" else
                                               (f"≥ {goal:g}×" if kind == "rate" else f"≤ {goal:g}×"))
        print(f"| {name} | " + " | ".join(cells) + f" | {anchor_cell} | {goal_cell} |")
    print(f"\nload (1 min) over the run: {min(loads):.1f}–{max(loads):.1f}, median {statistics.median(loads):.1f};"
          f" {args.rounds} rounds on cores {args.cores}" +
          (f", {args.load} busy loops on each of them" if args.load else ", no busy loops"))
    if busy:
        print("other processes seen running on the timing cores: " +
              ", ".join(f"{k} ×{v}" for k, v in busy.most_common(10)))


if __name__ == "__main__":
    main()
