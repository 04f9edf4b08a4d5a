#!/bin/sh
# Runs one test in network, PID and mount namespaces of its own: the fixed ports, the process
# table, /tmp (where the X servers keep their display locks) and the X keymaps are the test's alone, so tests on
# the fixed ports run side by side. The test's command is the namespace's first process's only
# child; the shell waits in the foreground, which also reaps the orphans a test leaves behind,
# and everything still running in the namespace ends with it.
#
# Usage: private_net.sh root|user COMMAND [ARG...]
#   root  unshare as root (CI)
#   user  through a user namespace; the command still runs as the calling user
# tests/CMakeLists.txt tries both at configure time and uses the first that works.
set -e
mode=$1
shift
case $mode in
  root)
    exec unshare --net --pid --fork --mount-proc --kill-child -- sh "$0" inside "$@" ;;
  user)
    exec unshare --user --map-root-user --net --pid --fork --mount-proc --kill-child -- \
      sh "$0" inside-as "$(id -u)" "$(id -g)" "$@" ;;
  inside | inside-as)
    ip link set lo up
    mount -t tmpfs -o mode=1777 brontal-test-tmp /tmp
    # Every X server here is display :0, and each compiles its keymap to a file named after it.
    if [ -d /var/lib/xkb ]; then mount -t tmpfs -o mode=1777 brontal-test-xkb /var/lib/xkb; fi
    if [ "$mode" = inside-as ]; then
      uid=$1 gid=$2
      shift 2
      # Back to the caller's own user, so permission checks behave as outside.
      set -- unshare --user --map-user="$uid" --map-group="$gid" -- "$@"
    fi
    set +e
    "$@"
    exit $? ;;
  *)
    echo "usage: $0 root|user COMMAND [ARG...]" >&2
    exit 2 ;;
esac
