#!/usr/bin/env bash
# The repair benchmark: the install benchmark's game (bench/patch_bench_data.cpp at the given
# scale) with a 50 MB cinematic added, published with brimhold-publish as 1.0.0 and served by
# nginx over HTTPS on 127.0.0.1 with an access log. Measures, by nginx's log of the bytes it sent:
#   - a repair of the installed game with the cinematic damaged (one byte changed), against a
#     fresh install of the same game in the same run: time, and bytes downloaded against that
#     file's frames in the full package plus the signature file;
#   - an update to 1.2.0, published without a patch from 1.0.0, where a tenth of the files
#     changed: bytes downloaded against the changed files' frames plus the signature file.
# The frames are read from the release's signature file. The last line is
# `repair bytes ratio=R`, R = the repair's bytes downloaded beyond the signature file divided by
# the damaged file's frames.
#   bench/repair_bench.sh BUILD_DIR DATA_DIR [SCALE_PERCENT]
set -euo pipefail
. "$(dirname "$0")/https_origin.sh"

build=$(cd "$1" && pwd)
data=$2
scale=${3:-340}
publish=$build/bin/brimhold-publish
bench=$build/bench/install_bench
for program in "$publish" "$bench" "$build/bin/tools/butler" "$build/bench/patch_bench_data" \
  nginx openssl curl python3; do
  command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 1; }
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }

mkdir -p "$data"
echo "== machine: $(nproc) cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/patch_bench_data" "$data" "$scale"
rm -rf "$data/v2"
game=$data/v1
printf '#!/bin/sh\necho Brimhold\n' >"$game/Brimhold.exe"
chmod +x "$game/Brimhold.exe"
# About 50 MB that does not compress: its frames are about its size.
head -c 50000000 < <(openssl enc -aes-128-ctr -pass pass:brimhold -nosalt -pbkdf2 </dev/zero 2>/dev/null) \
  >"$game/data/cinematics.bik"
files=$(find "$game" -type f | wc -l)
echo "== game 1.0.0: $(du -sb "$game" | cut -f1) bytes in $files files"

# 1.2.0: a tenth of the files changed (a 4 KiB stretch in the middle of each), the others the
# same files under other names.
next=$data/v3
cp -al "$game" "$next"
mapfile -t changed < <(cd "$next" && find data/levels textures -type f | sort | head -n $((files / 10)))
for path in "${changed[@]}"; do
  cp --remove-destination "$game/$path" "$next/$path"
  size=$(stat -c %s "$next/$path")
  head -c 4096 /dev/urandom | dd of="$next/$path" bs=1 seek=$((size / 2)) conv=notrunc status=none
done
echo "== game 1.2.0: ${#changed[@]} of $files files changed"

"$publish" keygen --out "$data/keys" >/dev/null
content=$data/content
"$publish" release --key "$data/keys/publisher.key" --version 1.0.0 --sequence 1 \
  --game-dir "$game" --out "$content" >/dev/null
cp "$content/downloads/launcher-feed.json" "$data/1.0.0.envelope"

log=$data/nginx/logs/access.log
serve_over_https "$data" "$content" "$log"
key=$(cat "$data/keys/publisher.pub")
root=$data/installation

# The bytes of the frames the signature file of `version` lists for the given paths.
frames_of() {
  local version=$1
  shift
  python3 - "$content/downloads/launcher-content/$version/full.pwr.sig" "$@" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
wanted = set(sys.argv[2:])
assert data[:8] == b"BRMSIGN\x1a", "not a signature file"
version, count = struct.unpack_from("<II", data, 8)
assert version == 2, "the signature file lists no frames"
pos = 16
paths = []
for _ in range(count):
    (length,) = struct.unpack_from("<H", data, pos)
    paths.append(data[pos + 2:pos + 2 + length].decode())
    pos += 2 + length + 1 + 8 + 32
def varint():
    global pos
    value = shift = 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value
total = 0
for path in paths:
    for _ in range(varint()):
        varint()
        data_bytes = varint()
        varint()
        pos += 32
        if path in wanted:
            total += data_bytes
print(total)
PY
}

# Bytes nginx sent since the log held `from` lines: all of them, or those of one file.
sent_since() {
  local from=$1 suffix=${2:-}
  tail -n +"$((from + 1))" "$log" | awk -v s="$suffix" 's == "" || $1 ~ (s "$") { n += $3 } END { print n + 0 }'
}
log_lines() { wc -l <"$log"; }

# Runs install_bench; prints its output and keeps it in $data/NAME.txt.
run() {
  local name=$1 envelope=$2
  shift 2
  echo "== $name"
  "$bench" "$root" "$origin/downloads/launcher-feed.json" "$key" "$tls/ca.pem" "$envelope" \
    "$build/bin/brimhold-launcher" "$@" | tee "$data/$name.txt"
}
total_of() { awk '$1 == "total" { print $2 }' "$data/$1.txt"; }

sync
run fresh-install "$data/1.0.0.envelope"
sig100=$(stat -c %s "$content/downloads/launcher-content/1.0.0/full.pwr.sig")

# One damaged byte in the middle of the cinematic.
target=$root/current/data/cinematics.bik
printf '\x55' | dd of="$target" bs=1 seek=25000000 conv=notrunc status=none
sync
before=$(log_lines)
run damaged-repair "$data/1.0.0.envelope" repair
repair_bytes=$(sent_since "$before")
damaged_frames=$(frames_of 1.0.0 data/cinematics.bik)
repair_package=$((repair_bytes - sig100))
echo "repair: downloaded $repair_bytes bytes (signature file $sig100, package $repair_package);" \
  "the damaged file's frames $damaged_frames bytes; target <= 1.2 x frames + signature:" \
  "$(awk -v d="$repair_bytes" -v f="$damaged_frames" -v s="$sig100" 'BEGIN { print (d <= 1.2 * f + s) ? "met" : "missed" }')"
echo "repair time $(total_of damaged-repair) s against the fresh install's $(total_of fresh-install) s:" \
  "ratio $(ratio "$(total_of damaged-repair)" "$(total_of fresh-install)")"

"$publish" release --key "$data/keys/publisher.key" --version 1.2.0 --sequence 2 \
  --game-dir "$next" --out "$content" >/dev/null
cp "$content/downloads/launcher-feed.json" "$data/1.2.0.envelope"
sig120=$(stat -c %s "$content/downloads/launcher-content/1.2.0/full.pwr.sig")
full120=$(stat -c %s "$content/downloads/launcher-content/1.2.0/full.pwr")
sync
before=$(log_lines)
run patchless-update "$data/1.2.0.envelope"
update_bytes=$(sent_since "$before")
changed_frames=$(frames_of 1.2.0 "${changed[@]}")
echo "update without a patch: downloaded $update_bytes bytes (signature file $sig120, full package" \
  "$full120); the changed files' frames $changed_frames bytes; target <= 1.2 x frames + signature:" \
  "$(awk -v d="$update_bytes" -v f="$changed_frames" -v s="$sig120" 'BEGIN { print (d <= 1.2 * f + s) ? "met" : "missed" }');" \
  "ratio $(ratio "$((update_bytes - sig120))" "$changed_frames")"
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "repair bytes ratio=$(ratio "$repair_package" "$damaged_frames")"
