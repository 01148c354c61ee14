#!/usr/bin/env bash
# The real-update patch benchmark: updates of real programs from Debian's archive (two versions
# of each package, unpacked, links dropped; bench/real_patch_data.sh), patched by our engine at
# both efforts exactly as brimhold-publish makes a patch, and file by file over the changed and
# added files with xdelta3 -9 and zstd -19 --long=31 --patch-from. Per update: patch bytes,
# create time and peak memory, apply time (the best of five runs) and peak memory (maximum
# resident set size from /usr/bin/time), and every applied result compared with the new version. The last line is
# `real-patch ratio=R`, R the smallest over the updates of zstd's bytes divided by ours at max.
#   bench/real_patch_bench.sh BUILD_DIR CACHE_DIR WORK_DIR [PACKAGE...]
set -euo pipefail

build=$1
cache=$2
work=$3
shift 3
# Large libraries rebuilt with small fixes, and an update of over a thousand small files.
packages=("$@")
[ ${#packages[@]} -gt 0 ] || packages=(libnode108 libwebkit2gtk-4.1-0 libreoffice-core python3-django)

butler=$build/bin/tools/butler
tool=$build/bench/patch_bench_tool
for program in "$butler" "$tool" xdelta3 zstd apt-get dpkg-deb /usr/bin/time; do
  command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 1; }
done

echo "== data (cached in $cache)"
bash "$(dirname "$0")/real_patch_data.sh" "$cache" "${packages[@]}" >"$cache/updates.txt"
rm -rf "$work"
mkdir -p "$work"

. "$(dirname "$0")/measure.sh"
# Apply times are the best of this many runs (each from the same state), as they are short and a
# busy machine stretches single runs.
apply_runs=5
sum_sizes() {  # sum_sizes DIR LIST: total bytes of the listed files under DIR
  local total=0 f
  while read -r f; do total=$((total + $(size_of "$1/$f"))); done <"$2"
  echo "$total"
}

# Applies DIR/patch.pwr to OLD into DIR/out $apply_runs times, each from the same state, and sets
# `best_apply` to the shortest time; the peaks go to DIR/apply.peaks, now $peaks. With EXPECTED,
# every result must be that tree, else LABEL's failure ends the run.
#   apply_best OLD DIR [EXPECTED LABEL]
apply_best() {
  local old=$1 dir=$2 expected=${3:-} label=${4:-} t0 t1
  peaks=$dir/apply.peaks
  : >"$peaks" >"$dir/apply.times"
  for _ in $(seq "$apply_runs"); do
    rm -rf "$dir/out" "$dir/staging"
    sync
    t0=$(now)
    timed "$butler" apply --staging-dir "$dir/staging" --dir "$dir/out" --signature "$dir/patch.sig" \
      "$dir/patch.pwr" "$old" >/dev/null
    t1=$(now)
    elapsed "$t0" "$t1" >>"$dir/apply.times"
    echo >>"$dir/apply.times"
    if [ -n "$expected" ]; then
      diff -r "$dir/out" "$expected" >/dev/null || { echo "$label: the applied tree differs" >&2; exit 1; }
    fi
  done
  best_apply=$(min_of "$dir/apply.times")
  rm -rf "$dir/out" "$dir/staging"
}

# Ours at one effort over the whole tree: the package a player downloads.
#   ours EFFORT   sets ours_<effort>_{bytes,data,create,create_peak,apply,apply_peak}
ours() {
  local effort=$1 dir=$run/ours-$1 t0 t1
  mkdir -p "$dir"
  peaks=$dir/create.peaks
  : >"$peaks"
  t0=$(now)
  timed "$tool" patch --effort "$effort" "$v1" "$v2" "$dir/patch.pwr" "$dir/patch.sig" 2>/dev/null
  t1=$(now)
  eval "ours_${effort}_create=$(elapsed "$t0" "$t1")"
  eval "ours_${effort}_create_peak=$(max_of "$peaks")"
  eval "ours_${effort}_bytes=$(size_of "$dir/patch.pwr")"
  eval "ours_${effort}_data=$("$tool" stats "$dir/patch.pwr" "$dir/patch.sig" | awk '$2 != "copy" { s += $NF } END { print s + 0 }')"
  apply_best "$v1" "$dir" "$v2" "ours ($effort)"
  eval "ours_${effort}_apply=$best_apply"
  eval "ours_${effort}_apply_peak=$(max_of "$peaks")"
}

# Ours over the changed and added files alone (the files the peers produce), applied: the apply
# speed on the same files.
#   ours_same_files EFFORT   sets ours_<effort>_same_apply
ours_same_files() {
  local effort=$1 dir=$run/same-$1 f
  mkdir -p "$dir/old" "$dir/new"
  while read -r f; do
    mkdir -p "$(dirname "$dir/old/$f")" "$(dirname "$dir/new/$f")"
    ln "$v1/$f" "$dir/old/$f"
    ln "$v2/$f" "$dir/new/$f"
  done <"$run/changed.list"
  while read -r f; do
    mkdir -p "$(dirname "$dir/new/$f")"
    ln "$v2/$f" "$dir/new/$f"
  done <"$run/added.list"
  "$tool" patch --effort "$effort" "$dir/old" "$dir/new" "$dir/patch.pwr" "$dir/patch.sig" 2>/dev/null
  apply_best "$dir/old" "$dir"
  eval "ours_${effort}_same_apply=$best_apply"
  rm -rf "$dir"
}

# A peer file by file: changed files as deltas, added files encoded on their own. The apply
# loop ends with a flush of the output to the disk, as our engine's apply does.
#   peer NAME ENCODE DECODE   sets NAME_{bytes,create,create_peak,apply,apply_peak}
peer() {
  local name=$1 encode=$2 decode=$3 dir=$run/$1 f n=0 total=0 t0 t1
  mkdir -p "$dir/out"
  : >"$dir/empty"
  peaks=$dir/create.peaks
  : >"$peaks"
  t0=$(now)
  while read -r f; do
    n=$((n + 1))
    "$encode" "$v1/$f" "$v2/$f" "$dir/$n.patch"
  done <"$run/changed.list"
  while read -r f; do
    n=$((n + 1))
    "$encode" "$dir/empty" "$v2/$f" "$dir/$n.patch"
  done <"$run/added.list"
  t1=$(now)
  eval "${name}_create=$(elapsed "$t0" "$t1")"
  eval "${name}_create_peak=$(max_of "$peaks")"
  peaks=$dir/apply.peaks
  : >"$peaks" >"$dir/apply.times"
  for _ in $(seq "$apply_runs"); do
    rm -rf "$dir/out"
    mkdir -p "$dir/out"
    sync
    n=0
    t0=$(now)
    while read -r f; do
      n=$((n + 1))
      "$decode" "$v1/$f" "$dir/$n.patch" "$dir/out/$n"
    done <"$run/changed.list"
    while read -r f; do
      n=$((n + 1))
      "$decode" "$dir/empty" "$dir/$n.patch" "$dir/out/$n"
    done <"$run/added.list"
    sync -f "$dir/out"
    t1=$(now)
    elapsed "$t0" "$t1" >>"$dir/apply.times"
    echo >>"$dir/apply.times"
  done
  eval "${name}_apply=$(min_of "$dir/apply.times")"
  eval "${name}_apply_peak=$(max_of "$peaks")"
  n=0
  while read -r f; do
    n=$((n + 1))
    cmp -s "$v2/$f" "$dir/out/$n" || { echo "$name: $f differs" >&2; exit 1; }
    total=$((total + $(size_of "$dir/$n.patch")))
  done < <(cat "$run/changed.list" "$run/added.list")
  eval "${name}_bytes=$total"
  rm -rf "$dir"
}

xdelta_window() {
  local window
  window=$(size_of "$1")
  [ "$window" -ge 524288 ] || window=524288  # xdelta3's smallest source window
  echo "$window"
}
# -D -R: the files as they are, never through gzip (xdelta3 would otherwise unpack a .gz file to
# encode it and pack it again when decoding, into other bytes).
xdelta_encode() { timed xdelta3 -9 -D -f -B "$(xdelta_window "$1")" -e -s "$1" "$2" "$3"; }
xdelta_decode() { timed xdelta3 -d -D -R -f -B "$(xdelta_window "$1")" -s "$1" "$2" "$3"; }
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

row() { printf "%-22s %11s %11s %11s %11s %9s %10s %9s %10s\n" "$@"; }
results=$work/results.txt
: >"$results"
echo "== load before: $(uptime)"
echo "columns: patch bytes; \"deltas+new\": our package's frames without its index; create wall"
echo "seconds and peak MiB; apply wall seconds and peak MiB over the whole tree (ours: copies of"
echo "unchanged files included); \"same\": apply over the changed and added files alone, the"
echo "files the peers produce, in seconds and MiB/s produced"
while read -r package v1 v2 old_version new_version; do
  run=$work/$package
  mkdir -p "$run"
  (cd "$v1" && find . -type f | sed 's|^\./||' | sort) >"$run/v1.list"
  (cd "$v2" && find . -type f | sed 's|^\./||' | sort) >"$run/v2.list"
  comm -12 "$run/v1.list" "$run/v2.list" >"$run/both.list"
  comm -13 "$run/v1.list" "$run/v2.list" >"$run/added.list"
  : >"$run/changed.list"
  while read -r f; do
    cmp -s "$v1/$f" "$v2/$f" || echo "$f" >>"$run/changed.list"
  done <"$run/both.list"
  produced=$(($(sum_sizes "$v2" "$run/changed.list") + $(sum_sizes "$v2" "$run/added.list")))
  echo
  echo "== $package $old_version -> $new_version: $(wc -l <"$run/v2.list") files," \
    "$(mib $(($(sum_sizes "$v2" "$run/v2.list") / 1024))) MiB; $(wc -l <"$run/changed.list") changed," \
    "$(wc -l <"$run/added.list") added ($(mib $((produced / 1024))) MiB to produce)"
  ours fast
  ours max
  ours_same_files fast
  ours_same_files max
  peer xdelta xdelta_encode xdelta_decode
  peer zstd zstd_encode zstd_decode
  row "" "bytes" "deltas+new" "create s" "create MiB" "apply s" "apply MiB" "same s" "same MiB/s"
  row "ours fast (package)" "$ours_fast_bytes" "$ours_fast_data" "$ours_fast_create" \
    "$(mib "$ours_fast_create_peak")" "$ours_fast_apply" "$(mib "$ours_fast_apply_peak")" \
    "$ours_fast_same_apply" "$(rate "$produced" "$ours_fast_same_apply")"
  row "ours max (package)" "$ours_max_bytes" "$ours_max_data" "$ours_max_create" \
    "$(mib "$ours_max_create_peak")" "$ours_max_apply" "$(mib "$ours_max_apply_peak")" \
    "$ours_max_same_apply" "$(rate "$produced" "$ours_max_same_apply")"
  row "xdelta3 -9" "$xdelta_bytes" "$xdelta_bytes" "$xdelta_create" "$(mib "$xdelta_create_peak")" \
    "$xdelta_apply" "$(mib "$xdelta_apply_peak")" "$xdelta_apply" "$(rate "$produced" "$xdelta_apply")"
  row "zstd -19 --long=31" "$zstd_bytes" "$zstd_bytes" "$zstd_create" "$(mib "$zstd_create_peak")" \
    "$zstd_apply" "$(mib "$zstd_apply_peak")" "$zstd_apply" "$(rate "$produced" "$zstd_apply")"
  echo "$package $ours_fast_bytes $ours_max_bytes $xdelta_bytes $zstd_bytes $ours_fast_data" \
    "$ours_max_data $ours_fast_same_apply $ours_max_same_apply $xdelta_apply" \
    "$ours_max_apply_peak $ours_fast_apply_peak" >>"$results"
done <"$cache/updates.txt"

echo
echo "== load after: $(uptime)"
echo "== over the updates (\"deltas+new\": our package without its index, the frames alone)"
awk '
  {
    fast += $2; max += $3; xd += $4; zs += $5
    printf "%-22s zstd/ours max %.3f (frames alone %.3f), xdelta3/ours max %.3f, fast/max %.3f, apply speed ours/xdelta3 fast %.2f max %.2f\n",
      $1, $5 / $3, $5 / $7, $4 / $3, $2 / $3, $10 / $8, $10 / $9
    if (NR == 1 || $5 / $3 < r) r = $5 / $3
  }
  END {
    printf "set: xdelta3/ours max %.3f, xdelta3/ours fast %.3f, zstd/ours max %.3f\n", xd / max, xd / fast, zs / max
    printf "real-patch ratio=%.3f\n", r
  }' "$results"
