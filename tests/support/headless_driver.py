"""brontal-headless on a fresh HOME for the Python drivers of the integration tests: one call at a
time, the gateway stand-in's request record, and a recording double for the broad kill."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

DOUBLE = """#!/bin/sh
printf '%s\\n' "$(basename "$0") $*" >> "$(dirname "$0")/calls.log"
exit 0
"""


LIVE = []


def fail(msg):
    print("FAIL:", msg)
    # End of input makes each driver stop the gateway it started.
    for p in LIVE:
        if p.poll() is None:
            try:
                p.communicate(input="", timeout=30)
            except Exception:
                p.kill()
    sys.exit(1)


def check(cond, msg):
    if not cond:
        fail(msg)


class Driver:
    """One brontal-headless on a fresh HOME; calls go one at a time, each after the last answer."""

    def __init__(self, stage, extra_env=None):
        self.home = tempfile.mkdtemp(prefix="brontal-driver-")
        tools = os.path.join(self.home, "tools")
        os.makedirs(tools)
        with open(os.path.join(tools, "pkill"), "w") as f:
            f.write(DOUBLE)
        os.chmod(os.path.join(tools, "pkill"), 0o755)
        self.data = os.path.join(self.home, ".brontal")
        self.record = os.path.join(self.home, "record.jsonl")
        env = dict(os.environ, HOME=self.home, OPENCLAW_STANDIN_RECORD=self.record)
        env.update(extra_env or {})
        self.proc = subprocess.Popen([os.path.join(stage, "bin", "brontal-headless"), "--tools", tools],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env, text=True)
        LIVE.append(self.proc)
        self.events = []
        self.next_id = 1

    def call(self, cmd, args=None):
        return self.call_text(cmd, json.dumps(args or {}))

    def call_text(self, cmd, args_text):
        """A call whose arguments go as written, for texts json.dumps cannot make (a repeated key)."""
        i = self.next_id
        self.next_id += 1
        self.proc.stdin.write(f'{{"id": {i}, "cmd": {json.dumps(cmd)}, "args": {args_text}}}\n')
        self.proc.stdin.flush()
        while True:
            line = self.proc.stdout.readline()
            if not line:
                fail(f"headless ended during {cmd}: " + self.proc.stderr.read())
            msg = json.loads(line)
            if "event" in msg:
                self.events.append(msg)
            elif msg.get("id") == i:
                msg.pop("id")
                return msg

    def methods(self):
        """The requests the stand-in recorded so far, as (method, params)."""
        if not os.path.exists(self.record):
            return []
        out = []
        for line in open(self.record, encoding="utf-8"):
            r = json.loads(line)
            if r.get("kind") == "request" and not r.get("beforeConnect") and r.get("method") != "connect":
                out.append((r["method"], r.get("params")))
        return out

    def close(self):
        self.proc.stdin.close()
        err = self.proc.stderr.read()
        rc = self.proc.wait(timeout=60)
        check(rc == 0, f"exit status {rc}\n{err}")
        shutil.rmtree(self.home, ignore_errors=True)
        return err
