"""Local files through the asset protocol: in scope they load (with byte ranges), else 403."""
import os

from harness import check, run


def case(app):
    home, work = app.home, app.workdir
    os.makedirs(os.path.join(home, "Pictures"), exist_ok=True)
    os.makedirs(os.path.join(home, ".brontal"), exist_ok=True)
    os.makedirs(os.path.join(work, "outside"), exist_ok=True)
    files = {
        "in_home": os.path.join(home, "Pictures", "shot one.txt"),
        "in_dot_dir": os.path.join(home, ".brontal", "brontal.json"),
        "outside": os.path.join(work, "outside", "secret.txt"),
    }
    for name, path in files.items():
        with open(path, "w") as f:
            f.write(f"0123456789-{name}")
    os.symlink(files["outside"], os.path.join(home, "link.txt"))
    dotdot = os.path.join(home, "..", "outside", "secret.txt")
    hidden_file = os.path.join(home, ".hidden.txt")
    with open(hidden_file, "w") as f:
        f.write("hidden")

    fetch = """
      const [path, range] = arguments;
      const url = window.__native.convertFileSrc(path);
      fetch(url, range ? {headers: {Range: range}} : {}).then(
        async (r) => done({status: r.status, body: await r.text(), range: r.headers.get('Content-Range')}),
        (e) => done({error: String(e)}));
    """
    r = app.call(fetch, files["in_home"], None)
    check(r.get("status") == 200 and r.get("body") == "0123456789-in_home", f"file under HOME: {r}")
    r = app.call(fetch, files["in_home"], "bytes=2-5")
    check(r.get("status") == 206 and r.get("body") == "2345", f"range: {r}")
    check(r.get("range") == f"bytes 2-5/{len('0123456789-in_home')}", f"content-range: {r}")
    for name, path in [("dot dir", files["in_dot_dir"]), ("outside", files["outside"]),
                       ("dot-dot", dotdot), ("symlink", os.path.join(home, "link.txt")),
                       ("hidden file", hidden_file)]:
        r = app.call(fetch, path, None)
        check(r.get("status") == 403, f"{name} not refused: {r}")

    # An <img> of an in-scope file loads in the page.
    png = os.path.join(home, "Pictures", "dot.png")
    with open(png, "wb") as f:
        f.write(bytes.fromhex(
            "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
            "1f15c4890000000d49444154789c6360f8cf000000030101005fe5f2"
            "c30000000049454e44ae426082"))
    ok = app.call("""
      const img = new Image();
      img.onload = () => done(img.naturalWidth);
      img.onerror = () => done(-1);
      img.src = window.__native.convertFileSrc(arguments[0]);
    """, png)
    check(ok == 1, f"image did not load: {ok}")


if __name__ == "__main__":
    run(case)
