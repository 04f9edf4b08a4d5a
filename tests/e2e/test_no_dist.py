"""The page is compiled into the program: it still loads with the built ui/dist gone."""
import os
import shutil
import sys

from harness import check, run, wait_until


def case(app):
    check(app.driver.title == "Brontal", f"title {app.driver.title!r}")
    # React renders after the load event; on a busy machine that can take a moment.
    check(wait_until(lambda: app.driver.execute_script("return document.querySelectorAll('#root > *').length") > 0),
          "nothing mounted")
    status = app.call("fetch('/index.html').then(r => done(r.status));")
    check(status == 200, f"index.html: {status}")


if __name__ == "__main__":
    dist = sys.argv[2]
    moved = dist + ".e2e-moved-away"
    if os.path.isdir(moved):  # left behind by an interrupted run
        if os.path.isdir(dist):
            shutil.rmtree(moved)
        else:
            os.rename(moved, dist)
    if os.path.isdir(dist):
        os.rename(dist, moved)
    try:
        run(case)
    finally:
        if os.path.isdir(moved):
            os.rename(moved, dist)
