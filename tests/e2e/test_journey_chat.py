"""Journeys through the chat page in the real window, against the gateway stand-in and the backend
stand-in: a streamed reply in a new chat and an error after a partial one, stopping a slow run,
images from the chooser and the clipboard, media in a reply (and the asset protocol's refusals),
and command approvals (allowed for ever, left to expire, a failing answer).

Arguments: the brontal binary, the staged backend stand-in's folder, and the journey's name
(stream, stop, images, media, approval, approval_expiry)."""
import base64
import json
import os
import subprocess
import sys
import time
import urllib.request

from harness import Backend, Shots, check, has_dispatcher, page_origin_on_screen, run, skip, wait_until
from journey import by_test_id, gateway_record, record_gateway, sign_in_through_page, text_of

GATEWAY_CONTROL = "http://127.0.0.1:18889/standin/switches"
# Buttons and fields animate for up to 0.18 s; a screenshot waits for that.
SETTLE_S = 0.3


def picture_file(path, width, height, colour):
    subprocess.run(["convert", "-size", f"{width}x{height}", f"xc:{colour}", path], check=True, timeout=30)
    with open(path, "rb") as f:
        return f.read()


def shot(shots, app, name):
    time.sleep(SETTLE_S)
    return shots.take(app, name)


def switches(**values):
    """Live switches of the gateway stand-in; None returns one to its start value."""
    req = urllib.request.Request(GATEWAY_CONTROL, data=json.dumps(values).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


def bubbles(app):
    """[id, sender, text] of every bubble shown."""
    return app.driver.execute_script("""
      return [...document.querySelectorAll('[data-message-id]')].map(e =>
        [e.dataset.messageId, e.dataset.sender, e.querySelector('[data-testid=bubble]').innerText.trim()]);""")


def typing(app):
    return app.driver.execute_script("return !!document.querySelector('[data-testid=typing-indicator]')")


def chat_sends(record):
    return [e["params"] for e in gateway_record(record) if e.get("kind") == "request" and e.get("method") == "chat.send"]


def send(app, text):
    field = app.driver.find_element("css selector", "[data-testid=chat-input]")
    check(wait_until(lambda: field.is_enabled(), timeout=10), "the input stays disabled")
    field.send_keys(text)
    app.driver.find_element("css selector", "[data-testid=send-button]").click()


def open_chat(app, shots=None):
    """Signed in through the login page, on the chat page of a new chat."""
    sign_in_through_page(app)
    check(wait_until(lambda: app.driver.execute_script("return !!document.querySelector('[data-page=chat]')"), timeout=10),
          "no chat page")
    check(wait_until(lambda: by_test_id(app, "gateway-pill") == "网关已连接", timeout=10), f"gateway pill {by_test_id(app, 'gateway-pill')!r}")
    new_chat = app.driver.find_element("xpath", "//button[normalize-space()='新建对话']")
    new_chat.click()
    check(wait_until(lambda: "输入第一条消息后会出现在左侧会话列表" in text_of(app), timeout=5), "not on a new chat")
    if shots:
        shot(shots, app, "new-chat")


def current_key(app):
    return app.driver.execute_script("return localStorage.getItem('kavri.currentChatSessionKey')")


REPLY_WORDS = ["你好，", " 我是", " 网关", " 替身。"]
REPLY = "".join(REPLY_WORDS)


def session_row(app, key):
    return app.driver.execute_script(
        "const b = document.querySelector(`[data-testid=session-list] [data-session='${arguments[0]}']`);"
        "return b ? b.innerText : ''", key)


def journey_stream(app, record):
    shots = Shots("chat-stream")
    open_chat(app, shots)
    switches(CHAT_GAP_MS="400", CHAT_DELTAS="|".join(REPLY_WORDS))
    send(app, "你好，介绍一下你自己")
    check(wait_until(lambda: (b := bubbles(app)) and b[-1][0].startswith("run-") and typing(app), timeout=10),
          f"no streaming bubble with the indicator: {bubbles(app)}")
    check("Thingking..." in text_of(app), "the indicator text is missing")
    shot(shots, app, "streaming")
    seen = set()
    check(wait_until(lambda: (seen.add(bubbles(app)[-1][2]) or not typing(app)), timeout=10, step=0.05), "the run never ended")
    rows = bubbles(app)
    runs = [r for r in rows if r[0].startswith("run-")]
    check(len(runs) == 1 and runs[0][2] == REPLY, f"one bubble with the whole reply: {rows}")
    check(len([s for s in seen if s.startswith("你好")]) >= 2, f"the bubble did not grow: {seen}")
    key = current_key(app)
    check(key.startswith("agent:main:brontal-"), f"no session was created: {key!r}")
    sends = chat_sends(record)
    check(sends and sends[-1]["sessionKey"] == key and sends[-1]["message"] == "你好，介绍一下你自己", f"chat.send: {sends}")
    heading = app.driver.execute_script("return [...document.querySelectorAll('header h1')].map(h => h.innerText)")
    check(heading == ["新对话"], f"the header of the fresh session: {heading}")
    check("新对话" in session_row(app, key), f"the fresh session's row: {session_row(app, key)!r}")
    shot(shots, app, "final")
    # Once another chat is open, the row carries the typed text as its title.
    app.driver.find_element("xpath", "//button[normalize-space()='新建对话']").click()
    check(wait_until(lambda: "你好，介绍一下你自己" in session_row(app, key), timeout=5), f"the session's row: {session_row(app, key)!r}")
    shot(shots, app, "sidebar-title")
    app.driver.find_element("css selector", f"[data-session='{key}']").click()
    check(wait_until(lambda: bubbles(app) and bubbles(app)[-1][2] == REPLY, timeout=10), f"history of the session: {bubbles(app)}")

    # A partial reply, then the run fails: the error gets a bubble of its own.
    switches(CHAT_GAP_MS="100")
    send(app, "/error")
    check(wait_until(lambda: bubbles(app)[-1][0].endswith("-end"), timeout=10), f"no error bubble: {bubbles(app)}")
    rows = bubbles(app)
    partial, error = rows[-2], rows[-1]
    check(partial[0].startswith("run-") and error[0] == partial[0] + "-end", f"ids {partial[0]!r} {error[0]!r}")
    check(partial[2] == REPLY and error[2] == "stand-in model failed", f"texts {rows[-2:]}")
    check(not typing(app), "still waiting after the error")
    shot(shots, app, "error-bubble")


def journey_stop(app, record):
    shots = Shots("chat-stop")
    open_chat(app)
    switches(CHAT_GAP_MS="1500", CHAT_DELTAS="慢| 慢| 地| 说| 完")
    send(app, "说慢一点")
    check(wait_until(lambda: bubbles(app)[-1][0].startswith("run-"), timeout=10), f"no reply started: {bubbles(app)}")
    stop = app.driver.find_element("css selector", "[title='停止生成']")
    shot(shots, app, "slow-run")
    stop.click()
    check(wait_until(lambda: bubbles(app)[-1][2] == "已中止", timeout=10), f"no abort bubble: {bubbles(app)}")
    check(wait_until(lambda: not typing(app), timeout=5), "still waiting after the abort")
    aborts = [e["params"] for e in gateway_record(record) if e.get("kind") == "request" and e.get("method") == "chat.abort"]
    check(len(aborts) == 1 and aborts[0]["sessionKey"] == current_key(app), f"chat.abort: {aborts}")
    check(app.driver.find_element("css selector", "[data-testid=send-button]"), "the send button is not back")
    shot(shots, app, "aborted")


def journey_images(app, record):
    shots = Shots("chat-images")
    picture = os.path.join(app.tmp, "chosen.png")
    chosen = base64.b64encode(picture_file(picture, 40, 30, "#1e90ff")).decode()
    pasted_png = base64.b64encode(picture_file(os.path.join(app.tmp, "pasted.png"), 24, 24, "#22aa44")).decode()
    open_chat(app)
    chooser = app.driver.find_element("css selector", "[data-testid=image-chooser]")
    app.driver.execute_script("arguments[0].hidden = false", chooser)
    chooser.send_keys(picture)
    app.driver.execute_script("arguments[0].hidden = true", chooser)
    pasted = app.call("""
      const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], 'pasted.png', {type: 'image/png'}));
      const field = document.querySelector('[data-testid=chat-input]');
      field.focus();
      const taken = !field.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
      done(taken);
    """, pasted_png)
    check(pasted is True, "the page did not take the pasted image over")
    thumbs = lambda: app.driver.execute_script(
        "return [...document.querySelectorAll('[data-testid=pending-images] img')].map(i => i.alt)")
    check(wait_until(lambda: thumbs() == ["chosen.png", "pasted.png"], timeout=5), f"thumbnails {thumbs()}")
    shot(shots, app, "thumbnails")
    send(app, "这两张图")
    check(wait_until(lambda: len(chat_sends(record)) == 1, timeout=10), "no chat.send")
    attachments = chat_sends(record)[0].get("attachments") or []
    check([(a["type"], a["mimeType"], a["fileName"]) for a in attachments] ==
          [("image", "image/png", "chosen.png"), ("image", "image/png", "pasted.png")], f"attachments {attachments}")
    check(attachments[0]["content"] == chosen and attachments[1]["content"] == pasted_png,
          "the attachments do not carry the images' bytes")
    check(wait_until(lambda: not typing(app), timeout=10), "the reply never ended")
    shown = app.driver.execute_script(
        "return [...document.querySelectorAll('[data-sender=user] img')].map(i => [i.naturalWidth, i.naturalHeight,"
        " Math.round(i.getBoundingClientRect().width), Math.round(i.getBoundingClientRect().height)])")
    # Drawn at their own size, not stretched to the bubble.
    check(shown == [[40, 30, 40, 30], [24, 24, 24, 24]], f"the user's bubble does not show both images as they are: {shown}")
    shot(shots, app, "sent")


def screen_pixel(app, shot, element):
    """The colour of the screen at the middle of an element, as "r,g,b"."""
    rect = app.driver.execute_script("const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height]", element)
    ox, oy = page_origin_on_screen(app)
    x, y = int(ox + rect[0] + rect[2] / 2), int(oy + rect[1] + rect[3] / 2)
    out = subprocess.run(["convert", shot, "-crop", f"1x1+{x}+{y}", "-depth", "8", "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:"],
                         capture_output=True, text=True, timeout=30, check=True).stdout
    return out.strip()


def journey_media(app, record):
    shots = Shots("chat-media")
    pictures = os.path.join(app.home, "Pictures")
    hidden = os.path.join(app.home, ".brontal")
    os.makedirs(pictures, exist_ok=True)
    chart = os.path.join(pictures, "chart.png")
    picture_file(chart, 160, 100, "#e02020")
    open_chat(app)
    secret = os.path.join(hidden, "secret.png")
    picture_file(secret, 10, 10, "#00ff00")
    link = os.path.join(pictures, "link.png")
    os.symlink(secret, link)
    reply = "\n".join(["这是图表：", f"MEDIA: {chart}", "MEDIA: `https://media.example.com/clips/demo.mp4`",
                       f"MEDIA: {secret} {link}", "还有别的吗？"])
    switches(CHAT_DELTAS=reply, CHAT_GAP_MS="0")
    send(app, "画个图")
    check(wait_until(lambda: not typing(app) and bubbles(app)[-1][0].startswith("run-"), timeout=10), f"no reply: {bubbles(app)}")
    media = app.driver.execute_script("""
      const b = [...document.querySelectorAll('[data-message-id^=run-]')].pop();
      return [...b.querySelectorAll('[data-block]')].map(e => [e.dataset.block, e.getAttribute('src') || '', e.getAttribute('alt') || '',
        e.getAttribute('preload') || '', e.hasAttribute('controls'), e.innerText || '']);""")
    kinds = [m[0] for m in media]
    check(kinds == ["text", "image", "video", "image", "image", "text"], f"blocks {media}")
    check(media[1][1].startswith("asset://localhost/") and media[1][2] == "chart.png", f"the local image: {media[1]}")
    check(media[2][1] == "https://media.example.com/clips/demo.mp4" and media[2][3] == "metadata" and media[2][4], f"the video: {media[2]}")
    loaded = lambda: app.driver.execute_script("""
      const b = [...document.querySelectorAll('[data-message-id^=run-]')].pop();
      return [...b.querySelectorAll('img')].map(i => [i.complete, i.naturalWidth]);""")
    check(wait_until(lambda: all(c for c, _ in loaded()), timeout=10), f"images still loading: {loaded()}")
    check([w for _, w in loaded()] == [160, 0, 0], f"natural widths (chart, hidden file, link into it): {loaded()}")
    drawn = app.driver.execute_script("""
      const i = [...document.querySelectorAll('[data-message-id^=run-]')].pop().querySelector('img');
      const r = i.getBoundingClientRect(); return [Math.round(r.width), Math.round(r.height)];""")
    check(drawn == [160, 100], f"the chart is not drawn at its own size: {drawn}")
    statuses = app.call("""
      const b = [...document.querySelectorAll('[data-message-id^=run-]')].pop();
      Promise.all([...b.querySelectorAll('img')].map(i => fetch(i.src).then(r => r.status, e => String(e)))).then(done);""")
    check(statuses == [200, 403, 403], f"asset protocol answers (chart, hidden file, link into it): {statuses}")
    shot(shots, app, "refused-images")
    img = app.driver.execute_script("return [...document.querySelectorAll('[data-message-id^=run-]')].pop().querySelector('img')")
    app.driver.execute_script("arguments[0].scrollIntoView({block: 'center', behavior: 'instant'})", img)
    path = shot(shots, app, "local-image")
    colour = screen_pixel(app, path, img)
    r, g, b = (int(v) for v in colour.split(","))
    check(r > 180 and g < 80 and b < 80, f"the chart's red pixels are not on the screen: {colour}")


def approval_card(app):
    return app.driver.execute_script("""
      return [...document.querySelectorAll('[data-testid=approval-card]')].map(c =>
        [c.dataset.approvalId, c.dataset.phase, c.innerText]);""")


def journey_approval(app, record):
    shots = Shots("chat-approval")
    open_chat(app)
    send(app, "/approval")
    check(wait_until(lambda: len(approval_card(app)) == 1, timeout=10), "no approval card")
    asked_in = current_key(app)
    first = app.driver.find_element("css selector", "[data-testid=approval-countdown]").text
    time.sleep(1.2)
    second = app.driver.find_element("css selector", "[data-testid=approval-countdown]").text
    check(first.endswith("s") and int(second[:-1]) < int(first[:-1]), f"no countdown: {first} then {second}")
    check("命令执行确认" in approval_card(app)[0][2] and "ls -la" in approval_card(app)[0][2], f"card {approval_card(app)}")
    shot(shots, app, "card")
    # Another chat is shown when the answer goes out; the follow-up belongs to the request's session.
    app.driver.find_element("xpath", "//button[normalize-space()='新建对话']").click()
    check(wait_until(lambda: "输入第一条消息后会出现在左侧会话列表" in text_of(app), timeout=5), "not on a new chat")
    before = len(chat_sends(record))
    app.driver.find_element("xpath", "//button[normalize-space()='始终允许']").click()
    check(wait_until(lambda: approval_card(app) == [], timeout=5), f"the card stays: {approval_card(app)}")
    resolves = [e["params"] for e in gateway_record(record) if e.get("method") == "exec.approval.resolve"]
    check(len(resolves) == 1 and resolves[0]["decision"] == "allow-always", f"resolve: {resolves}")
    shot(shots, app, "card-gone")
    check(wait_until(lambda: len(chat_sends(record)) > before, timeout=6), "no follow-up")
    follow = chat_sends(record)[before]
    check(follow["message"] == "继续" and follow["sessionKey"] == asked_in, f"follow-up {follow}, asked in {asked_in}")
    check(not typing(app), "the new chat waits for another session's run")


def journey_approval_expiry(app, record):
    shots = Shots("chat-approval-expiry")
    open_chat(app)
    switches(APPROVAL_TTL_MS="2500")
    send(app, "/approval")
    check(wait_until(lambda: approval_card(app) and approval_card(app)[0][1] == "pending", timeout=10), "no pending card")
    check(wait_until(lambda: approval_card(app)[0][1] == "expired", timeout=6), f"never expired: {approval_card(app)}")
    check("审批已超时" in approval_card(app)[0][2], f"expired card {approval_card(app)}")
    shot(shots, app, "expired")

    # A failing answer is shown, and the card can be answered again.
    switches(APPROVAL_TTL_MS=None, FAIL_METHODS="exec.approval.resolve")
    check(wait_until(lambda: not typing(app), timeout=10), "the first run never ended")
    send(app, "/approval")
    check(wait_until(lambda: [c for c in approval_card(app) if c[1] == "pending"], timeout=10), "no second card")
    allow = lambda: app.driver.find_element("xpath", "//*[@data-phase='pending']//button[normalize-space()='允许执行']")
    allow().click()
    failure = "exec.approval.resolve failed (stand-in switch)"
    check(wait_until(lambda: failure in (by_test_id(app, "approval-list") or ""), timeout=5), f"no error: {approval_card(app)}")
    check(allow().is_enabled(), "the buttons stay disabled after the failure")
    colour = app.driver.execute_script("return getComputedStyle(document.querySelector('[data-phase=pending] [role=alert]')).color")
    check(colour.startswith("rgb(2") or "oklch" in colour, f"the error is not red: {colour}")
    shot(shots, app, "answer-failed")
    switches(FAIL_METHODS=None)
    allow().click()
    check(wait_until(lambda: [c[1] for c in approval_card(app)] == ["expired"], timeout=5), f"the answered card stays: {approval_card(app)}")
    shot(shots, app, "answered")


JOURNEYS = {
    "stream": journey_stream,
    "stop": journey_stop,
    "images": journey_images,
    "media": journey_media,
    "approval": journey_approval,
    "approval_expiry": journey_approval_expiry,
}


def main():
    if len(sys.argv) < 4:
        skip("usage: test_journey_chat.py BINARY BACKEND_DIR JOURNEY")
    backend_dir, journey = sys.argv[2], sys.argv[3]
    if journey not in JOURNEYS:
        raise SystemExit(f"unknown journey {journey}")
    if not os.path.isfile(os.path.join(backend_dir, "server.mjs")):
        skip(f"the backend stand-in is not staged in {backend_dir}")
    record = record_gateway()
    backend = Backend(backend_dir)
    try:
        def case(app):
            if not has_dispatcher(app):
                skip("the start-up spine is not merged yet")
            started = time.time()
            JOURNEYS[journey](app, record)
            print(f"journey {journey}: {time.time() - started:.1f} s")

        run(case)
    finally:
        backend.stop()


if __name__ == "__main__":
    main()
