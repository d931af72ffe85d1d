// The back-tester over a large store: loading every stored feed trade through
// the pool into the grouped history, and the quick grid's 8,640 simulations
// over it, for 100,000 and 1,000,000 stored trades (100 trades a token, as a
// launch day's tokens hold, at least 100 tokens). The file of each size is
// built once per process, untimed.
//
//   ./backtest_bench                                   # both sizes
//   ./backtest_bench --benchmark_filter=QuickGrid/100000
//
// The targets: the quick grid over 100,000 trades within 2 minutes on one
// core; 1,000,000 trades
// load within 10 s and 500 MB (the counters rss_mb, the resident size with
// the history held, and peak_rss_mb, the process's high-water mark).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backtest/grid.hpp"
#include "backtest/history_load.hpp"
#include "backtest/optimizer.hpp"
#include "backtest/search_threads.hpp"
#include "bench_runtime.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database_pool/pool.hpp"
#include "short_names.hpp"

namespace {

namespace bt = vexarin::backtest;
using model::RawTransaction;

constexpr std::int64_t kStart = 1'700'000'000'000;
constexpr const char* kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

std::string base58(std::uint64_t seed, std::size_t length) {
    std::string text(length, '1');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
    for (auto& c : text) {
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDULL;
        x ^= x >> 29;
        c = kBase58[x % 58];
    }
    return text;
}

// A token's life: buys and sells of a few hundred wallets, its price walking
// up and down, a score on three trades of four, some bursts of buys that make
// bundles.
RawTransaction trade(std::int64_t i, std::int64_t mints) {
    const std::int64_t token = i % mints;
    const std::int64_t step = i / mints;
    RawTransaction t;
    t.signature = base58(static_cast<std::uint64_t>(i), 88);
    t.mint = base58(1'000'000'000ULL + static_cast<std::uint64_t>(token), 40) + "pump";
    t.trader_public_key = base58(2'000'000'000ULL + static_cast<std::uint64_t>((i * 31) % 20'000), 44);
    t.tx_type = (i * 7) % 5 < 3 ? "buy" : "sell";
    t.token_amount = 1'000.0 + static_cast<double>(i % 100'000);
    t.sol_amount = 0.005 + static_cast<double>((i * 13) % 300) / 100.0;
    t.v_tokens_in_bonding_curve = 1e9 - static_cast<double>(step * 1000);
    t.v_sol_in_bonding_curve = 20.0 + static_cast<double>((token * 17) % 60);
    const double wave = static_cast<double>((step * 37 + token * 11) % 200) / 100.0;  // 0 … 2
    t.price = 2.8e-8 * (0.5 + wave);
    t.market_cap_sol = t.price * 1e9;
    t.pool = "pump";
    // Bursts: every 10th step of a token comes 200 ms after the one before.
    t.timestamp = kStart + step * (step % 10 == 0 ? 200 : 1500) + token;
    if (i % 4 != 0) t.comprehensive_score = static_cast<double>((i * 7) % 100);
    t.block = 250'000'000 + i / 20;
    return t;
}

struct Store {
    vexarin::bench::TempDir dir;
    std::shared_ptr<vexarin::bench::Runtime> runtime = std::make_shared<vexarin::bench::Runtime>(2);
    std::shared_ptr<dp::DatabasePool> pool;
    std::string error;
};

Store& store_of(std::int64_t rows) {
    static std::map<std::int64_t, std::unique_ptr<Store>> stores;
    auto& slot = stores[rows];
    if (slot) return *slot;
    slot = std::make_unique<Store>();
    const auto file = slot->dir.path() / "vexarin.db";
    {
        auto opened = db::Database::open(file);
        if (!opened) {
            slot->error = opened.error();
            return *slot;
        }
        const std::int64_t mints = std::max<std::int64_t>(100, rows / 100);
        std::vector<RawTransaction> batch;
        for (std::int64_t i = 0; i < rows;) {
            batch.clear();
            for (; i < rows && batch.size() < 5'000; ++i) batch.push_back(trade(i, mints));
            auto stored = db::insert_raw_transactions_batch(*opened, batch);
            if (!stored) {
                slot->error = stored.error();
                return *slot;
            }
        }
    }
    dp::PoolServices services;
    services.executor = slot->runtime->io().get_executor();
    auto created = dp::DatabasePool::create(file, std::move(services));
    if (!created) {
        slot->error = created.error();
        return *slot;
    }
    slot->pool = std::move(*created);
    return *slot;
}

// The history, or null with the load's error.
core::Task<std::shared_ptr<bt::History>> load(dp::DatabasePool& pool, std::string* error) {
    auto loading = bt::load_history(pool);
    auto history = co_await std::move(loading);
    if (!history) {
        *error = history.error();
        co_return nullptr;
    }
    co_return std::make_shared<bt::History>(std::move(history).value());
}

// Kilobytes of a line of /proc/self/status ("VmRSS:", "VmHWM:").
double status_mb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    }
    return 0.0;
}

void BM_LoadHistory(benchmark::State& state) {
    Store& store = store_of(state.range(0));
    if (!store.pool) {
        state.SkipWithError(store.error.c_str());
        return;
    }
    double rss = 0.0;
    std::size_t loaded = 0;
    for (auto _ : state) {
        std::string error;
        auto history = store.runtime->run(load(*store.pool, &error));
        if (!history) {
            state.SkipWithError(error.c_str());
            return;
        }
        loaded = history->size();
        rss = status_mb("VmRSS:");
        benchmark::DoNotOptimize(history->tokens().data());
    }
    state.counters["rows"] = static_cast<double>(loaded);
    state.counters["rss_mb"] = rss;
    state.counters["peak_rss_mb"] = status_mb("VmHWM:");
}
BENCHMARK(BM_LoadHistory)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_QuickGrid(benchmark::State& state) {
    Store& store = store_of(state.range(0));
    if (!store.pool) {
        state.SkipWithError(store.error.c_str());
        return;
    }
    std::string error;
    auto history = store.runtime->run(load(*store.pool, &error));
    if (!history) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto threads = std::make_shared<bt::SearchThreads>();
    const auto grid = bt::quick_grid();
    std::size_t sets = 0;
    double best = 0.0;
    std::uint64_t trades = 0;
    for (auto _ : state) {
        auto results = bt::walk_grid(grid, history, bt::calculate_total_combinations(grid), nullptr, *threads,
                                     std::chrono::steady_clock::now());
        if (!results) {
            state.SkipWithError(results.error().c_str());
            return;
        }
        sets = results->size();
        best = results->rows().front().figures.total_pnl;
        for (const auto& r : results->rows()) trades += r.figures.total_trades;
    }
    state.counters["sets"] = static_cast<double>(sets);
    state.counters["best_pnl"] = best;
    state.counters["trades_per_set"] = sets ? static_cast<double>(trades) / static_cast<double>(sets) : 0.0;
}
BENCHMARK(BM_QuickGrid)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
