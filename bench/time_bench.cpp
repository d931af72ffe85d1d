// The clock is read on every trade, feed message, cache update and event.
#include <benchmark/benchmark.h>

#include "core/wall_clock.hpp"
#include "short_names.hpp"

namespace {

void BM_NowMillis(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(core::now_millis());
}
BENCHMARK(BM_NowMillis);

void BM_FormatTimestamp(benchmark::State& state) {
    std::int64_t t = 1'700'000'000'000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(core::format_timestamp(t));
        t += 1'000;
    }
}
BENCHMARK(BM_FormatTimestamp);

}  // namespace
