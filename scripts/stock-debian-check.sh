#!/usr/bin/env bash
# Runs the test command as CI does (`bash .ci/run` with CI=true and no
# standard input) in a fresh clone of this checkout's last commit, inside a
# minimal Debian 12 root made anew with debootstrap: whatever the tests need
# beyond a stock system must come from the project's own scripts.
# The root gets only what a person who cloned the project has: Debian 12 from
# deb.debian.org (with its updates and security suites, as the installer sets
# them up), git, no locale. Its mounts (/proc, /sys, /dev, a fresh /run and
# /tmp) live in a mount namespace of this script's own, so none outlives it,
# and nothing of the host is mounted writable inside but /dev.
# Usage (as root): stock-debian-check.sh ROOT
#   ROOT is made anew (an old one is removed first) and kept afterwards, with
#   the suites' logs in ROOT/root/velmora-tor-helper/build/test-logs/.
set -euo pipefail
# shellcheck source=scripts/common.sh.inc
source "$(dirname "$0")/common.sh.inc"

if [[ ${1:-} == --in-namespace ]]; then
  in_namespace=1
  shift
fi
(($# == 1)) || { echo "usage: $0 ROOT" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || die "run as root (debootstrap, chroot and mounts need it)"
root=$(realpath -m "$1")
[[ $root != / ]] || { echo "$0: ROOT cannot be /" >&2; exit 2; }
checkout=$(cd "$(dirname "$0")/.." && pwd)
clone=/root/velmora-tor-helper
mirror=http://deb.debian.org/debian

# mounts_under DIR: the mount points at or below DIR, deepest first.
mounts_under() {
  awk -v dir="$1" '$5 == dir || index($5, dir "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

# The processes whose root folder is the chroot: what the run left behind.
processes_in_root() {
  local link pid
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}
    pid=${pid%/root}
    [[ $(readlink "$link" 2>/dev/null) == "$root" ]] && echo "$pid"
  done
  return 0
}

leave_root() {
  local pids mount
  mapfile -t pids < <(processes_in_root)
  if ((${#pids[@]})); then
    echo "stock-debian-check: stopping what the run left running: ${pids[*]}"
    kill -KILL "${pids[@]}" 2>/dev/null || true
  fi
  while read -r mount; do
    umount "$mount" || umount -l "$mount"
  done < <(mounts_under "$root")
}

if [[ -z ${in_namespace:-} ]]; then
  command -v debootstrap >/dev/null || die "needs debootstrap (apt-get install debootstrap)"
  [[ -z $(mounts_under "$root") ]] || die "something is mounted under $root"
  rm -rf "$root"
  mkdir -p "$(dirname "$root")"

  started=$SECONDS
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -n 20 "$root.debootstrap.log"; die "debootstrap failed"; }
  cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
  echo "debootstrap: $((SECONDS - started)) s"

  git clone -q --no-hardlinks "$checkout" "$root$clone"
  git -C "$root$clone" checkout -q --detach "$(git -C "$checkout" rev-parse HEAD)"
  echo "cloned: $(git -C "$root$clone" log -1 --format='%h %s')"

  exec unshare --mount --propagation private "$(realpath "$0")" --in-namespace "$root"
fi

trap leave_root EXIT
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount -t tmpfs -o mode=755 tmpfs "$root/run"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root CI=true \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" </dev/null
}

started=$SECONDS
in_root sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq git >/dev/null'
echo "git installed: $((SECONDS - started)) s"

started=$SECONDS
status=0
in_root sh -c "cd $clone && exec bash .ci/run" || status=$?
echo "bash .ci/run: exit $status after $((SECONDS - started)) s"
exit "$status"
