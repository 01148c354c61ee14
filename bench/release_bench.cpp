#include <benchmark/benchmark.h>

// The release benchmark is filled in together with read_signed_release.

BENCHMARK_MAIN();
