#!/usr/bin/env python3
"""Where the time of one call goes, stage by stage, from the scheduler's trace.

Record a benchmark on its own cores with the kernel's tracepoints, then read
the trace with this script:

    perf record -a -C 13,14 -m 4M -o calls.data \
        -e sched:sched_switch -e sched:sched_wakeup \
        -e syscalls:sys_enter_write -e syscalls:sys_exit_read \
        -e syscalls:sys_enter_timerfd_settime -e syscalls:sys_enter_epoll_wait \
        -- taskset -c 13,14 build/bench/webview_chromium_bench \
           --benchmark_filter='BM_AwaitedEvaluateInCoroutine$' --benchmark_min_time=1
    perf script -i calls.data -F comm,tid,pid,time,event,trace | bench/trace_stages.py

TRACE_START=ov-cdp-write times from the pipe writer's writes instead, for
round trips that a mini-app's logic drives. A bare client's trace has no reader thread; pass its process's name (as the
kernel shortens it) as the first argument instead (default "webview_chromiu").

Each call starts where the benchmark's thread writes a command to a browser
(a write of more than 8 bytes: 8 is an event counter's wake) and ends at its
next one. In between, the steps of our process's threads are listed: who wakes
whom, when a woken thread gets a core, and its reads. Calls with the same steps
are grouped; for the commonest groups the median time of each step since the
one before it is printed, with each thread's median time on a core per call.
"""
import collections
import os
import re
import statistics
import sys

LINE = re.compile(r"^\s*(?P<comm>.+?)\s+(?P<pid>-?\d+)/(?P<tid>-?\d+)\s+(?P<time>\d+\.\d+):\s+(?P<event>[\w:]+):\s*(?P<trace>.*)$")
WAKE = re.compile(r"comm=(?P<comm>.+?) pid=(?P<pid>\d+) ")
SWITCH = re.compile(r"prev_comm=(?P<pcomm>.+?) prev_pid=(?P<ppid>\d+) .*==> next_comm=(?P<ncomm>.+?) next_pid=(?P<npid>\d+)")
# Some perf versions print the syscall tracepoints' fields as "count: 0x40" and
# the return value bare, others as "count=64" and "ret=64".
WRITE = re.compile(r"count(?:: (?P<hex>0x[0-9a-f]+)|=(?P<dec>\d+))")
RET = re.compile(r"(?:ret=)?(?P<ret>-?(?:0x[0-9a-f]+|\d+))$")


def role_of(comm, tid, pid, main):
    if tid == main:
        return "caller"
    for prefix, name in (("ov-cdp-read", "reader"), ("ov-cdp-write", "writer"), ("ov-webmsg", "worker"),
                         ("ov-webview-ui", "ui")):
        if comm.startswith(prefix):
            return name
    return None


def main():
    events = []
    comms = {}
    reader_pid = None
    for raw in sys.stdin:
        m = LINE.match(raw)
        if not m:
            continue
        comm, pid, tid = m["comm"], int(m["pid"]), int(m["tid"])
        comms[tid] = (comm, pid)
        if comm.startswith("ov-cdp-read"):
            reader_pid = pid
        events.append((float(m["time"]), comm, pid, tid, m["event"], m["trace"]))
    if reader_pid is None:
        # A bare client has no reader thread: its process is named by the first argument.
        name = sys.argv[1] if len(sys.argv) > 1 else "webview_chromiu"
        reader_pid = next((pid for tid, (comm, pid) in comms.items() if comm.startswith(name) and tid == pid), None)
    if reader_pid is None:
        sys.exit("no ov-cdp-read thread nor the named process in the trace")
    main_tid = reader_pid  # the benchmark's own thread: the process's first
    ours = {tid for tid, (_, pid) in comms.items() if pid == reader_pid}
    # Round trips driven by another of our threads (a mini-app's logic, whose
    # commands the pipe's writer sends) start at that thread's writes instead.
    start = os.environ.get("TRACE_START")
    if start:
        # The busiest thread of that name: other processes may have run on the cores.
        busy = collections.Counter(e[3] for e in events if e[1].startswith(start))
        if not busy:
            sys.exit(f"no thread named {start} in the trace")
        main_tid = busy.most_common(1)[0][0]
        reader_pid = comms[main_tid][1]
        ours = {tid for tid, (_, pid) in comms.items() if pid == reader_pid}

    def role(tid):
        if tid not in ours:
            return "browser"
        comm, pid = comms[tid]
        return role_of(comm, tid, pid, main_tid) or comm

    calls = []
    current = None
    on_cpu = {}  # tid -> time it got a core
    for time, comm, pid, tid, event, trace in events:
        if event == "sched:sched_switch":
            s = SWITCH.search(trace)
            if not s:
                continue
            prev, nxt = int(s["ppid"]), int(s["npid"])
            if prev in ours and prev in on_cpu and current is not None:
                current["cpu"][role(prev)] += time - on_cpu.pop(prev)
            on_cpu.pop(prev, None)
            if nxt in ours:
                on_cpu[nxt] = time
                if current is not None:
                    current["steps"].append((time, f"{role(nxt)} on a core"))
            continue
        if event == "syscalls:sys_enter_write" and tid == main_tid:
            w = WRITE.search(trace)
            if w and int(w["hex"] or w["dec"], 0) > 8:
                if current is not None:
                    current["end"] = time
                    for t, start in on_cpu.items():
                        if t in ours:
                            current["cpu"][role(t)] += time - max(start, current["start"])
                    calls.append(current)
                current = {"start": time, "steps": [], "cpu": collections.Counter(), "calls": collections.Counter()}
                for t in list(on_cpu):
                    on_cpu[t] = time
            continue
        if current is None:
            continue
        if event.startswith("syscalls:sys_enter_") and tid in ours:
            current["calls"][f"{role(tid)} {event[len('syscalls:sys_enter_'):]}"] += 1
        if event == "sched:sched_wakeup":
            w = WAKE.search(trace)
            if w and int(w["pid"]) in ours:
                target = int(w["pid"])
                current["steps"].append((time, f"{role(tid)} wakes {role(target)}"))
        elif event == "syscalls:sys_exit_read" and tid in ours:
            r = RET.search(trace.strip())
            ret = int(r["ret"], 0) if r else 0
            if 0 < ret < 1 << 63:
                current["steps"].append((time, f"{role(tid)} reads"))

    if not calls:
        sys.exit("no calls found")
    groups = collections.defaultdict(list)
    for c in calls:
        # Repeated labels in a row (a thread reading twice) count once.
        labels = []
        for _, label in c["steps"]:
            if not labels or labels[-1] != label:
                labels.append(label)
        groups[tuple(labels)].append(c)
    total = statistics.median(c["end"] - c["start"] for c in calls) * 1e6
    print(f"{len(calls)} calls, median {total:.1f} us from one command's write to the next")
    for labels, members in sorted(groups.items(), key=lambda kv: -len(kv[1]))[:3]:
        share = 100.0 * len(members) / len(calls)
        print(f"\n{len(members)} calls ({share:.0f} %) with these steps:")
        print(f"  {'step':40} {'since last':>10} {'since write':>11}  (median us)")
        deltas = collections.defaultdict(list)
        offsets = collections.defaultdict(list)
        for c in members:
            seen = []
            last = c["start"]
            for time, label in c["steps"]:
                if seen and seen[-1][0] == label:
                    continue
                seen.append((label, time))
            for i, (label, time) in enumerate(seen):
                deltas[i].append(time - last)
                offsets[i].append(time - c["start"])
                last = time
            deltas[len(seen)].append(c["end"] - last)
            offsets[len(seen)].append(c["end"] - c["start"])
        for i, label in enumerate(list(labels) + ["next write (caller)"]):
            print(f"  {label:40} {statistics.median(deltas[i]) * 1e6:10.1f} {statistics.median(offsets[i]) * 1e6:11.1f}")
        cpu = collections.defaultdict(list)
        for c in members:
            for r in set(c["cpu"]) | {"caller"}:
                cpu[r].append(c["cpu"][r])
        print("  on a core per call (us): " + ", ".join(
            f"{r} {statistics.median(v) * 1e6:.1f}" for r, v in sorted(cpu.items())))
        counted = sorted(set().union(*(c["calls"] for c in members)))
        if counted:
            print("  system calls per call (mean): " + ", ".join(
                f"{k} {sum(c['calls'][k] for c in members) / len(members):.2f}" for k in counted))


if __name__ == "__main__":
    main()
