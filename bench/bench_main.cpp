// Speed figures of the hot paths: decoding a frame, the star search and the
// timed refresh's tick, each with a floor or another decoder to compare with.
// Absolute times on a shared machine are noisy; compare benchmarks of one run
// with each other, as scripts/bench-report.sh does with medians.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
