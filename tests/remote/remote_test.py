#!/usr/bin/env python3
"""The remote link through brontal-headless with the gateway and backend stand-ins: init_client and
cleanup_client, the callback endpoint, the command relays and reconnection.

Usage: remote_test.py STAGE_DIR BACKEND_SERVER_MJS CASE
  (CASE: link | callback | hostile_peer | bind_refused | relay | reconnect | not_ready | port_held | hang | silent |
   tls | restart_signin | hostile | stuck | big_frame)
"""
import ctypes
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

STAGE = os.path.abspath(sys.argv[1])
BACKEND = os.path.abspath(sys.argv[2])
CASE = sys.argv[3]
BACKEND_URL = "http://127.0.0.1:18080"
CALLBACK = "http://127.0.0.1:30889/callback"
PARAMS = {"params": {"user_id": 1, "device_id": 2, "token": "tk", "gateway_url": "ws://127.0.0.1:18080"}}

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import headless_driver  # noqa: E402
from headless_driver import LIVE  # noqa: E402

DRIVERS = []


def fail(msg):
    for d in DRIVERS:
        with d.lock:
            print("--- log of brontal-headless:\n" + "\n".join(d.log[-60:]))
    headless_driver.fail(msg)


def check(cond, msg):
    if not cond:
        fail(msg)


def wait_for(what, pred, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        v = pred()
        if v:
            return v
        time.sleep(0.05)
    fail("timed out waiting for " + what)


class Backend:
    """The backend stand-in on 127.0.0.1:18080; stops when its stdin closes. With `tls` (a
    certificate and its key, and the CA file that issued it) it serves https and wss."""

    def __init__(self, tls=None):
        args, self.url, self.context = [], BACKEND_URL, None
        if tls:
            cert, key, issuer = tls
            args = ["--tls-cert", cert, "--tls-key", key]
            self.url = BACKEND_URL.replace("http:", "https:")
            # The control calls trust the issuer but take any name: some certificates name another host.
            self.context = ssl.create_default_context(cafile=issuer)
            self.context.check_hostname = False
        self.proc = subprocess.Popen(["node", BACKEND, "--port", "18080", "--exit-with-stdin", *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True)
        LIVE.append(self.proc)
        line = self.proc.stdout.readline()
        check("listening" in line, "backend stand-in did not start: " + line)
        threading.Thread(target=self.proc.stdout.read, daemon=True).start()

    def control(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + "/standin/" + path, data=data, method="GET" if body is None else "POST",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10, context=self.context) as r:
            return json.loads(r.read())

    def record(self, kinds):
        return self.control("record?kind=" + kinds)["entries"]

    def frames(self):
        return [e["json"] for e in self.record("frame") if "json" in e]

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


class Driver(headless_driver.Driver):
    """The shared driver, with its answers, events and log read as they come, so calls may overlap
    and the log can be watched while they run."""

    def __init__(self, extra_env=None):
        super().__init__(STAGE, extra_env)
        DRIVERS.append(self)
        self.lock = threading.Lock()
        self.answers, self.log = {}, []
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read_out(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            with self.lock:
                if "event" in msg:
                    self.events.append(msg)
                    if msg["event"] == "openclaw-response":
                        print(line.strip())
                else:
                    self.answers[msg["id"]] = msg

    def _read_err(self):
        for line in self.proc.stderr:
            with self.lock:
                self.log.append(line.rstrip("\n"))

    def send(self, cmd, args=None):
        i = self.next_id
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": i, "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        return i

    def answer(self, i, timeout=60):
        msg = wait_for(f"answer {i}", lambda: self.answers.get(i), timeout)
        msg = dict(msg)
        msg.pop("id")
        return msg

    def call(self, cmd, args=None, timeout=60):
        return self.answer(self.send(cmd, args), timeout)

    def logged(self, text):
        with self.lock:
            return [l for l in self.log if text in l]

    def responses(self):
        with self.lock:
            return [e["payload"] for e in self.events if e["event"] == "openclaw-response"]

    def close(self):
        self.proc.stdin.close()
        rc = self.proc.wait(timeout=60)
        check(rc == 0, f"exit status {rc}")
        shutil.rmtree(self.home, ignore_errors=True)


def curl(*args, body=None, ctype="application/json", url=CALLBACK):
    """(status, headers text, body) of one request made with curl."""
    cmd = ["curl", "-s", "-S", "-o", "-", "-D", "/dev/stderr", "-w", "\n%{http_code}", "--max-time", "10"]
    if ctype is not None:
        cmd += ["-H", "Content-Type: " + ctype]
    if body is not None:
        cmd += ["--data-binary", "@-"]
    cmd += list(args) + [url]
    r = subprocess.run(cmd, input=body.encode() if isinstance(body, str) else body, capture_output=True)
    out = r.stdout.decode(errors="replace")
    text, _, status = out.rpartition("\n")
    return int(status or 0), r.stderr.decode(errors="replace"), text


def started(backend, timings=None):
    """A driver with the gateway up and init_client answered; `timings` shortens the link's
    waits (BRONTAL_TEST_TIMINGS)."""
    d = Driver({"BRONTAL_TEST_TIMINGS": timings} if timings else None)
    r = d.call("bootstrap_openclaw")
    check(r == {"ok": True, "result": None}, f"bootstrap: {r}")
    r = d.call("init_client", PARAMS)
    check(r == {"ok": True, "result": 30889}, f"init_client: {r}")
    wait_for("the link", lambda: backend.record("connect"))
    return d


def signed_in(with_server=True, timings=None):
    backend = Backend()
    d = started(backend, timings)
    if with_server:
        wait_for("the callback server", lambda: d.logged("Callback server listening on http://127.0.0.1:30889"))
    return backend, d


def case_link():
    backend, d = signed_in()
    connect = backend.record("connect")[0]
    check(connect["path"] == "/ws/connect" and connect["outcome"] == "accept", f"connect: {connect}")
    check(connect["query"] == {"user_id": "1", "device_id": "2", "token": "tk"}, f"query: {connect}")
    ping = wait_for("a ping", lambda: backend.record("ping"), 2)[0]
    check(ping["ts"] - connect["ts"] <= 1000, f"ping {ping['ts'] - connect['ts']} ms after the open")
    check(not any("tk" in l.split("token=")[-1][:2] for l in d.logged("token=")), "token in the clear: " +
          "\n".join(d.logged("token=")))
    r = d.call("get_connection_status")
    check(r["result"]["status"] == "connected", f"status: {r}")
    # A second init_client with the link recorded starts nothing.
    r = d.call("init_client", PARAMS)
    check(r == {"ok": True, "result": 30889}, f"second init_client: {r}")
    check(d.logged("[init_client] Already initialized, skipping..."), "no skip line")
    r = d.call("cleanup_client")
    check(r == {"ok": True, "result": None}, f"cleanup_client: {r}")
    r = d.call("get_connection_status")
    check(r["result"] == {"message": "Client not initialized", "status": "disconnected"}, f"status: {r}")
    # The sign-in's link and callback server end with it.
    wait_for("the link to close", lambda: backend.record("close"))
    wait_for("the port to close", lambda: curl(body="{}")[0] == 0)
    time.sleep(6)
    check(len(backend.record("connect")) == 1, "the link connected again after sign-out")
    # Another user's sign-in starts a new link with its own values; two calls at once start one.
    other = {"params": dict(PARAMS["params"], user_id=7, token="tk2")}
    first, second = d.send("init_client", other), d.send("init_client", other)
    for i in (first, second):
        r = d.answer(i)
        check(r == {"ok": True, "result": 30889}, f"init_client again: {r}")
    wait_for("the new link", lambda: len(backend.record("connect")) == 2)
    time.sleep(1)
    check(len(backend.record("connect")) == 2, "overlapping calls started two links")
    check(backend.record("connect")[1]["query"]["user_id"] == "7", "new link with old values")
    status, _, text = curl(body=BODY)
    check((status, text) == (200, '{"status":"ok"}'), f"callback after a new sign-in: {status} {text}")
    d.close()
    backend.stop()


BODY = '{"account_id":"a","messages":[{"type":"text","to":"u"}]}'


def case_callback():
    backend, d = signed_in()
    status, headers, text = curl(body=BODY)
    check((status, text) == (200, '{"status":"ok"}'), f"callback: {status} {text}")
    frame = wait_for("the relayed frame", lambda: [f for f in backend.frames() if f.get("type") == "openclaw_response"])
    want = {"mediaType": None, "mediaUrl": None, "replyTo": None, "text": None, "to": "u", "type": "text"}
    check(frame == [{"type": "openclaw_response", "payload": want}], f"frame: {frame}")
    event = wait_for("the event", d.responses)[0]
    check(list(event) == ["id", "msg_type", "payload", "timestamp"], f"event keys: {list(event)}")
    check(event["msg_type"] == "openclaw_response" and event["payload"] == want, f"event: {event}")

    limit = 2_097_152
    pad = lambda n: '{"account_id":"a","messages":[],"x":"' + "y" * (n - 39) + '"}'
    check(len(pad(limit)) == limit, "pad length")
    table = [
        # (what, curl args, body, content type, status, body text or None)
        ("no content type", [], BODY, None, 415, "Expected request with `Content-Type: application/json`"),
        ("text/plain", [], BODY, "text/plain", 415, "Expected request with `Content-Type: application/json`"),
        ("json with parameters", [], BODY, "application/json; charset=utf-8", 200, '{"status":"ok"}'),
        ("+json subtype", [], BODY, "application/vnd.x+json", 200, '{"status":"ok"}'),
        ("at the limit", [], pad(limit), "application/json", 200, '{"status":"ok"}'),
        ("limit + 1", [], pad(limit + 1), "application/json", 413,
         "Failed to buffer the request body: length limit exceeded"),
        ("not JSON", [], "{", "application/json", 400, None),
        ("trailing text", [], '{"account_id":"a","messages":[]} x', "application/json", 400, None),
        ("long array", [], '["a",[],1]', "application/json", 400, None),
        ("no account", [], '{"messages":[]}', "application/json", 422,
         "Failed to deserialize the JSON body into the target type: missing field `account_id`"),
        ("message without to", [], '{"account_id":"a","messages":[{"type":"t"}]}', "application/json", 422,
         "Failed to deserialize the JSON body into the target type: messages[0]: missing field `to`"),
        ("repeated key", [], '{"account_id":"a","account_id":"b","messages":[]}', "application/json", 422,
         "Failed to deserialize the JSON body into the target type: duplicate field `account_id`"),
        ("short array", [], '["a"]', "application/json", 422,
         "Failed to deserialize the JSON body into the target type: invalid length 1, expected struct OpenClawCallback with 2 elements"),
        ("GET", ["-X", "GET"], None, None, 405, ""),
        ("other path", [], BODY, "application/json", 404, ""),
        ("Origin header", ["-H", "Origin: http://example.com"], BODY, "application/json", 403, ""),
        ("foreign Host", ["-H", "Host: rebound.example:30889"], BODY, "application/json", 403, ""),
        ("localhost Host", ["-H", "Host: localhost:30889"], BODY, "application/json", 200, '{"status":"ok"}'),
    ]
    before = len(backend.frames())
    for what, args, body, ctype, want_status, want_text in table:
        url = CALLBACK.replace("/callback", "/other") if what == "other path" else CALLBACK
        status, headers, text = curl(*args, body=body, ctype=ctype, url=url)
        check(status == want_status, f"{what}: status {status} {text[:200]} {headers[-300:]}")
        if want_text is not None:
            check(text == want_text, f"{what}: body {text[:300]!r}")
        if status not in (200, 404, 405, 403):
            check("text/plain; charset=utf-8" in headers, f"{what}: headers {headers}")
        if what == "GET":
            check("Allow: POST" in headers, f"GET: headers {headers}")
        if what.startswith("not JSON"):
            check(text.startswith("Failed to parse the request body as JSON: "), f"{what}: {text}")
    # Only the four accepted bodies were relayed: two with a message, two with none.
    time.sleep(0.5)
    check(len(backend.frames()) - before == 3, f"relayed {len(backend.frames()) - before}")
    d.close()
    backend.stop()


def raw_exchange(data, user=None):
    """The status line answered to bytes sent as they are (then the end of sending), or "(closed)"
    when the connection ends without one. With `user` the client runs as that uid."""
    script = ("import socket,sys\n"
              "s=socket.create_connection(('127.0.0.1',30889),timeout=10)\n"
              "s.sendall(sys.stdin.buffer.read());s.shutdown(socket.SHUT_WR)\n"
              "got=b''\n"
              "while True:\n"
              "    c=s.recv(65536)\n"
              "    if not c: break\n"
              "    got+=c\n"
              "print(got.split(b'\\r\\n',1)[0].decode(errors='replace') or '(closed)')\n")
    cmd = [sys.executable, "-c", script]
    if user is not None:
        cmd = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + cmd
    r = subprocess.run(cmd, input=data, capture_output=True, timeout=20)
    check(r.returncode == 0, f"client failed: {r.stderr.decode(errors='replace')}")
    return r.stdout.decode().strip()


def case_hostile_peer():
    backend, d = signed_in()
    host, ctype = "Host: 127.0.0.1:30889\r\n", "Content-Type: application/json\r\n"

    def post(extra="", body=BODY, length=True):
        n = f"Content-Length: {len(body)}\r\n" if length else ""
        return ("POST /callback HTTP/1.1\r\n" + host + ctype + extra + n + "\r\n" + body).encode()

    bad, too_large = "HTTP/1.1 400 Bad Request", "HTTP/1.1 431 Request Header Fields Too Large"
    table = [
        ("bare LF line ends", b"POST /callback HTTP/1.1\nHost: 127.0.0.1:30889\n\n", bad),
        ("bad method", post().replace(b"POST", b"P@ST", 1), bad),
        ("bad version", post().replace(b"HTTP/1.1", b"HTTP/x.1", 1), bad),
        ("space in a field name", post("Bad Field: x\r\n"), bad),
        ("control character in a value", post("X-A: a\x01b\r\n"), bad),
        ("length not a number", post("Content-Length: 1x\r\n", "{}", False), bad),
        ("two different lengths", post("Content-Length: 6\r\n"), bad),
        ("length and chunked", post("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n", False), bad),
        ("head cut short", b"POST /callback HTTP/1.1\r\nHost: 127.0", bad),
        ("not HTTP at all", b"\x16\x03\x01\x00\xa5\x01\x00\x00" + b"x" * 50, bad),
        ("head over its limit", post("X-A: " + "a" * 9000 + "\r\n"), too_large),
        ("two Host headers, the first good", post("Host: rebound.example\r\n"), bad),
        ("transfer coding other than chunked", post("Transfer-Encoding: gzip\r\n", BODY, False), bad),
    ]
    for what, data, want in table:
        got = raw_exchange(data)
        check(got == want, f"{what}: {got}")
    time.sleep(0.3)
    check(not backend.frames(), f"a refused request was relayed: {backend.frames()}")
    check(raw_exchange(post("Connection: close\r\n")) == "HTTP/1.1 200 OK", "a good request after them")
    if os.geteuid() == 0 and shutil.which("setpriv"):
        # Another user's socket on this machine: refused before its request is read, nothing relayed.
        got = raw_exchange(post("Connection: close\r\n"), user=65534)
        check(got == "HTTP/1.1 403 Forbidden", f"another user's callback: {got}")
        time.sleep(0.3)
        check(len(backend.frames()) == 1, f"another user's callback was relayed: {backend.frames()}")
    else:
        print("another user's callback not tried: needs root and setpriv")
    d.close()
    backend.stop()


def hold_port_unlistened():
    """A socket bound to 30889 that does not listen. Connections an earlier test closed on that port
    may still linger there (TIME_WAIT) and refuse the bind: then it is made in a network of its own."""
    held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        held.bind(("127.0.0.1", 30889))
        return held
    except OSError:
        held.close()
    libc = ctypes.CDLL(None, use_errno=True)
    check(libc.unshare(0x40000000) == 0, "port 30889 is taken and no network of our own can be made")  # CLONE_NEWNET
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    held.bind(("127.0.0.1", 30889))
    return held


def case_bind_refused():
    # Bound but not listening: the probe finds nothing, the bind fails with the system's words.
    held = hold_port_unlistened()
    try:
        backend = Backend()
        d = started(backend)
        want = ("[init_client] Failed to start callback server: Failed to bind callback server to "
                "127.0.0.1:30889: Address already in use")
        wait_for("the bind failure", lambda: d.logged(want), 5)
        check(d.logged("[init_client] Starting callback server on port 30889"), "no start line")
        r = d.call("get_connection_status")
        check(r["result"]["status"] == "connected", f"status: {r}")
        d.close()
        backend.stop()
    finally:
        held.close()


def replies(backend, kind):
    return [f for f in backend.frames() if f.get("type") == kind]


def case_relay():
    backend, d = signed_in()
    backend.control("push", {"message": {"type": "wx_command", "command": "hello", "message_id": 41}})
    reply = wait_for("the wx reply", lambda: replies(backend, "wx_reply"), 30)
    check(len(reply) == 1 and reply[0]["message_id"] == 41 and reply[0]["result"], f"reply: {reply}")
    check(list(reply[0]) == ["message_id", "result", "type"], f"key order: {reply}")
    # Two at once get two replies; one without an id gets a null one.
    backend.control("push", {"message": {"type": "siri_command", "command": "one", "message_id": 1}})
    backend.control("push", {"message": {"type": "siri_command", "command": "two", "message_id": -3}})
    got = wait_for("two siri replies", lambda: len(replies(backend, "siri_reply")) == 2 and replies(backend, "siri_reply"), 30)
    check(sorted(json.dumps(r["message_id"]) for r in got) == ["1", "null"], f"siri replies: {got}")
    # Junk and unknown types leave the link up.
    backend.control("push", {"text": "not json"})
    backend.control("push", {"message": {"type": "wx_command", "message_id": 9}})
    wait_for("the parse warning", lambda: d.logged("Failed to parse gateway websocket message"))
    # With the gateway stopped the relay gives up and sends nothing.
    r = d.call("stop_openclaw")
    check(r["ok"], f"stop_openclaw: {r}")
    backend.control("push", {"message": {"type": "wx_command", "command": "late", "message_id": 99}})
    wait_for("the relay failure", lambda: d.logged("Failed to forward WX command to OpenClaw: OpenClaw WebSocket not connected"), 15)
    # A long command is logged cut, not whole.
    backend.control("push", {"message": {"type": "wx_command", "command": "z" * 100_000, "message_id": 5}})
    line = wait_for("the long command's line", lambda: d.logged("🎤 WX command: zzz"))[0]
    check(line.endswith("… (cut, 100000 bytes in all)") and len(line) < 17_000, f"logged {len(line)} characters")
    check(len(replies(backend, "wx_reply")) == 1, "a reply went out without the gateway")
    check(len(backend.record("connect")) == 1, "the link dropped")
    d.close()
    backend.stop()


def case_reconnect():
    backend, d = signed_in()
    backend.stop()
    wait_for("the loss", lambda: d.logged("Reconnecting Gateway WebSocket in 5 seconds"))
    time.sleep(1)
    # Queued while the backend is away: sent once, in order, on the next connection.
    for n in range(3):
        status, _, _ = curl(body='{"account_id":"a","messages":[{"type":"t","to":"%d"}]}' % n)
        check(status == 200, f"callback while down: {status}")
    time.sleep(2)
    lost = time.time()
    backend = Backend()
    wait_for("the new link", lambda: backend.record("connect"), 15)
    check(time.time() - lost < 10, "reconnected late")
    got = wait_for("the queued frames", lambda: len(backend.frames()) >= 3 and backend.frames(), 5)
    time.sleep(1)
    got = backend.frames()
    check([f["payload"]["to"] for f in got] == ["0", "1", "2"], f"frames: {got}")
    d.close()
    backend.stop()


def case_not_ready():
    backend = Backend()
    d = Driver()
    r = d.call("init_client", PARAMS)
    check(r == {"ok": False, "error": "OpenClaw 未就绪，请先等待启动完成"}, f"init_client: {r}")
    r = d.call("get_connection_status")
    check(r["result"]["status"] == "disconnected", f"status: {r}")
    check(not backend.record("connect"), "a link started")
    d.close()
    backend.stop()


def case_port_held():
    held = subprocess.Popen([sys.executable, "-m", "http.server", "30889", "--bind", "127.0.0.1"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    LIVE.append(held)
    try:
        wait_for("the held port", lambda: curl(body="{}")[0] != 0)
        backend, d = signed_in(with_server=False)
        check(d.logged("[init_client] Callback server already running on port 30889"), "no warning")
        check(any("WARN" in l for l in d.logged("already running on port 30889")), "not a warning")
        d.close()
        backend.stop()
    finally:
        held.terminate()
        held.wait(timeout=10)


def case_hang():
    # A backend that takes the TCP connection and never answers the upgrade holds one attempt
    # for the handshake limit, not for ever.
    backend = Backend()
    backend.control("handshake", {"mode": "hang"})
    d = started(backend, "backend.handshake_limit=1000,backend.reconnect_delay=200")
    backend.control("handshake", {"mode": "accept"})
    wait_for("the handshake limit", lambda: d.logged("Gateway WebSocket connection error: handshake not finished within 1000 ms"), 10)
    wait_for("the next attempt", lambda: d.logged("Gateway WebSocket connected"), 10)
    d.close()
    backend.stop()


def case_silent():
    # Pongs keep the link past the two intervals that would drop a link without them; a backend
    # that stops answering loses it at the third ping after its last pong.
    backend, d = signed_in(timings="backend.ping_interval=400,backend.reconnect_delay=200")
    time.sleep(1.5)
    check(not d.logged("missed 2 pongs"), "an answering backend lost its link")
    backend.control("silent", {"on": True})
    silent = time.time()
    wait_for("the missed pongs", lambda: d.logged("Gateway WebSocket missed 2 pongs, dropping the connection"), 5)
    check(time.time() - silent > 0.6, "dropped before two intervals without a pong")
    backend.control("silent", {"on": False})
    wait_for("the new link", lambda: len(backend.record("connect")) == 2, 10)
    d.close()
    backend.stop()


QUICK = "backend.ping_interval=400,backend.reconnect_delay=200,backend.write_limit=800"


def case_hostile():
    # A backend that closes, or sends a frame the app refuses, and then keeps the TCP connection
    # open: each ends the connection at once, is logged, and the link comes back; what was posted
    # meanwhile goes out on the new connection.
    backend, d = signed_in(timings=QUICK)
    table = [("close", "Gateway WebSocket closed by server"),
             ("reserved-bits", "Gateway WebSocket read error: The WebSocket frame contained illegal reserved bits"),
             ("bad-utf8", "Gateway WebSocket read error: The WebSocket frame payload was not valid utf8")]
    for n, (kind, line) in enumerate(table, start=2):
        seen = len(d.logged(line))
        backend.control("hostile", {"kind": kind})
        wait_for(f"{kind}: the log line", lambda: len(d.logged(line)) > seen, 3)
        status, _, _ = curl(body='{"account_id":"a","messages":[{"type":"t","to":"%s"}]}' % kind)
        check(status == 200, f"{kind}: callback {status}")
        wait_for(f"{kind}: the new link", lambda: len(backend.record("connect")) == n, 5)
        wait_for(f"{kind}: the callback on it", lambda: [f for f in backend.frames() if f.get("payload", {}).get("to") == kind], 5)
    d.close()
    backend.stop()


def case_stuck():
    # A backend that stops reading: once the socket buffers are full the write does not finish,
    # and the connection is dropped like one that misses its pongs (the pings, 30 s apart, play
    # no part here).
    backend, d = signed_in(timings="backend.reconnect_delay=200,backend.write_limit=800")
    backend.control("hostile", {"kind": "stop-reading"})
    big = '{"account_id":"a","messages":[{"type":"t","to":"u","text":"%s"}]}' % ("y" * 1_900_000)
    dropped = lambda: d.logged("Gateway WebSocket write not finished within 800 ms, dropping the connection")
    for _ in range(40):
        if dropped():
            break
        curl(body=big)
    wait_for("the dropped connection", dropped, 5)
    wait_for("the new link", lambda: len(backend.record("connect")) == 2, 5)
    d.close()
    backend.stop()


def case_big_frame():
    # A frame over the 8 MiB limit ends the connection with a log line; the link comes back.
    backend, d = signed_in(timings=QUICK)
    backend.control("hostile", {"kind": "big", "bytes": 8 * 1024 * 1024 + 1})
    wait_for("the refusal", lambda: d.logged(
        "Gateway WebSocket read error: The WebSocket message exceeded the locally configured limit"), 5)
    wait_for("the new link", lambda: len(backend.record("connect")) == 2, 5)
    d.close()
    backend.stop()


def make_certs(d):
    """A test CA with a certificate it signs for localhost and one for another name, and a
    certificate for localhost that signs itself; each as (cert, key, issuer's cert)."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2"]

    def openssl(*args):
        r = subprocess.run(["openssl", *args], cwd=d, capture_output=True, text=True)
        check(r.returncode == 0, "openssl " + " ".join(args) + ": " + r.stderr)

    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=test-ca")
    for name, cn, alt in [("good", "localhost", "DNS:localhost,IP:127.0.0.1"), ("other", "other.test", "DNS:other.test")]:
        openssl("req", *ec[:-2], "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + cn)
        with open(os.path.join(d, name + ".ext"), "w") as f:
            f.write("subjectAltName=" + alt + "\n")
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "2", "-extfile", name + ".ext", "-out", name + ".pem")
    openssl("req", "-x509", *ec, "-keyout", "self.key", "-out", "self.pem", "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1")
    path = lambda n: os.path.join(d, n)
    return {"good": (path("good.pem"), path("good.key"), path("ca.pem")),
            "other": (path("other.pem"), path("other.key"), path("ca.pem")),
            "self": (path("self.pem"), path("self.key"), path("self.pem"))}


def case_tls():
    # wss:// to a backend whose certificate the trust store (only the test CA, through
    # SSL_CERT_FILE) vouches for and which names the host; the two that fail a check get no link.
    d_certs = tempfile.mkdtemp(prefix="brontal-tls-")
    certs = make_certs(d_certs)
    token = "tls-token-0123456789abcdef"
    params = {"params": dict(PARAMS["params"], token=token, gateway_url="wss://localhost:18080")}
    d = Driver({"SSL_CERT_FILE": certs["good"][2]})
    r = d.call("bootstrap_openclaw")
    check(r == {"ok": True, "result": None}, f"bootstrap: {r}")
    for cert, refused in [("good", False), ("other", True), ("self", True)]:
        backend = Backend(tls=certs[cert])
        seen = len(d.logged("Gateway WebSocket connection error"))
        r = d.call("init_client", params)
        check(r == {"ok": True, "result": 30889}, f"{cert}: init_client: {r}")
        if refused:
            errors = wait_for(f"{cert}: the refusal", lambda: d.logged("Gateway WebSocket connection error")[seen:], 15)
            check("certificate verify failed" in errors[0], f"{cert}: {errors}")
            time.sleep(0.5)
            check(not backend.record("connect"), f"{cert}: the link was opened")
        else:
            connect = wait_for("the link", lambda: backend.record("connect"))[0]
            check(connect["outcome"] == "accept" and connect["query"]["token"] == token, f"connect: {connect}")
            wait_for("a ping", lambda: backend.record("ping"), 2)
            r = d.call("get_connection_status")
            check(r["result"]["status"] == "connected", f"status: {r}")
        r = d.call("cleanup_client")
        check(r == {"ok": True, "result": None}, f"{cert}: cleanup_client: {r}")
        backend.stop()
    check(len(d.logged("Gateway WebSocket connected")) == 1, "connected: " + "\n".join(d.logged("connected")))
    check(not d.logged(token), "token in the clear: " + "\n".join(d.logged(token)))
    check(d.logged("tls-****cdef"), "no masked token")
    d.close()
    shutil.rmtree(d_certs, ignore_errors=True)


def fds(pid):
    """{fd: what /proc shows it to be} of a process."""
    out = {}
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            out[int(name)] = os.readlink(f"/proc/{pid}/fd/{name}")
        except OSError:
            pass
    return out


def case_restart_signin():
    # A gateway started while signed in (a Weixin save restarts it) gets none of the app's
    # descriptors: after a sign-out the callback port is free again, and the next sign-in's server
    # answers on the new link.
    backend, d = signed_in()
    payload = {"baseurl": "http://x", "bot_token": "t", "ilink_bot_id": "b1@im.bot", "ilink_user_id": "u1"}
    r = d.call("save_weixin_config", {"payload": payload})
    check(r == {"ok": True, "result": None}, f"save_weixin_config: {r}")
    with open(os.path.join(d.data, "openclaw-gateway.pid.json")) as f:
        gateway = json.load(f)["pid"]
    app = fds(d.proc.pid)
    # Event descriptors all show as one anonymous inode; sockets, pipes and files name one object.
    shared = {fd: t for fd, t in fds(gateway).items() if fd > 2 and not t.startswith("anon_inode:")
              and t != "/dev/null" and t in app.values()}
    check(not shared, f"the gateway holds the app's {shared}")
    for fd in app:
        if fd > 2:
            with open(f"/proc/{d.proc.pid}/fdinfo/{fd}") as f:
                flags = int(next(l for l in f if l.startswith("flags:")).split()[1], 8)
            check(flags & 0o2000000, f"app fd {fd} ({app[fd]}) is not close-on-exec")

    r = d.call("cleanup_client")
    check(r == {"ok": True, "result": None}, f"cleanup_client: {r}")
    wait_for("the link to close", lambda: backend.record("close"))
    status = None
    for _ in range(50):
        status = subprocess.run(["curl", "-s", "-o", "/dev/null", "--max-time", "1", CALLBACK]).returncode
        if status == 7:  # refused: nobody listens
            break
        time.sleep(0.1)
    check(status == 7, f"the callback port still takes connections after the sign-out (curl {status})")
    r = d.call("init_client", PARAMS)
    check(r == {"ok": True, "result": 30889}, f"init_client again: {r}")
    wait_for("the new link", lambda: len(backend.record("connect")) == 2)
    wait_for("the new server", lambda: len(d.logged("Callback server listening on http://127.0.0.1:30889")) == 2)
    status, _, text = curl(body=BODY)
    check((status, text) == (200, '{"status":"ok"}'), f"callback on the new link: {status} {text}")
    frame = wait_for("the relayed frame", lambda: [f for f in backend.frames() if f.get("type") == "openclaw_response"])
    check(len(frame) == 1, f"frames: {frame}")
    d.close()
    backend.stop()


CASES = {"link": case_link, "callback": case_callback, "hostile_peer": case_hostile_peer,
         "bind_refused": case_bind_refused, "relay": case_relay, "reconnect": case_reconnect,
         "not_ready": case_not_ready, "port_held": case_port_held, "hang": case_hang, "silent": case_silent, "tls": case_tls,
         "restart_signin": case_restart_signin, "hostile": case_hostile, "stuck": case_stuck,
         "big_frame": case_big_frame}
if __name__ == "__main__":
    CASES[CASE]()
    print("PASS", CASE)
