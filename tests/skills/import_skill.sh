#!/usr/bin/env bash
# import_skill end to end on a fresh HOME.
set -euo pipefail
bin=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir "$home/tools"
for u in kill ps lsof pkill xdg-open; do
  printf '#!/bin/sh\nexit 1\n' >"$home/tools/$u"
  chmod +x "$home/tools/$u"
done

src="$home/work/weather"
mkdir -p "$src/scripts/lib"
printf '# Weather\n' >"$src/SKILL.md"
printf '#!/bin/sh\necho sunny\n' >"$src/scripts/run.sh"
chmod 755 "$src/scripts/run.sh"
printf 'helper' >"$src/scripts/lib/helper.txt"
linked="$home/work/linked"
cp -r "$src" "$linked"
ln -s ../SKILL.md "$linked/scripts/alias.md"

# One driver run per call: task commands run side by side, and these calls build on each other.
call() {
  printf '%s\n' "$1" | HOME="$home" "$bin" --tools "$home/tools" >>"$home/out" 2>>"$home/err"
}
call '{"id":1,"cmd":"import_skill","args":{"sourcePath":" ~/work/weather ","scope":"shared","overwrite":false}}'
call '{"id":2,"cmd":"import_skill","args":{"sourcePath":"~/work/weather","scope":"shared","overwrite":false}}'
call '{"id":3,"cmd":"import_skill","args":{"sourcePath":"~/work/weather","scope":"shared","overwrite":true}}'
call '{"id":4,"cmd":"import_skill","args":{"sourcePath":"~/work/linked","scope":"shared","overwrite":false}}'
call '{"id":5,"cmd":"import_skill","args":{"sourcePath":"~/work/weather","scope":"Shared","overwrite":false}}'
call '{"id":6,"cmd":"import_skill","args":{"sourcePath":"~/work/weather","scope":"workspace","overwrite":false}}'
call '{"id":7,"cmd":"import_skill","args":{"sourcePath":"~/work/weather","scope":"shared"}}'

diff -r "$src" "$home/.brontal/skills/weather"
diff -r "$src" "$home/.brontal/workspace/skills/weather"
test -x "$home/.brontal/skills/weather/scripts/run.sh"

python3 - "$home" <<'PY'
import json, os, sys
home = sys.argv[1]
got = {r["id"]: r for r in map(json.loads, open(os.path.join(home, "out"), encoding="utf-8").read().splitlines())}
real = os.path.realpath
src = real(os.path.join(home, "work", "weather"))
root = os.path.join(home, ".brontal", "skills")
ws_root = os.path.join(home, ".brontal", "workspace", "skills")
def ok(scope, root, overwritten):
    return {"ok": True, "result": {"scope": scope, "sourcePath": src, "destinationRoot": root,
            "targetPath": os.path.join(root, "weather"), "skillDirName": "weather", "overwritten": overwritten}}
want = {
    1: ok("shared", root, False),
    2: {"ok": False, "error": "目标目录已存在，请开启覆盖后重试: " + os.path.join(root, "weather")},
    3: ok("shared", root, True),
    4: {"ok": False, "error": "Imported skill contains unsupported symlink: "
        + os.path.join(real(os.path.join(home, "work", "linked")), "scripts", "alias.md")},
    5: {"ok": False, "error": "不支持的导入目标: Shared"},
    6: ok("workspace", ws_root, False),
}
for i, w in want.items():
    g = dict(got[i]); g.pop("id")
    assert g == w, f"call {i}: got {g}, want {w}"
    if w["ok"]:  # the record reaches the page in its member order
        assert list(g["result"]) == list(w["result"]), f"call {i}: keys {list(g['result'])}"
assert got[7]["ok"] is False, got[7]  # a missing argument is refused before the body runs
PY
echo ok
