#!/usr/bin/env python3
"""The live-view table: pages on the X display, every row beside its anchor in one run.

    bench/run_live_view.py --build build-rel [--before build-old] [--rounds 5] [--cores 2-14] [--pictures FOLDER]
                           [--json out.json]

The build folder is a RelWithDebInfo build with winsys_present_bench and
chrome_paint_bench. A round runs each program once, pinned to the cores given;
the presentation benchmark runs its rows and their anchors (a bare browser's
own window on the same X server) in one process, so a row's ratio is taken
against the anchor of the same round. A row that failed in a round (its frame
never reached the display, say) counts against the rounds it reached; the
table gives medians over the rounds that reached it, and the load (uptime)
over the run. With --pictures, the text page's pictures (host and bare
window, read from the display) are kept in that folder. With --before, a
second build folder runs in every round too, just before the one named by
--build, and the table is given for each: a change's before and after from
the same run, on the same cores.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_fast_paths import busy_on, load  # noqa: E402

# name, program, row, anchor, kind, goal
#   "ms":  the row's time against the anchor's (ratio row / anchor); goal the highest ratio
#   "fps": the row's counter fps against the anchor's (ratio row / anchor); goal the lowest ratio, and 50 fps
#   "frame": the row's own time against a 16.7 ms frame; goal in ms
ROWS = [
    ("a click's repaint → presented frame, live frames", "winsys_present_bench", "BM_ClickToPresentedLiveFrame",
     "BM_BareWindowClickToDisplay", "ms", "≤ 1.5× the bare window, every round"),
    ("a script's page change → presented frame, live frames", "winsys_present_bench",
     "BM_PageChangeToPresentedLiveFrame", "BM_BareWindowPageChangeToDisplay", "ms", "≤ 1.5× the bare window"),
    ("a click's repaint → presented frame, screenshot source", "winsys_present_bench",
     "BM_ClickToPresentedScreenshotFrame", "BM_BareWindowClickToDisplay", "ms", "not on the path a person sees"),
    ("a script's page change → presented frame, screenshot source", "winsys_present_bench",
     "BM_PageChangeToPresentedFrame", "BM_BareWindowPageChangeToDisplay", "ms", "not on the path a person sees"),
    ("a page with a CSS animation: distinct frames a second on the X display", "winsys_present_bench",
     "BM_LiveAnimationOnTheDisplay", "BM_BareWindowAnimationOnTheDisplay", "fps", "≥ 50 fps and ≥ 0.8×"),
    ("compose + present a 1200×800 window with one web view (Xvfb)", "winsys_present_bench",
     "BM_ComposeAndPresent", None, "frame", "≤ 8 ms"),
    ("the same, the chrome different in every frame", "winsys_present_bench", "BM_ComposeAndPresentWholeFrame",
     None, "frame", "—"),
    ("chrome painting, full 1200×800 frame", "chrome_paint_bench", "BM_PaintChromeFrame1200x800", None, "frame",
     "≤ 2 ms"),
    ("chrome painting, a hover's row", "chrome_paint_bench", "BM_PaintChromeHoveredRow", None, "frame", "—"),
]
TEXT_PAIR = "BM_TextPageAgainstBareWindow"
FRAME_MS = 1000 / 60


def run(build, program, names, cores, pictures):
    """One run of a program's benchmarks: {name: (ms, counters)} and {name: error}."""
    regex = "^(" + "|".join(sorted(names)) + ")(/|$)"
    env = dict(os.environ)
    if pictures:
        env["OSTREL_BENCH_KEEP_PICTURES"] = pictures
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = ["taskset", "-c", cores, os.path.join(build, "bench", program), f"--benchmark_filter={regex}",
               f"--benchmark_out={out.name}", "--benchmark_out_format=json"]
        proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=1800, env=env)
        try:
            data = json.load(open(out.name))
        except (OSError, ValueError):
            return {}, {n: f"no results (exit {proc.returncode}): {proc.stderr[-300:]}" for n in names}
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    times, errors = {}, {}
    for b in data.get("benchmarks", []):
        # Without its options (real_time, min_time:2.000 and so on): these rows take no arguments.
        name = b["name"].split("/")[0]
        if b.get("error_occurred"):
            errors[name] = b.get("error_message", "failed")
        else:
            times[name] = (b["real_time"] * scale[b.get("time_unit", "ns")],
                           {k: v for k, v in b.items() if isinstance(v, (int, float))})
    for n in names:
        if n not in times and n not in errors:
            errors[n] = "did not run"
    return times, errors


def value(result, kind):
    ms, counters = result
    return counters.get("fps") if kind == "fps" else ms


def fmt(v, kind):
    return "—" if v is None else (f"{v:.1f} fps" if kind == "fps" else f"{v:.3g} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--before", help="a build folder to run beside --build in every round")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cores", default="2-14")
    parser.add_argument("--pictures", help="folder for the text page's pictures")
    parser.add_argument("--json", help="where to keep every round's figures")
    args = parser.parse_args()
    programs = {}
    for _, program, row, anchor, _, _ in ROWS:
        programs.setdefault(program, set()).update({row} | ({anchor} if anchor else set()))
    programs["winsys_present_bench"].add(TEXT_PAIR)
    cores = set()
    for part in args.cores.split(","):
        first, _, last = part.partition("-")
        cores.update(range(int(first), int(last or first) + 1))
    builds = {"before": args.before, "after": args.build} if args.before else {"": args.build}

    rounds, loads, busy = {label: [] for label in builds}, [], {}
    for i in range(args.rounds):
        for label, build in builds.items():
            this = {}
            for program, names in programs.items():
                for b in busy_on(cores):
                    busy[b] = busy.get(b, 0) + 1
                loads.append(load())
                started = time.monotonic()
                pictures = os.path.join(args.pictures, label) if args.pictures and label else args.pictures
                if pictures and i == 0:
                    os.makedirs(pictures, exist_ok=True)
                this[program] = run(build, program, names, args.cores, pictures if i == 0 else None)
                failed = ", ".join(f"{n}: {e}" for n, e in sorted(this[program][1].items()))
                print(f"round {i + 1} {label + ' ' if label else ''}{program}: {time.monotonic() - started:.0f} s,"
                      f" load {loads[-1]}" + (f"; failed {failed}" if failed else ""), file=sys.stderr)
            rounds[label].append(this)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"loads": loads, "busy": busy, "rounds": rounds if args.before else rounds[""]}, f, indent=1)

    for label, build in builds.items():
        if label:
            print(f"\n### {label}: {build}\n")
        table(rounds[label])
    print(f"\nload (1 min) over the run: {min(loads):.1f}–{max(loads):.1f}, median {statistics.median(loads):.1f};"
          f" {args.rounds} rounds on cores {args.cores}")
    if busy:
        print("other processes seen running on those cores: " +
              ", ".join(f"{k} ×{v}" for k, v in sorted(busy.items(), key=lambda kv: -kv[1])[:8]))


def table(rounds):
    """The rows of one build's rounds, with the click's stages and the text page's difference."""
    print("| quantity | ours | anchor | ours / anchor (range) | rounds reached | goal |")
    print("|---|---|---|---|---|---|")
    for name, program, row, anchor, kind, goal in ROWS:
        ours, theirs, ratios, reached, why = [], [], [], 0, set()
        for r in rounds:
            times, errors = r[program]
            a = times.get(anchor) if anchor else None
            if a:
                theirs.append(value(a, kind))
            if row not in times:
                why.add(errors.get(row, "did not run"))
                continue
            reached += 1
            ours.append(value(times[row], kind))
            if kind == "frame":
                ratios.append(ours[-1] / FRAME_MS)
            elif a and value(a, kind):
                ratios.append(ours[-1] / value(a, kind))
        anchor_cell = f"{anchor} {fmt(statistics.median(theirs), kind)}" if theirs else (
            "a 16.7 ms frame" if kind == "frame" else f"{anchor} —")
        ratio = f"{statistics.median(ratios):.2f}× ({min(ratios):.2f}–{max(ratios):.2f})" if ratios else "—"
        reached_cell = f"{reached} of {len(rounds)}" + (f" ({'; '.join(sorted(why))})" if why else "")
        print(f"| {name} | {fmt(statistics.median(ours), kind) if ours else '—'} | {anchor_cell} | {ratio}"
              f" | {reached_cell} | {goal} |")
    for row in ("BM_ClickToPresentedLiveFrame", "BM_ClickToPresentedScreenshotFrame"):
        stages = [r["winsys_present_bench"][0][row][1] for r in rounds if row in r["winsys_present_bench"][0]]
        parts = [f"{label} {statistics.median(s[k] for s in stages):.3g} ms" for k, label in
                 (("to_page_ms", "the engine took the click"), ("to_drawn_ms", "a live frame after it drawn"))
                 if stages and all(k in s for s in stages)]
        if parts:
            print(f"\n{row}, from the click (medians): " + ", ".join(parts))
    diffs = [r["winsys_present_bench"][0][TEXT_PAIR][1] for r in rounds if TEXT_PAIR in r["winsys_present_bench"][0]]
    if diffs:
        def med(k):
            return statistics.median(d.get(k, 0) for d in diffs)
        print(f"\ntext page, host against a bare window, both read from the display ({len(diffs)} rounds, medians):"
              f" {med('pixels_differing'):.0f} of {800 * 600} pixels differ, largest channel difference"
              f" {med('max_delta'):.0f}, {100 * med('share_over_16'):.3f} % over 16, {100 * med('share_over_48'):.3f} % over 48")


if __name__ == "__main__":
    main()
