#!/bin/sh
# Runs one test in network, PID and mount namespaces of its own, so tests on the fixed ports run
# side by side: the ports, the process table, the X servers' sockets and their compiled keymaps
# are the test's alone (every X server here may take display :0). /tmp itself stays shared: the
# sources or the build tree may be there. The test's command is the only child of the
# namespace's first process; the shell waits in the foreground, which also reaps the orphans a
# test leaves behind, and whatever still runs in the namespace ends with it.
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
    mkdir -p -m 1777 /tmp/.X11-unix
    mount -t tmpfs -o mode=1777 brontal-test-x11 /tmp/.X11-unix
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
