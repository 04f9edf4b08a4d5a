#!/usr/bin/env python3
"""Cold start to the page's first message, and memory, of the app against a bare WebKitGTK window
that shows the same built page with the same bridge script, under one private Xvfb.

Each run starts the program on a fresh HOME; the start is the spawn, the first message the moment
the native side first reads a page message (stamped by a preloaded library in both programs).
Memory is read a few seconds after that first message, over the program and every process it
started (WebKit's web and network processes), leaving out the gateway (node) and what it starts.
Runs alternate between the two programs; the first pair warms the file cache and is not counted.

Usage: bench_window.py --app BIN --bare BIN --stamp LIB --dist DIR --bridge JS [--runs N] [--settle S]
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from harness import xvfb  # noqa: E402

GATEWAY_PORT = 18889
PKILL_DOUBLE = "#!/bin/sh\nexit 0\n"


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def children_map():
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        kids.setdefault(ppid, []).append(int(d))
    return kids


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def rollup(pid):
    """(rss kB, pss kB) of one process."""
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def memory(root):
    """{process name: (count, rss kB, pss kB)} over the tree under root, the gateway's subtree left out."""
    kids = children_map()
    seen, todo = {}, [root]
    while todo:
        pid = todo.pop()
        name = comm(pid)
        if name == "node":
            continue
        rss, pss = rollup(pid)
        n, r, p = seen.get(name, (0, 0, 0))
        seen[name] = (n + 1, r + rss, p + pss)
        todo.extend(kids.get(pid, []))
    return seen


def read_steps(path):
    steps = {}
    try:
        with open(path) as f:
            for line in f:
                name, _, ns = line.partition(" ")
                if line.endswith("\n") and ns.strip().isdigit():
                    steps[name] = int(ns)
    except OSError:
        pass
    return steps


def one_run(cmd, display, settle, stamp_lib):
    work = tempfile.mkdtemp(prefix="brontal-bench-window-")
    home, tmp, tools = (os.path.join(work, d) for d in ("home", "tmp", "tools"))
    for d in (home, tmp, tools):
        os.makedirs(d)
    with open(os.path.join(tools, "pkill"), "w") as f:  # a force stop never reaches other processes
        f.write(PKILL_DOUBLE)
    os.chmod(os.path.join(tools, "pkill"), 0o755)
    stamp = os.path.join(work, "first-message")
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.update(HOME=home, TMPDIR=tmp, DISPLAY=display, WEBKIT_DISABLE_COMPOSITING_MODE="1", NO_AT_BRIDGE="1",
               PATH=tools + os.pathsep + env.get("PATH", "/usr/bin:/bin"), LD_PRELOAD=stamp_lib,
               BRONTAL_BENCH_FIRST_MESSAGE=stamp)
    log = open(os.path.join(work, "output.log"), "wb")
    t0 = time.monotonic_ns()
    p = subprocess.Popen(cmd, env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        first = None
        while first is None:
            if p.poll() is not None or time.monotonic() > deadline:
                sys.exit(f"{cmd[0]} sent no page message (ended: {p.returncode}); its output:\n"
                         + open(os.path.join(work, "output.log"), errors="replace").read()[-3000:])
            steps = read_steps(stamp)
            first = steps.get("first-message")
            time.sleep(0.005)
        time.sleep(settle)
        return {k: (v - t0) / 1e6 for k, v in read_steps(stamp).items()}, memory(p.pid)
    finally:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        log.close()
        end = time.monotonic() + 20
        while port_open(GATEWAY_PORT) and time.monotonic() < end:  # the app's gateway stops with it
            time.sleep(0.05)
        shutil.rmtree(work, ignore_errors=True)


def totals(mem):
    return sum(v[1] for v in mem.values()), sum(v[2] for v in mem.values())


def main():
    ap = argparse.ArgumentParser()
    for a in ("--app", "--bare", "--stamp", "--dist", "--bridge"):
        ap.add_argument(a, required=True)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--settle", type=float, default=5.0)
    o = ap.parse_args()
    if port_open(GATEWAY_PORT):
        sys.exit(f"port {GATEWAY_PORT} is taken: run this in a network namespace of its own")
    programs = {"app": [o.app], "bare": [o.bare, o.dist, o.bridge]}
    steps = {k: [] for k in programs}
    mems = {k: [] for k in programs}
    with xvfb() as display:
        for i in range(o.runs + 1):
            order = ("app", "bare") if i % 2 == 0 else ("bare", "app")
            for k in order:
                at, mem = one_run(programs[k], display, o.settle, os.path.abspath(o.stamp))
                if i > 0:
                    steps[k].append(at)
                    mems[k].append(mem)
    med = statistics.median
    runs = lambda vs: ", ".join(f"{v:.0f}" for v in vs)
    first = {k: [s["first-message"] for s in steps[k]] for k in programs}
    print(f"cold start to the page's first message ({o.runs} runs each, fresh HOME, one Xvfb):")
    for k, label in (("app", "app"), ("bare", "bare WebKitGTK window")):
        at = lambda step: med(s.get(step, float("nan")) for s in steps[k])
        print(f"  {label:<22} median {med(first[k]):6.0f} ms  (runs: {runs(first[k])}); steps from spawn: "
              f"libraries loaded {at('loaded'):.0f}, gtk_init {at('gtk-init'):.0f}, page asked for {at('load-uri'):.0f}")
    print(f"  app over bare: {med(first['app']) / med(first['bare']):.2f}x (goal: at most 1.1x)")
    print(f"memory {o.settle:.0f} s after the first message, every process of the program but the gateway (median):")
    for k, label in (("app", "app"), ("bare", "bare WebKitGTK window")):
        rss = med(totals(m)[0] for m in mems[k]) / 1024
        pss = med(totals(m)[1] for m in mems[k]) / 1024
        last = mems[k][-1]
        parts = ", ".join(f"{name} x{n} {p / 1024:.0f}" for name, (n, _, p) in sorted(last.items()))
        print(f"  {label:<22} PSS {pss:6.1f} MB  RSS {rss:6.1f} MB  (PSS MB by process, last run: {parts})")
    a = med(totals(m)[1] for m in mems["app"])
    b = med(totals(m)[1] for m in mems["bare"])
    print(f"  app over bare (PSS): {a / b:.2f}x, {(a - b) / 1024:+.1f} MB")


if __name__ == "__main__":
    main()
