#!/usr/bin/env bash
# The publishing benchmark: a generated game folder of about 1 GiB (bench/patch_bench_data.cpp
# --game: media, text and structured binary mixed as in the patch benchmark) published with
# `brimhold-publish release` as a first release, against `tar cf - DIR | zstd -3 -T0` of the same
# folder in the same run; then renewed as a new version from the same folder (the renewal the
# publishing guide recommends: a new version with a patch from the current one). Prints wall
# time, output size and peak memory (maximum resident set size from /usr/bin/time) of each run
# with the machine's load average beside it; the last line is `publish ratio=R`, R = the peer's
# time divided by ours for the first release.
#   bench/publish_bench.sh BUILD_DIR DATA_DIR [LEVEL...]
# With levels given, the first release is also made at each of them (the default level is
# chosen from such a sweep).
set -euo pipefail

build=$1
data=$2
shift 2
levels=("$@")

publish=$build/bin/brimhold-publish
for program in "$publish" "$build/bench/patch_bench_data" tar zstd /usr/bin/time; do
  command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 1; }
done

mkdir -p "$data"
game=$data/game
if [ ! -d "$game" ]; then
  "$build/bench/patch_bench_data" --game "$game"
fi
work=$data/run
rm -rf "$work"
mkdir -p "$work"
# The digests the publisher keeps between releases go with the rest of the data.
export XDG_DATA_HOME=$work/local-data
"$publish" keygen --out "$work/keys" >/dev/null

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
load() { cut -d' ' -f1 /proc/loadavg; }
# timed NAME COMMAND...: runs it, sets NAME_time (wall seconds), NAME_peak (KiB), NAME_load.
timed() {
  local name=$1 t0 t1
  shift
  eval "${name}_load=$(load)"
  t0=$(now)
  /usr/bin/time -f "%M" -o "$work/time.txt" "$@" >"$work/$name.out" 2>&1 ||
    { cat "$work/$name.out" >&2; exit 1; }
  t1=$(now)
  eval "${name}_time=$(elapsed "$t0" "$t1")"
  eval "${name}_peak=$(tail -1 "$work/time.txt")"
}
# The command line of a release: release ROOT VERSION SEQUENCE [OPTIONS...]
release() {
  local root=$1 version=$2 sequence=$3
  shift 3
  echo "$publish" release --key "$work/keys/publisher.key" --version "$version" \
    --sequence "$sequence" --game-dir "$game" --out "$root" "$@"
}
package_of() { stat -c %s "$1/downloads/launcher-content/$2/full.pwr"; }

game_bytes=$(du -sb "$game" | cut -f1)
echo "== game folder: $(mib $((game_bytes / 1024))) MiB in $(find "$game" -type f | wc -l) files; $(nproc) cores"
# Both sides read the folder from the page cache.
cat $(find "$game" -type f) >/dev/null

timed peer bash -c "tar cf - -C '$game' . | zstd -3 -T0 -q -o '$work/peer.tar.zst'"
peer_bytes=$(stat -c %s "$work/peer.tar.zst")
timed first $(release "$work/root" 1.0.0 1)
first_bytes=$(package_of "$work/root" 1.0.0)
timed renewal $(release "$work/root" 1.0.0-r2 2 --patch-from "1.0.0=$game")
renewal_bytes=$(package_of "$work/root" 1.0.0-r2)
cmp -s "$work/root/downloads/launcher-content/1.0.0/full.pwr" \
  "$work/root/downloads/launcher-content/1.0.0-r2/full.pwr" && same="the same bytes" || same="different bytes"

row() { printf "%-44s %9s %14s %10s %6s\n" "$@"; }
echo
echo "== results (wall seconds; output bytes; peak RSS MiB; 1-minute load average when it started)"
row "run" "seconds" "bytes" "peak MiB" "load"
row "tar cf - DIR | zstd -3 -T0" "$peer_time" "$peer_bytes" "$(mib "$peer_peak")" "$peer_load"
row "brimhold-publish release (first)" "$first_time" "$first_bytes" "$(mib "$first_peak")" "$first_load"
row "brimhold-publish release (renewal, patch)" "$renewal_time" "$renewal_bytes" "$(mib "$renewal_peak")" "$renewal_load"

for level in "${levels[@]}"; do
  timed level $(release "$work/root-$level" 1.0.0 1 --compression-level "$level")
  row "brimhold-publish release --compression-level $level" "$level_time" \
    "$(package_of "$work/root-$level" 1.0.0)" "$(mib "$level_peak")" "$level_load"
  rm -rf "$work/root-$level"
done

echo
echo "package / peer output: $(awk -v o="$first_bytes" -v p="$peer_bytes" 'BEGIN { printf "%.3f", o / p }')"
echo "renewal speed-up (first / renewal): $(awk -v f="$first_time" -v r="$renewal_time" 'BEGIN { printf "%.1f", f / r }'); the renewal's full package has $same as the first's"
echo "publish ratio=$(awk -v p="$peer_time" -v o="$first_time" 'BEGIN { printf "%.3f", p / o }')"
