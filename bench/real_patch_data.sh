#!/usr/bin/env bash
# Builds the real-update data of `scripts/bench real-patch`: for each Debian package named, its
# two newest versions in Debian 12's archive (bookworm, bookworm-security and bookworm-updates),
# fetched with `apt-get download`, unpacked with `dpkg-deb -x` and with their symbolic links
# dropped (a game folder holds regular files only). Kept in CACHE_DIR/<package>/<version>/ and
# reused while present; prints one line per update: "NAME OLD_DIR NEW_DIR OLD_VERSION NEW_VERSION".
#   bench/real_patch_data.sh CACHE_DIR PACKAGE...
set -euo pipefail

cache=$1
shift
mkdir -p "$cache"

# The two newest distinct versions of a binary package in the archive, newest first.
versions_of() {
  apt-cache madison "$1" | awk -F'|' -v p="$1" '
    { gsub(/ /, "", $1); gsub(/ /, "", $2) }
    $1 == p && $3 ~ /bookworm(-security|-updates)?\/main .*Packages/ { print $2 }' |
    sort -u | sort -r -V | head -2
}

updated_lists=0
fetch() {  # fetch PACKAGE VERSION DIR
  local package=$1 version=$2 dir=$3
  [ -f "$dir.complete" ] && return 0
  rm -rf "$dir" "$dir.part" "$dir.complete"
  mkdir -p "$dir.part/deb" "$dir.part/tree"
  if ! (cd "$dir.part/deb" && apt-get download -q "$package=$version" >/dev/null 2>&1); then
    if [ "$updated_lists" = 0 ] && [ "$(id -u)" = 0 ]; then
      apt-get update -q >/dev/null
      updated_lists=1
    fi
    (cd "$dir.part/deb" && apt-get download -q "$package=$version" >/dev/null) ||
      { echo "cannot download $package=$version from the archive" >&2; return 1; }
  fi
  dpkg-deb -x "$dir.part"/deb/*.deb "$dir.part/tree"
  find "$dir.part/tree" -type l -delete
  find "$dir.part/tree" -depth -type d -empty -delete
  mkdir -p "$dir.part/tree"
  mv "$dir.part/tree" "$dir"
  rm -rf "$dir.part"
  touch "$dir.complete"
}

for package in "$@"; do
  mapfile -t versions < <(versions_of "$package")
  if [ "${#versions[@]}" -lt 2 ]; then
    if [ "$updated_lists" = 0 ] && [ "$(id -u)" = 0 ]; then
      apt-get update -q >/dev/null
      updated_lists=1
      mapfile -t versions < <(versions_of "$package")
    fi
    [ "${#versions[@]}" -ge 2 ] ||
      { echo "$package: the archive has fewer than two versions (run apt-get update)" >&2; exit 1; }
  fi
  new=${versions[0]}
  old=${versions[1]}
  # Version text as a folder name: the epoch's colon and any tilde become '_'.
  old_dir=$cache/$package/$(tr ':~' '__' <<<"$old")
  new_dir=$cache/$package/$(tr ':~' '__' <<<"$new")
  fetch "$package" "$old" "$old_dir"
  fetch "$package" "$new" "$new_dir"
  echo "$package $old_dir $new_dir $old $new"
done
