#!/usr/bin/env python3
"""Builds an update package of a staged program folder (bin/ and Resources/, as `make build` lays
it out) and the manifest that offers it, signed with a minisign secret key given by path.

    make-update-package.py STAGE --key KEY --base-url URL --out DIR [--version V] [--notes TEXT]

writes DIR/brontal-V-PLATFORM.tar.gz, its .minisig and DIR/update.json. The package's address
in the manifest is URL/<package name>. Links that point inside the folder stay links; links
that point out of it are stored as copies of what they point to, since the installer refuses
links that leave the program folder.
"""
import argparse
import base64
import datetime
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tarfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ARCHES = {"x86_64": "x86_64", "amd64": "x86_64", "aarch64": "aarch64", "arm64": "aarch64",
          "i686": "i686", "i386": "i686", "armv7l": "armv7"}


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        m = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9][^\s)]*)", f.read())
    if not m:
        sys.exit("no project version in CMakeLists.txt; pass --version")
    return m.group(1)


def default_platform():
    arch = ARCHES.get(platform.machine())
    if not arch or not sys.platform.startswith("linux"):
        sys.exit(f"no platform key for {sys.platform} on {platform.machine()}; pass --platform")
    return "linux-" + arch


def inside(stage, path):
    stage = os.path.realpath(stage)
    return os.path.commonpath([stage, os.path.realpath(path)]) == stage


def add_tree(tar, stage):
    for dirpath, dirnames, filenames in os.walk(stage):
        dirnames.sort()
        for name in sorted(dirnames) + sorted(filenames):
            full = os.path.join(dirpath, name)
            arcname = os.path.relpath(full, stage)
            if os.path.islink(full):
                target = os.readlink(full)
                if not os.path.isabs(target) and inside(stage, full):
                    add_entry(tar, full, arcname, follow=False)
                    continue
                if os.path.isdir(full):
                    sys.exit(f"{arcname} links to a folder outside the stage ({target}); stage a copy instead")
                if not os.path.exists(full):
                    sys.exit(f"{arcname} links to {target}, which does not exist")
                add_entry(tar, full, arcname, follow=True)
            else:
                add_entry(tar, full, arcname, follow=False)


def add_entry(tar, full, arcname, follow):
    info = tar.gettarinfo(full, arcname)
    if follow:
        st = os.stat(full)
        info.type = tarfile.REGTYPE
        info.linkname = ""
        info.size = st.st_size
        info.mode = st.st_mode & 0o7777
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    if info.isreg():
        with open(full, "rb") as f:
            tar.addfile(info, f)
    else:
        tar.addfile(info)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("stage", help="the staged program folder (holds bin/ and Resources/)")
    p.add_argument("--key", required=True, help="the minisign secret key file")
    p.add_argument("--base-url", required=True, help="where the package will be served from")
    p.add_argument("--out", required=True, help="the folder to write the package and manifest to")
    p.add_argument("--version", default=None, help="default: the project's version")
    p.add_argument("--notes", default="", help="the update's description for the user")
    p.add_argument("--platform", default=None, help="default: this machine's, e.g. linux-x86_64")
    p.add_argument("--pub-date", default=None, help="RFC 3339; default: now")
    p.add_argument("--minisign", default=shutil.which("minisign") or "minisign")
    a = p.parse_args()

    if not os.path.isdir(os.path.join(a.stage, "bin")):
        sys.exit(f"{a.stage} holds no bin/ folder")
    if not os.path.isfile(a.key):
        sys.exit(f"no secret key at {a.key}")
    version = a.version or project_version()
    key = a.platform or default_platform()
    os.makedirs(a.out, exist_ok=True)
    name = f"brontal-{version}-{key}.tar.gz"
    package = os.path.join(a.out, name)
    with tarfile.open(package, "w:gz", compresslevel=6, format=tarfile.PAX_FORMAT) as tar:
        add_tree(tar, a.stage)

    signature = package + ".minisig"
    # The program installs a package only when the signed comment names the version and the
    # file the manifest offers, so an older signed package cannot be offered as this one.
    subprocess.run([a.minisign, "-S", "-s", a.key, "-m", package, "-x", signature,
                    "-t", f"version:{version} file:{name}"], check=True, stdout=subprocess.DEVNULL)
    with open(signature, "rb") as f:
        signature_b64 = base64.b64encode(f.read()).decode()

    pub_date = a.pub_date or datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace(
        "+00:00", "Z")
    manifest = {
        "version": version,
        "notes": a.notes,
        "pub_date": pub_date,
        "platforms": {key: {"url": a.base_url.rstrip("/") + "/" + name, "signature": signature_b64}},
    }
    with open(os.path.join(a.out, "update.json"), "w") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")
    print(package)


if __name__ == "__main__":
    main()
