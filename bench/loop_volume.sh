#!/usr/bin/env bash
# A fresh file system of one kind in a sparse image file, mounted at a folder, for a benchmark
# to run on: ext4, btrfs or XFS (btrfs and XFS share blocks between files: copy-on-write clones).
# Needs root. Sourced:
#   mount_loop_volume TYPE IMAGE POINT BYTES   makes and mounts it
#   unmount_loop_volume IMAGE POINT            unmounts it and removes the image
#   trim_loop_volume POINT                     gives the space of removed files back to the disk
#                                              the image lives on (between measured runs)

mount_loop_volume() {
  local type=$1 image=$2 point=$3 bytes=$4
  case "$type" in
    ext4) local make=(mkfs.ext4 -q -m 0) ;;
    btrfs) local make=(mkfs.btrfs -q) ;;
    xfs) local make=(mkfs.xfs -q) ;;
    *) echo "unknown volume $type (ext4, btrfs or xfs)" >&2; return 2 ;;
  esac
  command -v "${make[0]}" >/dev/null || { echo "missing ${make[0]}" >&2; return 1; }
  rm -f "$image"
  truncate -s "$bytes" "$image"
  "${make[@]}" "$image" >/dev/null
  mkdir -p "$point"
  mount -t "$type" -o loop "$image" "$point"
}

unmount_loop_volume() {
  local image=$1 point=$2
  if mountpoint -q "$point"; then
    umount "$point" || umount -l "$point"
  fi
  rm -f "$image"
  rmdir "$point" 2>/dev/null || true
}

trim_loop_volume() {
  fstrim "$1" 2>/dev/null || true
}
