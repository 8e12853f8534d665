#!/usr/bin/env bash
# Block devices of their own for several sessions at once: COUNT loop devices, each over a file in
# a memory file system mounted for them alone, with direct I/O to that file, each with ext4 and
# mounted at DIR/s0, DIR/s1, ... (the folders bench/concurrent.sh runs in). Run as root.
#   bench/loops.sh up DIR [COUNT]    COUNT (default 4) devices of LOOP_SIZE (default 768M)
#   bench/loops.sh down DIR          unmounts them and detaches the devices
set -euo pipefail

usage() {
  echo "usage: $0 up DIR [COUNT] | down DIR" >&2
  exit 2
}
[ $# -ge 2 ] || usage
[ "$(id -u)" -eq 0 ] || { echo "$0: run as root" >&2; exit 1; }
action=$1
dir=$2
count=${3:-4}
size=${LOOP_SIZE:-768M}
mem=$dir/.mem

down() {
  local k dev
  for k in $(seq 0 63); do
    [ -d "$dir/s$k" ] || continue
    dev=$(findmnt -n -o SOURCE --mountpoint "$dir/s$k" || true)
    if [ -n "$dev" ]; then
      umount "$dir/s$k"
      case $dev in /dev/loop*) losetup -d "$dev" ;; esac
    fi
    rmdir "$dir/s$k"
  done
  if mountpoint -q "$mem"; then umount "$mem"; fi
  [ ! -d "$mem" ] || rmdir "$mem"
}

case $action in
up)
  mkdir -p "$mem"
  mountpoint -q "$mem" && { echo "$0: $dir is in use" >&2; exit 1; }
  total=$(($(numfmt --from=iec "$size") * count / 1048576 + 64))
  mount -t tmpfs -o "size=${total}M,mode=0700" kvloops "$mem"
  trap 'down' ERR
  for k in $(seq 0 $((count - 1))); do
    truncate -s "$size" "$mem/d$k"
    dev=$(losetup --direct-io=on --show -f "$mem/d$k")
    [ "$(cat "/sys/block/${dev#/dev/}/loop/dio")" = 1 ] || { echo "$0: $dev refused direct I/O" >&2; false; }
    mkfs.ext4 -q -F "$dev"
    mkdir -p "$dir/s$k"
    mount "$dev" "$dir/s$k"
    chmod 1777 "$dir/s$k"
    echo "$dev (direct I/O over $mem/d$k, ext4) mounted at $dir/s$k"
  done
  ;;
down) down ;;
*) usage ;;
esac
