// The statistics refresh's read ("database-stats-update": metadata rows,
// stored trades, mints traded in the last hour and day) on a busy store, as
// the pool's read worker runs it: a reading connection with its page cache.
//
// The store holds VEXARIN_BENCH_STATS_STORED feed trades (default 1,000,000)
// over 1,000 mints with metadata, spread over the last two days, a tenth of
// the mints quiet for the last day. BM_TokenStats is the whole refresh;
// BM_ActiveMints/0 counts the active mints along the table's key (what the
// refresh does), BM_ActiveMints/1 through the time index (the older
// layout's way), for comparison.
//
// The running agent's writer commits between two refreshes, and SQLite then
// drops the reading connection's page cache: BM_TokenStatsAfterACommit counts
// after one stored trade each time, BM_KeptTokenStats reads the figures the
// writing connection keeps (database/kept_token_stats.hpp) after one stored
// trade of its own, and BM_StoreTrade/0 and /1 store one trade without and
// with those figures kept (what keeping them adds to every trade).
//
//   VEXARIN_BENCH_STATS_STORED=100000 ./token_stats_bench   # a quick run
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_runtime.hpp"
#include "busy_token.hpp"
#include "core/wall_clock.hpp"
#include "database/database.hpp"
#include "database/kept_token_stats.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/token_metadata_store.hpp"
#include "short_names.hpp"

namespace {

constexpr int kMints = 1000;
constexpr std::int64_t kTwoDaysMs = 2 * 86'400'000LL;

int stored() { return vexarin::bench::env_count("VEXARIN_BENCH_STATS_STORED", 1'000'000, 50'000'000); }

std::string mint_of(int i) { return "StatsMint" + std::to_string(i % kMints) + "x9Lm2Qp7Rs4Tv8WyZa3Bc5De6pump"; }

struct StatsStore {
    vexarin::bench::TempDir dir;
    fs::path file = dir.path() / "vexarin.db";
    std::int64_t now = core::now_millis();

    StatsStore() {
        auto direct = db::Database::open(file);
        if (!direct) std::abort();
        for (int m = 0; m < kMints; ++m) {
            model::TokenMetadata meta;
            meta.mint = mint_of(m);
            meta.uri = "https://example.invalid/" + std::to_string(m);
            meta.fetched_at = now;
            if (!db::insert_token_metadata(*direct, meta)) std::abort();
        }
        const int rows = stored();
        std::vector<model::RawTransaction> batch;
        double price = 2.8e-8;
        for (int i = 0; i < rows; ++i) {
            // Every tenth mint stopped trading a day and an hour ago.
            const bool quiet = (i % kMints) % 10 == 0;
            const std::int64_t span = quiet ? kTwoDaysMs / 2 - 3'600'000 : kTwoDaysMs;
            const std::int64_t time = now - kTwoDaysMs + span * i / rows;
            batch.push_back(vexarin::bench::busy_trade(mint_of(i), i % kMints, i, 300, price, time));
            if (batch.size() == 20'000 || i + 1 == rows) {
                if (!db::insert_raw_transactions_batch(*direct, batch)) std::abort();
                batch.clear();
            }
        }
    }
};

StatsStore& store() {
    static StatsStore s;
    return s;
}

db::Database reader() {
    db::OpenOptions options;
    options.reading = true;
    auto opened = db::Database::open(store().file, options);
    if (!opened) std::abort();
    return std::move(*opened);
}

void BM_TokenStats(benchmark::State& state) {
    auto d = reader();
    for (auto _ : state) {
        auto stats = db::get_token_stats_at(d, store().now);
        if (!stats) state.SkipWithError(stats.error().c_str());
        benchmark::DoNotOptimize(stats);
    }
}
BENCHMARK(BM_TokenStats)->Unit(benchmark::kMillisecond);

void BM_ActiveMints(benchmark::State& state) {
    auto d = reader();
    const auto plan = state.range(0) == 0 ? db::ActiveMintPlan::by_key : db::ActiveMintPlan::by_time;
    for (auto _ : state) {
        auto counts = db::count_active_mints(d, store().now, plan);
        if (!counts) state.SkipWithError(counts.error().c_str());
        benchmark::DoNotOptimize(counts);
    }
}
BENCHMARK(BM_ActiveMints)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

db::Database writer() {
    auto opened = db::Database::open(store().file);
    if (!opened) std::abort();
    return std::move(*opened);
}

// One more trade of one of the mints, newer than all before it; each
// benchmark counts from a base of its own, so no signature comes twice.
void store_one(db::Database& d, std::int64_t& n) {
    ++n;
    double price = 2.8e-8;
    const auto trade = vexarin::bench::busy_trade(mint_of(static_cast<int>(n)), static_cast<int>(n % kMints),
                                                  static_cast<int>(stored() + n), 300, price, store().now + n);
    if (!db::insert_raw_transaction(d, trade)) std::abort();
}

// Times `read` on `on` after each trade the writer stores (untimed).
template <typename Read>
void read_after_each_trade(benchmark::State& state, db::Database& w, std::int64_t n, db::Database& on, Read read) {
    for (auto _ : state) {
        state.PauseTiming();
        store_one(w, n);
        state.ResumeTiming();
        auto stats = read(on, store().now);
        if (!stats) state.SkipWithError(stats.error().c_str());
        benchmark::DoNotOptimize(stats);
    }
}

void BM_TokenStatsAfterACommit(benchmark::State& state) {
    auto d = reader();
    auto w = writer();
    read_after_each_trade(state, w, 100'000'000, d, db::get_token_stats_at);
}
BENCHMARK(BM_TokenStatsAfterACommit)->Unit(benchmark::kMillisecond);

void BM_KeptTokenStats(benchmark::State& state) {
    auto w = writer();
    if (!db::kept_token_stats_at(w, store().now)) std::abort();  // the one count
    read_after_each_trade(state, w, 200'000'000, w, db::kept_token_stats_at);
}
BENCHMARK(BM_KeptTokenStats)->Unit(benchmark::kMicrosecond);

void BM_StoreTrade(benchmark::State& state) {
    auto w = writer();
    std::int64_t n = 300'000'000 + 100'000'000 * state.range(0);
    if (state.range(0) == 1 && !db::kept_token_stats_at(w, store().now)) std::abort();
    for (auto _ : state) store_one(w, n);
}
BENCHMARK(BM_StoreTrade)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
