# Measuring helpers the patch benchmarks share; sourced. `timed` writes its scratch file into
# $work and appends each peak to the file named by $peaks.
now() { date +%s.%N; }
# In milliseconds' precision: applies of a few tens of milliseconds are compared.
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
size_of() { stat -c %s "$1"; }
# Runs a command under /usr/bin/time; appends its peak resident size in KiB to $peaks.
timed() {
  /usr/bin/time -f "%M" -o "$work/time.txt" "$@"
  cat "$work/time.txt" >>"$peaks"
}
max_of() { sort -n "$1" | tail -1; }
min_of() { sort -n "$@" | head -1; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
rate() { awk -v b="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.0f", b / 1048576 / s; else print "-" }'; }
