"""The window shows the bundle's icons: the X window carries each staged PNG size as its icon."""
import os
import subprocess
import sys

from harness import check, run, wait_until


def icon_sizes(app):
    env = {**os.environ, "DISPLAY": app.display}
    ids = subprocess.run(["xdotool", "search", "--name", "^Brontal$"], env=env, capture_output=True, text=True,
                         timeout=10).stdout.split()
    for wid in ids:
        out = subprocess.run(["xprop", "-id", wid, "-notype", "32c", "_NET_WM_ICON"], env=env, capture_output=True,
                             text=True, timeout=10).stdout
        if "=" not in out:
            continue
        values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
        sizes, i = [], 0
        while i + 1 < len(values):  # width, height, then width*height pixels
            w, h = values[i], values[i + 1]
            sizes.append((w, h))
            i += 2 + w * h
        return sizes
    return None


def case(app):
    sizes = wait_until(lambda: icon_sizes(app))
    check(sizes is not None, "the window has no icon")
    check(sorted(sizes) == [(32, 32), (128, 128), (256, 256)], f"icon sizes {sizes}")


if __name__ == "__main__":
    run(case)
