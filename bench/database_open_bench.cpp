// Opening the main database runs at every start (first open: the whole schema
// set-up; later opens by the pool's workers: connection settings only). The
// fixture holds 100,000 trades, built once per process in a temp directory.
#include <benchmark/benchmark.h>

#include "trade_file_fixture.hpp"

namespace {

using vexarin::database::Database;
using vexarin::bench::trade_file_fixture;

// A new process's first open: the whole set-up runs on the populated file.
void BM_FirstOpen(benchmark::State& state) {
    const auto& f = trade_file_fixture();
    for (auto _ : state) {
        vexarin::database::forget_schema_setups_for_testing();
        auto db = Database::open(f.file());
        if (!db) state.SkipWithError(db.error().c_str());
        benchmark::DoNotOptimize(db);
    }
}
BENCHMARK(BM_FirstOpen)->Unit(benchmark::kMillisecond);

// A worker's open after the set-up: file, connection and pragmas only.
void BM_Reopen(benchmark::State& state) {
    const auto& f = trade_file_fixture();
    {
        auto first = Database::open(f.file());
        if (!first) state.SkipWithError(first.error().c_str());
    }
    const bool reading = state.range(0) != 0;
    for (auto _ : state) {
        auto db = Database::open(f.file(), {.reading = reading});
        if (!db) state.SkipWithError(db.error().c_str());
        benchmark::DoNotOptimize(db);
    }
}
BENCHMARK(BM_Reopen)->Arg(0)->Arg(1)->ArgNames({"reading"})->Unit(benchmark::kMicrosecond);

}  // namespace
