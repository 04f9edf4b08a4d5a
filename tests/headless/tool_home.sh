# Sourced by the driver's tests: a temporary $home whose system utilities are doubles that
# record their arguments in $home/tools.log and fail.
home=$(mktemp -d)
mkdir "$home/tools"
for u in kill ps lsof pkill xdg-open; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/tools.log"\nexit 1\n' "$u" "$home" >"$home/tools/$u"
  chmod +x "$home/tools/$u"
done
