"""A command whose arguments cannot be read rejects with the dispatcher's exact text, as a
plain string."""
from harness import check, run, skip

CASES = [
    ("abort_chat", {},
     "invalid args `runId` for command `abort_chat`: command abort_chat missing required key runId"),
    ("open_official_website", {},
     "invalid args `baseUrl` for command `open_official_website`: "
     "command open_official_website missing required key baseUrl"),
]


def case(app):
    ran = 0
    for cmd, args, expected in CASES:
        r = app.invoke(cmd, args)
        if r == {"err": f"command {cmd} not found"}:
            print(f"{cmd} has no body yet; not checked")
            continue
        ran += 1
        check(r == {"err": expected}, f"{cmd}: {r}")
    if not ran:
        skip("none of the commands has a body yet")


if __name__ == "__main__":
    run(case)
