#!/usr/bin/env bash
# A memory-backed block device for the benchmark: completes requests inline, so figures on it are
# set by the CPU cost per request. Run as root.
#   bench/zram.sh up DIR     4 GiB lz4 zram device with ext4, mounted at DIR (open to all users)
#   bench/zram.sh down DIR   unmounts DIR and resets (or removes) the device behind it
# ZRAM_SIZE overrides the size (default 4G).
set -euo pipefail

usage() {
  echo "usage: $0 up|down DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
[ "$(id -u)" -eq 0 ] || { echo "$0: run as root" >&2; exit 1; }
action=$1
dir=$2
size=${ZRAM_SIZE:-4G}
control=/sys/class/zram-control

# An unused device: one that has no disk size yet, else a new one from zram-control.
free_device() {
  local d
  for d in /sys/block/zram*; do
    [ -e "$d/initstate" ] || continue
    if [ "$(cat "$d/initstate")" = 0 ] && [ -z "$(ls "$d/holders")" ]; then
      basename "$d"
      return
    fi
  done
  if [ -r "$control/hot_add" ]; then
    echo "zram$(cat "$control/hot_add")"
    return
  fi
  echo "$0: no unused zram device (is the zram module loaded?)" >&2
  return 1
}

case $action in
up)
  if mountpoint -q "$dir"; then
    echo "$0: $dir is already a mount point" >&2
    exit 1
  fi
  dev=$(free_device)
  echo lz4 >"/sys/block/$dev/comp_algorithm"
  echo "$size" >"/sys/block/$dev/disksize"
  if ! mkfs.ext4 -q -F "/dev/$dev" || ! mkdir -p "$dir" || ! mount "/dev/$dev" "$dir"; then
    echo 1 >"/sys/block/$dev/reset"
    exit 1
  fi
  chmod 1777 "$dir"
  echo "/dev/$dev ($size, lz4, ext4) mounted at $dir"
  ;;
down)
  src=$(findmnt -n -o SOURCE --mountpoint "$dir" || true)
  case $src in
  /dev/zram*) ;;
  *)
    echo "$0: $dir is not a zram mount" >&2
    exit 1
    ;;
  esac
  dev=${src#/dev/}
  umount "$dir"
  # The device stays busy for a moment after the unmount while the kernel lets go of it.
  for _ in $(seq 50); do
    echo 1 2>/dev/null >"/sys/block/$dev/reset" && break
    sleep 0.1
  done
  [ "$(cat "/sys/block/$dev/disksize")" = 0 ] || { echo "$0: /dev/$dev is still busy" >&2; exit 1; }
  # Devices beyond the one the module creates were added for this; give them back.
  if [ "$dev" != zram0 ] && [ -w "$control/hot_remove" ]; then
    echo "${dev#zram}" >"$control/hot_remove"
  fi
  echo "/dev/$dev removed from $dir"
  ;;
*) usage ;;
esac
