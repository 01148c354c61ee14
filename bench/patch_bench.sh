#!/usr/bin/env bash
# The patch benchmark: a synthetic game update (bench/patch_bench_data.cpp) patched with our
# engine, and file by file over the changed files with xdelta3 -9, bsdiff and zstd --patch-from.
# Prints patch size, create time, apply time and throughput, and apply peak memory (maximum
# resident set size from /usr/bin/time) for each; the last line is `patch ratio=R` with R the
# xdelta3 total patch size divided by ours.
#   bench/patch_bench.sh BUILD_DIR DATA_DIR [SCALE_PERCENT]
set -euo pipefail

build=$1
data=$2
scale=${3:-100}
# bsdiff needs about 17 times the old file in memory and minutes per hundred MiB: files above
# this size are left to the other tools (and named in the output).
bsdiff_max=$((64 << 20))

butler=$build/bin/tools/butler
tool=$build/bench/patch_bench_tool
for program in "$butler" "$tool" "$build/bench/patch_bench_data" xdelta3 bsdiff bspatch zstd; do
  command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 1; }
done

mkdir -p "$data"
echo "== space for the data"
df -h "$data" | tail -1
if [ ! -d "$data/v1" ] || [ ! -d "$data/v2" ]; then
  rm -rf "$data/v1" "$data/v2"
  "$build/bench/patch_bench_data" "$data" "$scale"
fi
# The versions just written go to the disk now, not while the first tool runs.
sync
v1=$data/v1
v2=$data/v2
work=$data/run
rm -rf "$work"
mkdir -p "$work"

. "$(dirname "$0")/measure.sh"

# The files of the update, by kind.
(cd "$v1" && find . -type f | sed 's|^\./||' | sort) >"$work/v1.list"
(cd "$v2" && find . -type f | sed 's|^\./||' | sort) >"$work/v2.list"
comm -12 "$work/v1.list" "$work/v2.list" >"$work/both.list"
comm -13 "$work/v1.list" "$work/v2.list" >"$work/added.list"
comm -23 "$work/v1.list" "$work/v2.list" >"$work/removed.list"
: >"$work/changed.list"
while read -r f; do
  cmp -s "$v1/$f" "$v2/$f" || echo "$f" >>"$work/changed.list"
done <"$work/both.list"
v1_bytes=$(cd "$v1" && cat "$work/v1.list" | tr '\n' '\0' | du -cb --files0-from=- | tail -1 | cut -f1)
v2_bytes=$(cd "$v2" && cat "$work/v2.list" | tr '\n' '\0' | du -cb --files0-from=- | tail -1 | cut -f1)
changed_target_bytes=0
while read -r f; do changed_target_bytes=$((changed_target_bytes + $(size_of "$v2/$f"))); done <"$work/changed.list"
added_bytes=0
while read -r f; do added_bytes=$((added_bytes + $(size_of "$v2/$f"))); done <"$work/added.list"
echo "== update: v1 $(mib $((v1_bytes / 1024))) MiB, $(wc -l <"$work/v1.list") files -> v2 $(mib $((v2_bytes / 1024))) MiB, $(wc -l <"$work/v2.list") files"
echo "   $(wc -l <"$work/changed.list") changed ($(mib $((changed_target_bytes / 1024))) MiB), $(wc -l <"$work/added.list") added, $(wc -l <"$work/removed.list") removed, largest file $(mib $(($(size_of "$v1/data/world.pak") / 1024))) MiB"

# Ours, over the whole tree: the package the launcher downloads.
peaks=$work/ours-create.peaks
t0=$(now)
timed "$tool" patch "$v1" "$v2" "$work/ours.pwr" "$work/ours.sig" 2>/dev/null
t1=$(now)
ours_create=$(elapsed "$t0" "$t1")
ours_create_peak=$(max_of "$peaks")
ours_bytes=$(size_of "$work/ours.pwr")
sync
peaks=$work/ours-apply.peaks
t0=$(now)
timed "$butler" apply --staging-dir "$work/ours-w" --dir "$work/ours-new" --signature "$work/ours.sig" \
  "$work/ours.pwr" "$v1" >/dev/null
t1=$(now)
ours_apply=$(elapsed "$t0" "$t1")
ours_apply_peak=$(max_of "$peaks")
diff -r "$work/ours-new" "$v2" >/dev/null || { echo "ours: the applied tree differs from v2" >&2; exit 1; }

# Ours over the changed and added files alone: the same files the per-file tools produce.
mkdir -p "$work/v1c" "$work/v2c"
while read -r f; do
  mkdir -p "$(dirname "$work/v1c/$f")" "$(dirname "$work/v2c/$f")"
  ln "$v1/$f" "$work/v1c/$f"
  ln "$v2/$f" "$work/v2c/$f"
done <"$work/changed.list"
while read -r f; do
  mkdir -p "$(dirname "$work/v2c/$f")"
  ln "$v2/$f" "$work/v2c/$f"
done <"$work/added.list"
subset_bytes=$((changed_target_bytes + added_bytes))
"$tool" patch "$work/v1c" "$work/v2c" "$work/ours-changed.pwr" "$work/ours-changed.sig" 2>/dev/null
ours_changed_bytes=$(size_of "$work/ours-changed.pwr")
sync
peaks=$work/ours-changed-apply.peaks
t0=$(now)
timed "$butler" apply --staging-dir "$work/oc-w" --dir "$work/oc-new" --signature "$work/ours-changed.sig" \
  "$work/ours-changed.pwr" "$work/v1c" >/dev/null
t1=$(now)
ours_changed_apply=$(elapsed "$t0" "$t1")
ours_changed_peak=$(max_of "$peaks")

# A peer run file by file: changed files as deltas, added files encoded on their own. The
# apply loop ends with a flush of the output to the disk, as our engine's apply does.
#   peer NAME ENCODE DECODE [SIZE_LIMIT [BASE_BYTES]]
# ENCODE and DECODE are functions called with OLD NEW PATCH and OLD PATCH OUT; for added files
# OLD is a file of BASE_BYTES newlines (empty by default).
peer() {
  local name=$1 encode=$2 decode=$3 limit=${4:-0} base=${5:-0}
  local dir=$work/$name
  mkdir -p "$dir/out"
  head -c "$base" /dev/zero | tr '\0' '\n' >"$dir/empty"
  : >"$dir/skipped"
  : >"$dir/sizes"
  local total=0 target=0 f n=0
  peaks=$dir/create.peaks
  : >"$peaks"
  local t0 t1
  t0=$(now)
  while read -r f; do
    if [ "$limit" -gt 0 ] && [ "$(size_of "$v1/$f")" -gt "$limit" ]; then
      echo "$f" >>"$dir/skipped"
      continue
    fi
    n=$((n + 1))
    "$encode" "$v1/$f" "$v2/$f" "$dir/$n.patch"
  done <"$work/changed.list"
  while read -r f; do
    n=$((n + 1))
    "$encode" "$dir/empty" "$v2/$f" "$dir/$n.patch"
  done <"$work/added.list"
  t1=$(now)
  eval "${name}_create=$(elapsed "$t0" "$t1")"
  eval "${name}_create_peak=$(max_of "$peaks")"
  sync
  peaks=$dir/apply.peaks
  : >"$peaks"
  n=0
  t0=$(now)
  while read -r f; do
    if grep -qxF "$f" "$dir/skipped"; then continue; fi
    n=$((n + 1))
    "$decode" "$v1/$f" "$dir/$n.patch" "$dir/out/$n"
  done <"$work/changed.list"
  while read -r f; do
    n=$((n + 1))
    "$decode" "$dir/empty" "$dir/$n.patch" "$dir/out/$n"
  done <"$work/added.list"
  sync -f "$dir/out"
  t1=$(now)
  eval "${name}_apply=$(elapsed "$t0" "$t1")"
  eval "${name}_apply_peak=$(max_of "$peaks")"
  n=0
  while read -r f; do
    if grep -qxF "$f" "$dir/skipped"; then continue; fi
    n=$((n + 1))
    cmp -s "$v2/$f" "$dir/out/$n" || { echo "$name: $f differs" >&2; exit 1; }
    total=$((total + $(size_of "$dir/$n.patch")))
    target=$((target + $(size_of "$v2/$f")))
    echo "$f $(size_of "$dir/$n.patch")" >>"$dir/sizes"
  done <"$work/changed.list"
  local changed_total=$total
  while read -r f; do
    n=$((n + 1))
    cmp -s "$v2/$f" "$dir/out/$n" || { echo "$name: $f differs" >&2; exit 1; }
    total=$((total + $(size_of "$dir/$n.patch")))
    target=$((target + $(size_of "$v2/$f")))
  done <"$work/added.list"
  eval "${name}_bytes=$total"
  eval "${name}_changed_bytes=$changed_total"
  eval "${name}_target=$target"
  rm -rf "$dir/out"
}

xdelta_encode() {
  local window
  window=$(size_of "$1")
  [ "$window" -ge 524288 ] || window=524288  # xdelta3's smallest source window
  timed xdelta3 -9 -f -B "$window" -e -s "$1" "$2" "$3"
}
xdelta_decode() {
  local window
  window=$(size_of "$1")
  [ "$window" -ge 524288 ] || window=524288
  timed xdelta3 -d -f -B "$window" -s "$1" "$2" "$3"
}
bsdiff_encode() { timed bsdiff "$1" "$2" "$3"; }
bsdiff_decode() { timed bspatch "$1" "$3" "$2"; }
zstd_encode() {
  if [ -s "$1" ]; then
    timed zstd -q -f -19 --long=31 --patch-from="$1" "$2" -o "$3" 2>/dev/null
  else
    timed zstd -q -f -19 --long=31 "$2" -o "$3" 2>/dev/null
  fi
}
zstd_decode() {
  if [ -s "$1" ]; then
    timed zstd -q -d -f --long=31 --patch-from="$1" "$2" -o "$3"
  else
    timed zstd -q -d -f --long=31 "$2" -o "$3"
  fi
}

echo "== running xdelta3, bsdiff and zstd file by file (a few minutes)"
peer xdelta xdelta_encode xdelta_decode
peer bsdiff bsdiff_encode bsdiff_decode "$bsdiff_max" 1  # bsdiff cannot map an empty file
peer zstd zstd_encode zstd_decode

row() {
  printf "%-34s %12s %10s %9s %10s %12s %14s\n" "$@"
}
echo
echo "== results (patch bytes; create and apply wall seconds; apply MiB/s of files produced; apply peak RSS MiB)"
row "tool" "patch bytes" "create s" "apply s" "apply MiB/s" "apply peak" "create peak"
row "ours, whole tree (package)" "$ours_bytes" "$ours_create" "$ours_apply" "$(rate "$v2_bytes" "$ours_apply")" \
  "$(mib "$ours_apply_peak")" "$(mib "$ours_create_peak")"
row "ours, changed and added files" "$ours_changed_bytes" "-" "$ours_changed_apply" \
  "$(rate "$subset_bytes" "$ours_changed_apply")" "$(mib "$ours_changed_peak")" "-"
row "xdelta3 -9 -B <old size>" "$xdelta_bytes" "$xdelta_create" "$xdelta_apply" "$(rate "$xdelta_target" "$xdelta_apply")" \
  "$(mib "$xdelta_apply_peak")" "$(mib "$xdelta_create_peak")"
row "bsdiff (files <= 64 MiB)" "$bsdiff_bytes" "$bsdiff_create" "$bsdiff_apply" "$(rate "$bsdiff_target" "$bsdiff_apply")" \
  "$(mib "$bsdiff_apply_peak")" "$(mib "$bsdiff_create_peak")"
row "zstd -19 --long=31 --patch-from" "$zstd_bytes" "$zstd_create" "$zstd_apply" "$(rate "$zstd_target" "$zstd_apply")" \
  "$(mib "$zstd_apply_peak")" "$(mib "$zstd_create_peak")"
echo
# Per changed file sizes: ours from the package's index (compressed bytes of its frames).
"$tool" stats "$work/ours.pwr" "$work/ours.sig" >"$work/ours.stats"
sum_over() {  # sum_over SIZES_FILE LIST_FILE: the sizes of the paths in the list
  awk 'NR == FNR { want[$1] = 1; next } ($1 in want) { total += $NF } END { print total + 0 }' "$2" "$1"
}
awk '{ print $1 }' "$work/bsdiff/sizes" >"$work/bsdiff.list"
echo "deltas of the changed files alone: ours $(sum_over "$work/ours.stats" "$work/changed.list"), xdelta3 $xdelta_changed_bytes, zstd $zstd_changed_bytes bytes"
echo "the changed files bsdiff handled: ours $(sum_over "$work/ours.stats" "$work/bsdiff.list"), xdelta3 $(sum_over "$work/xdelta/sizes" "$work/bsdiff.list"), bsdiff $bsdiff_changed_bytes, zstd $(sum_over "$work/zstd/sizes" "$work/bsdiff.list") bytes"
if [ -s "$work/bsdiff/skipped" ]; then
  echo "bsdiff skipped (old file above $((bsdiff_max >> 20)) MiB): $(tr '\n' ' ' <"$work/bsdiff/skipped")"
fi
echo "the peers' rows cover the changed and added files; ours (package) also carries its index and the copies of unchanged files cost it nothing"
echo "apply throughput on the same files, ours / xdelta3: $(awk -v o="$ours_changed_apply" -v x="$xdelta_apply" -v ob="$subset_bytes" -v xb="$xdelta_target" 'BEGIN { printf "%.2f", (ob / o) / (xb / x) }')"
echo "patch ratio=$(awk -v x="$xdelta_bytes" -v o="$ours_bytes" 'BEGIN { printf "%.3f", x / o }')"
