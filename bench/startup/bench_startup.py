#!/usr/bin/env python3
"""Cold start-up: bootstrap_openclaw to "Ready" through brontal-headless, against the gateway
stand-in's own start (spawn to port answering), each on a fresh HOME.

Two gateways: one that pairs its own backend device when it starts (the repair finds the grant
and runs nothing), and one that wants that device paired (the repair runs its Node scripts).

Usage: bench_startup.py STAGE_DIR [RUNS]
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

STAGE = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
PORT = 18889
DOUBLE = "#!/bin/sh\nexit 0\n"


def port_open():
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", PORT)) == 0


def wait_port_free():
    deadline = time.monotonic() + 10
    while port_open():
        if time.monotonic() > deadline:
            sys.exit(f"port {PORT} stays busy")
        time.sleep(0.05)


def standin_start(extra_env):
    """Spawn to the first accepted connection, as the manager starts it."""
    home = tempfile.mkdtemp(prefix="brontal-bench-")
    project = os.path.join(STAGE, "Resources", "openclaw")
    env = dict(os.environ, HOME=home, OPENCLAW_STATE_DIR=home, OPENCLAW_HOME=home,
               OPENCLAW_CONFIG_PATH=os.path.join(home, ".openclaw.json"), OPENCLAW_GATEWAY_PORT=str(PORT),
               OPENCLAW_GATEWAY_TOKEN="bench", NODE_ENV="production", **extra_env)
    t0 = time.monotonic()
    p = subprocess.Popen([os.path.join(STAGE, "Resources", "node", "bin", "node"),
                          os.path.join(project, "openclaw.mjs"), "gateway", "--port", str(PORT)],
                         cwd=project, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not port_open():
            if p.poll() is not None:
                sys.exit("stand-in ended before listening")
            time.sleep(0.002)
        return (time.monotonic() - t0) * 1000
    finally:
        p.terminate()
        p.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)


def bootstrap(extra_env):
    """(bootstrap call to its answer, driver spawn to the answer), in ms."""
    home = tempfile.mkdtemp(prefix="brontal-bench-")
    tools = os.path.join(home, "tools")
    os.makedirs(tools)
    with open(os.path.join(tools, "pkill"), "w") as f:
        f.write(DOUBLE)
    os.chmod(os.path.join(tools, "pkill"), 0o755)
    t_spawn = time.monotonic()
    p = subprocess.Popen([os.path.join(STAGE, "bin", "brontal-headless"), "--tools", tools], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=dict(os.environ, HOME=home, **extra_env), text=True)
    try:
        p.stdin.write('{"id":0,"cmd":"get_openclaw_startup_status"}\n')
        p.stdin.flush()
        while json.loads(p.stdout.readline()).get("id") != 0:
            pass
        t_call = time.monotonic()
        p.stdin.write('{"id":1,"cmd":"bootstrap_openclaw"}\n')
        p.stdin.flush()
        answers = {}
        while 2 not in answers:
            line = p.stdout.readline()
            if not line:
                sys.exit("driver ended early")
            msg = json.loads(line)
            if "id" in msg:
                answers[msg["id"]] = msg
                if msg["id"] == 1:
                    t_done = time.monotonic()
                    # Asked only now: the driver runs task commands side by side.
                    p.stdin.write('{"id":2,"cmd":"get_openclaw_startup_status"}\n')
                    p.stdin.flush()
        if answers[1] != {"id": 1, "ok": True, "result": None} or answers[2]["result"] != "Ready":
            sys.exit(f"bootstrap did not reach Ready: {answers}")
        return (t_done - t_call) * 1000, (t_done - t_spawn) * 1000
    finally:
        p.stdin.close()
        p.stdout.read()
        p.wait(timeout=60)
        shutil.rmtree(home, ignore_errors=True)


def measure(label, extra_env, target):
    own, boot, whole = [], [], []
    for _ in range(RUNS):
        own.append(standin_start(extra_env))
        wait_port_free()
        b, w = bootstrap(extra_env)
        boot.append(b)
        whole.append(w)
        wait_port_free()
    med = statistics.median
    runs = lambda vs: ", ".join(f"{v:.0f}" for v in vs)
    print(label)
    print(f"  stand-in own start (spawn to listening): median {med(own):.0f} ms  (runs: {runs(own)})")
    print(f"  bootstrap_openclaw to Ready:             median {med(boot):.0f} ms  (runs: {runs(boot)})")
    print(f"  driver start to Ready:                   median {med(whole):.0f} ms")
    print(f"  bootstrap overhead over the stand-in:    median {med(boot) - med(own):.0f} ms{target}")


def main():
    wait_port_free()
    measure("gateway that pairs its own backend device", {"OPENCLAW_STANDIN_BACKEND": "granted"},
            " (target: at most 150 ms)")
    measure("gateway that wants its backend device paired (repair: two bootstrap runs and an approval)",
            {"OPENCLAW_STANDIN_BACKEND": "pair"}, "")


if __name__ == "__main__":
    main()
