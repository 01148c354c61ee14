#!/usr/bin/env bash
# The install benchmark: a game of about 1 GiB (bench/patch_bench_data.cpp at the given scale)
# published with brimhold-publish as 1.0.0 and as 1.1.0 with a patch from 1.0.0, served by nginx
# over HTTPS on 127.0.0.1. Times a fresh install of 1.0.0 and the update to 1.1.0 by stage
# (bench/install_bench.cpp), with peak memory. Peers, from the same server in the same run: curl
# fetching the same package and sha256sum checking it (the bare transfer and digest any installer
# needs), and a plain installer of the same game, a tar compressed with zstd -3 fetched and
# unpacked in one pipe (curl | zstd -d | tar -x) followed by sync. The fresh install and the plain
# installer run three times each, taking turns; the last line is `install ratio=R`, R = the plain
# installer's best time divided by our fresh install's best.
# On a volume with copy-on-write clones (scripts/bench install --volume btrfs|xfs) the engine
# clones the blocks of a changed file that lie at the same offset in both versions. The game's
# large archive grows by three inserted assets, the first at about 6 % of the file (default
# scale), and what follows has moved by other than whole blocks, so most of it is still written.
#   bench/install_bench.sh BUILD_DIR DATA_DIR [SCALE_PERCENT]
set -euo pipefail
. "$(dirname "$0")/https_origin.sh"

build=$(cd "$1" && pwd)
data=$2
scale=${3:-340}
publish=$build/bin/brimhold-publish
bench=$build/bench/install_bench
for program in "$publish" "$bench" "$build/bin/tools/butler" "$build/bench/patch_bench_data" \
  nginx openssl curl sha256sum zstd tar; do
  command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 1; }
done

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

mkdir -p "$data"
echo "== machine: $(nproc) cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
df -hT "$data" | tail -1

# Makes what was written durable before a measured run, and on a volume in a loop image (scripts/
# bench install --volume) gives the space of removed files back to the disk under the image.
settle() {
  sync
  if [ -n "${BRIMHOLD_BENCH_TRIM:-}" ]; then
    fstrim "$data" 2>/dev/null || true
  fi
}
"$build/bench/patch_bench_data" "$data" "$scale"
for v in v1 v2; do
  printf '#!/bin/sh\necho Brimhold\n' >"$data/$v/Brimhold.exe"
  chmod +x "$data/$v/Brimhold.exe"
done
echo "== game 1.0.0: $(du -sb "$data/v1" | cut -f1) bytes in $(find "$data/v1" -type f | wc -l) files"

"$publish" keygen --out "$data/keys" >/dev/null
content=$data/content
"$publish" release --key "$data/keys/publisher.key" --version 1.0.0 --sequence 1 \
  --game-dir "$data/v1" --out "$content" >/dev/null
cp "$content/downloads/launcher-feed.json" "$data/1.0.0.envelope"
"$publish" release --key "$data/keys/publisher.key" --version 1.1.0 --sequence 2 \
  --game-dir "$data/v2" --patch-from "1.0.0=$data/v1" --out "$content" >/dev/null
cp "$content/downloads/launcher-feed.json" "$data/1.1.0.envelope"
# The plain installer's archive of 1.0.0.
mkdir -p "$content/downloads/plain"
tar -C "$data/v1" -cf - . | zstd -3 -T0 -q -o "$content/downloads/plain/game-1.0.0.tar.zst"
ls -l "$content/downloads/launcher-content/"*/

serve_over_https "$data" "$content"
key=$(cat "$data/keys/publisher.pub")
root=$data/installation

# The peer: curl fetches the package from the same server, sha256sum checks it.
peer() {
  local path=$1 start end
  start=$(now)
  curl -s --cacert "$tls/ca.pem" -o "$data/peer.bin" "$origin$path"
  sha256sum "$data/peer.bin" >/dev/null
  end=$(now)
  rm -f "$data/peer.bin"
  elapsed "$start" "$end"
}

# The plain installer: fetch, decompress and unpack in one pipe, then make it durable.
plain_installer() {
  local into=$data/plain-install start end
  rm -rf "$into"
  mkdir -p "$into"
  sync
  start=$(now)
  curl -s --cacert "$tls/ca.pem" "$origin/downloads/plain/game-1.0.0.tar.zst" |
    zstd -d -q | tar -x -C "$into"
  sync
  end=$(now)
  rm -rf "$into"
  elapsed "$start" "$end"
}

run() {
  local name=$1 envelope=$2 package=$3
  echo "== $name (load $(cut -d' ' -f1-3 /proc/loadavg))"
  "$bench" "$root" "$origin/downloads/launcher-feed.json" "$key" "$tls/ca.pem" "$envelope" \
    "$build/bin/brimhold-launcher" | tee "$data/$name.txt"
  local ours peer_time
  ours=$(awk '$1 == "stage" && $2 == "download" { print $3 }' "$data/$name.txt")
  peer_time=$(peer "$package")
  echo "peer curl+sha256sum of the same package: $peer_time s; our download stage: $ours s;" \
    "ratio ours/peer $(ratio "$ours" "$peer_time")"
}

best() { tr ' ' '\n' | awk 'NF && (best == "" || $1 < best) { best = $1 } END { print best }'; }

# The bytes of the files 1.1.0 changes (those whose content 1.0.0 has nowhere): what an update
# must write at least.
changed_bytes=$(
  (cd "$data/v1" && find . -type f -exec sha256sum {} + | cut -d' ' -f1 | sort -u) >"$data/v1.sums"
  cd "$data/v2" && find . -type f -exec sha256sum {} + | while read -r digest path; do
    grep -qx "$digest" "$data/v1.sums" || stat -c %s "$path"
  done | awk '{ total += $1 } END { printf "%.0f\n", total }'
)
echo "== files changed by 1.1.0: $changed_bytes bytes"

# The fresh install and the plain installer take turns, three times each, the plain installer first:
# the disk of a machine that has just written the generated game is slower for a while, and
# whichever ran first would pay for it. Each fresh install is followed by the patch update to
# 1.1.0 on top of it. Each side's best run counts.
sync
fresh_runs=""
plain_runs=""
update_runs=""
for turn in 1 2 3; do
  echo "== the plain installer of 1.0.0 (curl | zstd -d | tar -x, then sync), run $turn"
  plain=$(plain_installer)
  echo "plain installer: $plain s"
  plain_runs="$plain_runs $plain"
  rm -rf "$root"
  settle
  run fresh-install "$data/1.0.0.envelope" /downloads/launcher-content/1.0.0/full.pwr
  fresh_runs="$fresh_runs $(awk '$1 == "total" { print $2 }' "$data/fresh-install.txt")"
  cp "$data/fresh-install.txt" "$data/fresh-install.$turn.txt"
  settle
  run patch-update "$data/1.1.0.envelope" /downloads/launcher-content/1.1.0/from-1.0.0.pwr
  update_runs="$update_runs $(awk '$1 == "total" { print $2 }' "$data/patch-update.txt")"
  cp "$data/patch-update.txt" "$data/patch-update.$turn.txt"
done
fresh=$(best <<<"$fresh_runs")
plain=$(best <<<"$plain_runs")
update=$(best <<<"$update_runs")
# The stages of the best patch update beside those of the best fresh install.
best_turn() { awk -v t="$2" '{ for (i = 1; i <= NF; ++i) if ($i == t) { print i; exit } }' <<<"$1"; }
fresh_file=$data/fresh-install.$(best_turn "$fresh_runs" "$fresh").txt
update_file=$data/patch-update.$(best_turn "$update_runs" "$update").txt
echo "== by stage, best patch update against best fresh install (seconds)"
awk '$1 == "stage" { if (FILENAME == ARGV[1]) f[$2] = $3; else u[$2] = $3; names[$2] = 1 }
  END { for (n in names) printf "stage %-10s fresh %6.2f  update %6.2f\n", n, f[n] + 0, u[n] + 0 }' \
  "$fresh_file" "$update_file"
written=$(awk '$1 == "engine-write-bytes" { print $2 }' "$update_file")
echo "== the patch update's engine wrote $written bytes for $changed_bytes bytes of changed files:" \
  "ratio $(ratio "$written" "$changed_bytes") (target <= 1.2)"
grep peak-memory "$fresh_file" | sed 's/^/fresh install /'
grep peak-memory "$update_file" | sed 's/^/patch update /'
echo "== plain installer:$plain_runs s, best $plain s; our fresh install:$fresh_runs s, best $fresh s"
echo "== patch update:$update_runs s, best $update s; update/fresh $(ratio "$update" "$fresh")" \
  "(target <= 0.35)"
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "install ratio=$(ratio "$plain" "$fresh")"
echo "update ratio=$(ratio "$fresh" "$update")"
