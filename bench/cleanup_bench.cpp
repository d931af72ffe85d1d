// The periodic token cleanup over a full store: 10,000 tokens in the token
// cache and the metadata table with 1,000,000 stored feed trades (100 per
// token) in a real pool on a temporary file. Half of the tokens went quiet
// ten minutes ago and are removed; the other half traded half a minute ago
// and stay. Meanwhile one thread inserts into the token cache in a loop, as
// the radar does, timing every insert.
//
// BM_PeriodicCleanup reports the run's time (cleanup_ms) and the longest
// time a single cache insert took while it ran (max_insert_wait_us), with the
// number of inserts made.
//
// VEXARIN_BENCH_CLEANUP_TOKENS (default 10,000) and
// VEXARIN_BENCH_CLEANUP_TRADES (default 1,000,000) scale the store down for a
// quick run, e.g. 200 and 20,000.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_runtime.hpp"
#include "cache/mem_cache.hpp"
#include "cache/token_cache_view_impl.hpp"
#include "core/wall_clock.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/token_metadata_store.hpp"
#include "database_pool/pool.hpp"
#include "services/periodic_cleanup.hpp"
#include "short_names.hpp"

namespace {

namespace services = vexarin::services;
namespace asio = vexarin::asio;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMinuteMs = 60'000;

int token_count() { return vexarin::bench::env_count("VEXARIN_BENCH_CLEANUP_TOKENS", 10'000, 1'000'000); }
int trade_count() { return vexarin::bench::env_count("VEXARIN_BENCH_CLEANUP_TRADES", 1'000'000, 100'000'000); }

std::string mint_of(int token) { return "CleanupBenchMint" + std::to_string(token) + "pump"; }

bool alive(int token) { return token % 2 == 0; }

// Metadata rows and trades, written before the pool opens, in batches.
std::string seed(const fs::path& file, std::int64_t now_ms, int tokens, int trades) {
    auto direct = db::Database::open(file);
    if (!direct) return direct.error();
    std::vector<model::TokenMetadata> rows;
    for (int token = 0; token < tokens; ++token) {
        model::TokenMetadata row;
        row.mint = mint_of(token);
        row.name = "Cleanup Bench " + std::to_string(token);
        row.symbol = "CB" + std::to_string(token);
        row.uri = "ipfs://QmCleanupBench" + std::to_string(token);
        row.fetched_at = now_ms - 70 * kMinuteMs;
        rows.push_back(std::move(row));
    }
    if (auto stored = db::insert_token_metadata_batch(*direct, rows); !stored) return stored.error();

    const int per_token = std::max(1, trades / tokens);
    std::vector<model::RawTransaction> batch;
    for (int token = 0; token < tokens; ++token) {
        // Quiet tokens stopped ten minutes ago, live ones half a minute ago.
        const std::int64_t last = now_ms - (alive(token) ? 30'000 : 10 * kMinuteMs);
        for (int k = 0; k < per_token; ++k) {
            model::RawTransaction t;
            t.signature = "cb-" + std::to_string(token) + "-" + std::to_string(k);
            t.mint = mint_of(token);
            t.trader_public_key = "Trader" + std::to_string(k % 50) + "x9Lm2Qp7Rs4Tv8Wy";
            t.tx_type = k % 3 == 2 ? "sell" : "buy";
            t.price = 2.8e-8 * (1.0 + 0.001 * (k % 40));
            t.token_amount = 35'000.0;
            t.sol_amount = 0.05;
            t.v_tokens_in_bonding_curve = 1.073e9;
            t.v_sol_in_bonding_curve = 30.0;
            t.market_cap_sol = t.price * 1e9;
            t.pool = "pump";
            t.timestamp = last - static_cast<std::int64_t>(per_token - 1 - k) * 1'000;
            t.timestamp_ms = t.timestamp;
            t.inserted_at = t.timestamp;
            batch.push_back(std::move(t));
        }
        if (batch.size() >= 50'000 || token + 1 == tokens) {
            if (auto stored = db::insert_raw_transactions_batch(*direct, batch); !stored) return stored.error();
            batch.clear();
        }
    }
    return {};
}

void BM_PeriodicCleanup(benchmark::State& state) {
    const int tokens = token_count();
    const int trades = trade_count();
    for (auto _ : state) {
        state.PauseTiming();
        db::forget_schema_setups_for_testing();
        vexarin::bench::TempDir dir;
        const fs::path file = dir.path() / "vexarin.db";
        const std::int64_t now_ms = core::now_millis();
        if (auto error = seed(file, now_ms, tokens, trades); !error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        vexarin::bench::Runtime runtime;
        dp::PoolServices pool_services;
        pool_services.executor = runtime.io().get_executor();
        pool_services.open_options.token_cache = cache::make_token_cache_view();
        auto created = dp::DatabasePool::create(file, std::move(pool_services));
        if (!created) {
            state.SkipWithError(created.error().c_str());
            return;
        }
        std::shared_ptr<dp::DatabasePool> pool = std::move(*created);
        cache::clear_mem_cache();
        for (int token = 0; token < tokens; ++token) {
            model::LiveTokenData record;
            record.mint = mint_of(token);
            record.comprehensive_score = 50.0;
            cache::insert_cached_token_mem(record.mint, std::move(record));
        }

        services::CleanupServices s;
        s.rt.executor = runtime.io().get_executor();
        s.rt.pool = [pool] { return pool; };
        s.app_start = [now_ms] { return std::optional<std::int64_t>(now_ms - 60 * kMinuteMs); };
        s.rebuild = cache::production_token_rebuild(s.rt);

        // The radar's side: insert, insert, insert, each one timed.
        std::atomic<bool> stop{false};
        std::atomic<std::int64_t> longest_ns{0};
        std::atomic<std::int64_t> inserts{0};
        std::thread inserter([&] {
            model::LiveTokenData record;
            record.comprehensive_score = 10.0;
            for (std::int64_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                record.mint = "CleanupBenchInserter" + std::to_string(i % 1'000);
                const auto before = Clock::now();
                cache::insert_cached_token_mem(record.mint, record);
                const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count();
                if (ns > longest_ns.load(std::memory_order_relaxed)) longest_ns.store(ns, std::memory_order_relaxed);
                inserts.fetch_add(1, std::memory_order_relaxed);
            }
        });
        state.ResumeTiming();

        const auto started = Clock::now();
        const auto report =
            asio::co_spawn(runtime.io(), services::run_simple_cleanup(s), asio::use_future).get();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();

        state.PauseTiming();
        stop.store(true);
        inserter.join();
        state.counters["cleanup_ms"] = ms;
        state.counters["max_insert_wait_us"] = static_cast<double>(longest_ns.load()) / 1000.0;
        state.counters["inserts"] = static_cast<double>(inserts.load());
        state.counters["removed"] = static_cast<double>(report.removed.size());
        cache::clear_mem_cache();
        pool.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PeriodicCleanup)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
