#!/usr/bin/env python3
"""The gateway commands through brontal-headless, and the exit clean-up's pidfile fallback.

Usage: headless_gateway_test.py STAGE_DIR CASE   (CASE: commands | pidfile)
The broad kill is always a recording double (--tools); kill, ps and lsof are the system's.
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid

STAGE = os.path.abspath(sys.argv[1])
CASE = sys.argv[2]
HEADLESS = os.path.join(STAGE, "bin", "brontal-headless")

DOUBLE = """#!/bin/sh
printf '%s\\n' "$(basename "$0") $*" >> "$(dirname "$0")/calls.log"
exit 0
"""


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def port_open():
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", 18889)) == 0


def setup():
    home = tempfile.mkdtemp(prefix="brontal-headless-")
    tools = os.path.join(home, "tools")
    os.makedirs(tools)
    path = os.path.join(tools, "pkill")
    with open(path, "w") as f:
        f.write(DOUBLE)
    os.chmod(path, 0o755)
    env = dict(os.environ, HOME=home)
    return home, tools, env


def run_headless(env, tools, lines, wait_between=None):
    p = subprocess.Popen([HEADLESS, "--tools", tools], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env, text=True)
    answers = {}
    for line in lines:
        p.stdin.write(json.dumps(line) + "\n")
        p.stdin.flush()
        while line.get("id") not in answers:
            out = p.stdout.readline()
            if not out:
                fail("headless ended early: " + p.stderr.read())
            msg = json.loads(out)
            if "id" in msg:
                answers[msg["id"]] = msg
        if wait_between:
            wait_between(answers[line["id"]])
    p.stdin.close()
    rest_out = p.stdout.read()
    err = p.stderr.read()
    rc = p.wait(timeout=60)
    return answers, err, rc


def case_commands():
    home, tools, env = setup()
    data = os.path.join(home, ".brontal")
    pidfile = os.path.join(data, "openclaw-gateway.pid.json")
    seen = {}

    def between(answer):
        if answer["id"] == 2:
            seen["running"] = port_open()
            with open(pidfile) as f:
                seen["record"] = json.load(f)
            pid = seen["record"]["pid"]
            if os.getpgid(pid) != pid:
                fail("gateway does not lead its own group")
        elif answer["id"] == 3:
            if port_open() or os.path.exists(pidfile):
                fail("stop_openclaw left the port busy or the pidfile")
        elif answer["id"] == 5:
            with open(pidfile) as f:
                seen["record"] = json.load(f)

    answers, err, rc = run_headless(env, tools, [
        {"id": 1, "cmd": "get_openclaw_status", "args": {}},
        {"id": 2, "cmd": "start_openclaw", "args": {"callbackPort": 30889}},
        {"id": 3, "cmd": "stop_openclaw", "args": {}},
        {"id": 4, "cmd": "force_kill_openclaw_port_occupants", "args": {}},
        {"id": 5, "cmd": "start_openclaw", "args": {"callbackPort": 30889}},
    ], between)
    status = answers[1]
    if not status.get("ok"):
        fail(f"status: {status}")
    res = status["result"]
    want = {
        "installed": True,
        "running": False,
        "status": "bundled",
        "nodePath": os.path.join(STAGE, "Resources", "node", "bin", "node"),
        "openclawPath": os.path.join(STAGE, "Resources", "openclaw", "openclaw.mjs"),
    }
    if res != want:
        fail(f"status {res} != {want}")
    if answers[2] != {"id": 2, "ok": True, "result": True}:
        fail(f"start: {answers[2]}\n{err}")
    if not seen.get("running"):
        fail("gateway not listening after start")
    if answers[3] != {"id": 3, "ok": True, "result": None}:
        fail(f"stop: {answers[3]}")
    if answers[4] != {"id": 4, "ok": False, "error": "未找到占用 18889 端口的监听进程"}:
        fail(f"force kill with nothing listening: {answers[4]}")
    if answers[5] != {"id": 5, "ok": True, "result": True}:
        fail(f"second start: {answers[5]}")
    pid = seen["record"]["pid"]
    if rc != 0:
        fail(f"exit status {rc}")
    # End of input stopped it.
    if port_open():
        fail("port still answers after exit")
    if os.path.exists(pidfile):
        fail("pidfile left behind")
    try:
        os.kill(pid, 0)
        fail("gateway still alive after exit")
    except ProcessLookupError:
        pass


def case_pidfile():
    for right in (True, False):
        home, tools, env = setup()
        data = os.path.join(home, ".brontal")
        os.makedirs(data)
        marker = str(uuid.uuid4())
        proc = subprocess.Popen(["sleep", "300"], env=dict(os.environ, OPENCLAW_MANAGED_MARKER=marker),
                                start_new_session=True)
        threading.Thread(target=proc.wait, daemon=True).start()  # reaps it as soon as it dies
        recorded = marker if right else str(uuid.uuid4())
        pidfile = os.path.join(data, "openclaw-gateway.pid.json")
        with open(pidfile, "w") as f:
            json.dump({"pid": proc.pid, "marker": recorded, "started_at_ms": 1, "entry": "openclaw.mjs"}, f)
        _, err, rc = run_headless(env, tools, [])
        time.sleep(0.2)
        alive = proc.poll() is None
        if right:
            if alive:
                fail("marked process survived the exit clean-up\n" + err)
            for line in (f"[OpenClaw] Stopping managed process from pidfile (pid={proc.pid}, marker={marker})",
                         "OpenClaw stopped via pidfile fallback",
                         "OpenClaw cleanup already handled, skip"):
                if line not in err:
                    fail(f"log lacks {line!r}:\n{err}")
            if os.path.exists(pidfile):
                fail("pidfile kept after the stop")
        else:
            if not alive:
                fail("a process without the marker was killed")
            want = f"[OpenClaw] PID {proc.pid} does not match marker from pidfile, skip kill to avoid accidental termination"
            if want not in err:
                fail(f"log lacks the warning:\n{err}")
            if not os.path.exists(pidfile):
                fail("pidfile removed for a foreign process")
            proc.kill()
        if rc != 0:
            fail(f"exit status {rc}")


{"commands": case_commands, "pidfile": case_pidfile}[CASE]()
print("ok")
