#!/bin/sh
# Without a display the window cannot be built: the program ends as a panic does (status 101,
# the panic hook's pidfile stop first), not as a normal exit.
set -u
bin=$1
# $home with recording doubles of the system utilities in $home/tools
. "$(dirname "$0")/../headless/tool_home.sh"
trap 'rm -rf "$home"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" "$bin" --tools "$home/tools" >"$home/out" 2>&1
rc=$?
[ "$rc" -eq 101 ] || { echo "exit status $rc"; cat "$home/out"; exit 1; }
grep -q "panic in main: error building app" "$home/out" || { cat "$home/out"; exit 1; }
grep -q "\[App\] \[panic-hook\]" "$home/out" || { echo "no panic-hook stop"; cat "$home/out"; exit 1; }
echo ok
