"""A command whose arguments cannot be read rejects with the dispatcher's exact text."""
from harness import check, run, skip


def case(app):
    r = app.invoke("abort_chat", {})
    if r == {"err": "command abort_chat not found"}:
        skip("abort_chat has no body yet (the chat commands are not merged)")
    expected = "invalid args `runId` for command `abort_chat`: command abort_chat missing required key runId"
    check(r == {"err": expected}, f"argument error: {r}")
    check(isinstance(r["err"], str), "the rejection is not a plain string")


if __name__ == "__main__":
    run(case)
