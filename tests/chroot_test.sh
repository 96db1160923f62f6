#!/usr/bin/env bash
# The money book's tests, the ones that make file systems and mounts of their
# own included, in a chroot whose / is no mount point (as in a package build
# chroot) and whose /tmp is a tmpfs (as on many CI machines and containers).
#
# Usage: chroot_test.sh MONEY_TESTS [GTEST-FILTER]
#
# The chroot is a scratch folder holding this system's own /usr and /etc,
# bound in a mount namespace of the test's own: every mount goes with it.
set -euo pipefail
tests=$(readlink -f "$1")
filter=${2:-*}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tovlek-chroot-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# A root folder as any system's: others may pass through it.
chmod 755 "$scratch"
unshare --mount --propagation private bash -euo pipefail -c '
  s=$1 tests=$2 filter=$3
  mkdir "$s/usr" "$s/etc" "$s/dev" "$s/proc" "$s/sys" "$s/tmp" "$s/build"
  # /bin, /lib and the rest: links into /usr where the system has merged
  # them, else bound as they are.
  for d in bin sbin lib lib32 lib64 libx32; do
    if [ -L "/$d" ]; then
      ln -s "$(readlink "/$d")" "$s/$d"
    elif [ -d "/$d" ]; then
      mkdir "$s/$d"
      mount --bind "/$d" "$s/$d"
    fi
  done
  mount --bind /usr "$s/usr"
  mount --bind /etc "$s/etc"
  mount --rbind /dev "$s/dev"
  mount -t proc proc "$s/proc"
  mount --rbind /sys "$s/sys"
  mount -t tmpfs -o mode=1777 tovlek-tmp "$s/tmp"
  mount --bind "$(dirname "$tests")" "$s/build"
  if [ "$(stat -c %m "$s")" = "$s" ]; then
    echo "chroot_test: $s is a mount point; the test needs a plain folder" >&2
    exit 1
  fi
  exec chroot "$s" /usr/bin/env -u TMPDIR "/build/$(basename "$tests")" --gtest_filter="$filter"
' chroot_test "$scratch" "$tests" "$filter"
