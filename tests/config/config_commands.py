#!/usr/bin/env python3
"""Drives brontal-headless through the model store, model settings and opener commands."""
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import threading

HEADLESS = sys.argv[1]
UUID_V4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def make_tools(home):
    # Recording doubles for every system utility; the opener notes each address it is given.
    tools = os.path.join(home, "tools")
    os.makedirs(tools)
    for name, code in (("xdg-open", 0), ("kill", 1), ("ps", 1), ("lsof", 1), ("pkill", 1)):
        path = os.path.join(tools, name)
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{tools}/{name}.calls"\nexit {code}\n')
        os.chmod(path, 0o755)
    return tools


def calls_of(tools, name):
    try:
        return open(os.path.join(tools, name + ".calls")).read().splitlines()
    except FileNotFoundError:
        return []


def run(home, calls):
    lines = [json.dumps({"id": i, "cmd": c, "args": a}) for i, (c, a) in enumerate(calls, 1)]
    tools = os.path.join(home, "tools")
    out = subprocess.run([HEADLESS, "--tools", tools], input="\n".join(lines) + "\n", capture_output=True, text=True,
                         env={**os.environ, "HOME": home}, timeout=60)
    check(out.returncode == 0, f"headless exit {out.returncode}: {out.stderr[-2000:]}")
    answers = {}
    for line in out.stdout.splitlines():
        msg = json.loads(line)
        if "id" in msg:
            answers[msg["id"]] = msg
    return [answers.get(i) for i in range(1, len(calls) + 1)]


def watch_modes(data_dir, stop, seen):
    # Every file that shows up in the data directory, temporary ones included, must be 0600.
    while not stop.is_set():
        try:
            for e in os.scandir(data_dir):
                try:
                    st = e.stat(follow_symlinks=False)
                except FileNotFoundError:
                    continue
                if stat.S_ISREG(st.st_mode):
                    seen[e.name] = seen.get(e.name, set()) | {stat.S_IMODE(st.st_mode)}
        except FileNotFoundError:
            pass


def upsert(id_, key, model, name="", api_key="k", url="u"):
    args = {"id": id_, "modelId": model, "modelName": name, "apiKey": api_key, "baseUrl": url}
    if key is not None:
        args["providerKey"] = key
    return ("upsert_custom_model_config", args)


def main():
    home = tempfile.mkdtemp(prefix="brontal-config-")
    data = os.path.join(home, ".brontal")
    os.makedirs(data, mode=0o700)
    tools = make_tools(home)
    stop, seen = threading.Event(), {}
    watcher = threading.Thread(target=watch_modes, args=(data, stop, seen))
    watcher.start()

    r = run(home, [
        upsert("", "p", " m "),
        upsert("other", "p", "m"),
        upsert("", None, "c1", "C1"),
        upsert("", "p", "  "),
        upsert("", " kv ", "x"),
        ("set_official_model_provider", {"apiKey": " K ", "baseUrl": "U"}),
        ("set_official_model_provider_models", {"models": [{"model_id": " a ", "model_name": ""},
                                                           ["a", "dup"], ["b", "B"]]}),
        ("get_model_config", {}),
        ("get_feishu_config", {}),
    ])
    check(r[0] == {"id": 1, "ok": True, "result": None}, f"first upsert: {r[0]}")
    check(r[1] and r[1].get("error") == "provider_key + 模型 ID 组合不能重复", f"conflict: {r[1]}")
    check(r[2] and r[2].get("ok"), f"upsert without providerKey: {r[2]}")
    check(r[3] and r[3].get("error") == "model_id is required", f"blank model id: {r[3]}")
    check(r[4] and r[4].get("error") == "自定义模型的 provider_key 不能为 kv", f"kv key: {r[4]}")
    cfg = (r[7] or {}).get("result") or {}
    customs = cfg.get("custom_models", [])
    check(len(customs) == 2, f"custom models: {customs}")
    if len(customs) == 2:
        check(customs[0]["provider_key"] == "custom" and customs[0]["model_id"] == "c1", f"newest first: {customs}")
        m = customs[1]
        check(UUID_V4.match(m["id"]) is not None, f"uuid v4 id: {m['id']}")
        check((m["provider_key"], m["model_id"], m["model_name"], m["api_key"], m["base_url"]) ==
              ("p", "m", "m", "k", "u"), f"normalised model: {m}")
    check(cfg.get("official_provider") == {"api_key": "K", "base_url": "U",
                                           "models": [{"model_id": "a", "model_name": "a"},
                                                      {"model_id": "b", "model_name": "B"}]},
          f"official provider: {cfg.get('official_provider')}")
    check(r[8] and r[8].get("ok") and r[8].get("result") is None, f"no feishu config: {r[8]}")

    store = os.path.join(data, "brontal.json")
    text = open(store, encoding="utf-8").read()
    check(stat.S_IMODE(os.stat(store).st_mode) == 0o600, "brontal.json mode")
    check(text == json.dumps(json.loads(text), indent=2, sort_keys=True, ensure_ascii=False),
          "brontal.json text form")

    # Created 0600 from the start, so the mode watcher never sees the fixture itself wider.
    fd = os.open(os.path.join(data, ".openclaw.json"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump({"agents": {"defaults": {"model": {"primary": "p/v/m"}}},
                   "gateway": {"auth": {"token": "TOKEN"}}}, f)
    r = run(home, [
        ("get_model_config", {}),
        ("open_official_website", {"baseUrl": "http://127.0.0.1:18889?a=1&token=old&b=2#x"}),
        ("open_official_website", {"baseUrl": "https://example.com/x"}),
        ("open_official_website", {"baseUrl": "  "}),
    ])
    cfg = (r[0] or {}).get("result") or {}
    check((cfg.get("provider_key"), cfg.get("model_id")) == ("p", "m"), f"selection from file: {cfg}")
    check(r[1] and r[1].get("result") == "http://127.0.0.1:18889/?a=1&b=2&token=TOKEN#x", f"local open: {r[1]}")
    check(r[2] and r[2].get("result") == "https://example.com/x", f"remote open: {r[2]}")
    check(r[3] and r[3].get("error") == "Official website URL is empty", f"empty address: {r[3]}")
    check(calls_of(tools, "xdg-open") == ["http://127.0.0.1:18889/?a=1&b=2&token=TOKEN#x", "https://example.com/x"],
          f"opened: {calls_of(tools, 'xdg-open')}")

    stop.set()
    watcher.join()
    for name, modes in seen.items():
        check(modes == {0o600}, f"{name} appeared with modes {sorted(oct(m) for m in modes)}")
    if failures:
        sys.exit(1)
    print("config commands: all checks passed")


main()
