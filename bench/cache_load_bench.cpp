// The token cache's load at start: every token with a metadata row rebuilt
// from its newest stored trades, ranked and cached. The file holds 1,000,000
// stored trades over 1,000 tokens (1,000 each, a few hours of trading).
//
// BM_CacheLoad/1: the load as the agent runs it, the tokens' trade windows
// read in bulk first. BM_CacheLoad/0: one read of the trades per token, as
// before the bulk read. Reported: seconds for the whole load and the tokens
// cached.
//
// VEXARIN_BENCH_CACHE_LOAD_TOKENS and VEXARIN_BENCH_CACHE_LOAD_ROWS set the
// size (defaults 1,000 and 1,000,000). A quick run:
//   VEXARIN_BENCH_CACHE_LOAD_TOKENS=50 VEXARIN_BENCH_CACHE_LOAD_ROWS=20000 build/bench/cache_load_bench
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_runtime.hpp"
#include "busy_token.hpp"
#include "cache/cache_load.hpp"
#include "cache/mem_cache.hpp"
#include "cache/token_cache_view_impl.hpp"
#include "cache/token_rebuild_inputs.hpp"
#include "cache/trade_window_registry.hpp"
#include "core/wall_clock.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/token_metadata_store.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "model/trading_config.hpp"
#include "short_names.hpp"

namespace {

namespace asio = vexarin::asio;
using Clock = std::chrono::steady_clock;

// env_count falls back to the default for a value outside the range instead of clamping it, so
// 200,000 tokens would give 1,000. kTokens is therefore at least 1, and seed can divide by it.
const int kTokens = vexarin::bench::env_count("VEXARIN_BENCH_CACHE_LOAD_TOKENS", 1'000, 100'000);
const int kRows = vexarin::bench::env_count("VEXARIN_BENCH_CACHE_LOAD_ROWS", 1'000'000, 20'000'000);

std::string mint_of(int token) { return "LoadBenchMint" + std::to_string(token) + "pump"; }

// Fills the file through its own connection, which closes on return, before a pool opens the file.
// An empty string means success; otherwise the text is the first error met.
std::string seed(const fs::path& file, std::int64_t now_ms) {
    auto direct = db::Database::open(file);
    if (!direct) return direct.error();
    // Whole trades per token: 20,000 rows over 50 tokens give 400 each, 1,000 over 3 give 333, and
    // fewer rows than tokens still give one each.
    const int per_token = std::max(1, kRows / kTokens);
    std::vector<model::TokenMetadata> rows;
    std::vector<model::RawTransaction> trades;
    for (int token = 0; token < kTokens; ++token) {
        model::TokenMetadata row;
        row.mint = mint_of(token);
        row.name = "Load Bench " + std::to_string(token);
        row.symbol = "LB" + std::to_string(token);
        row.fetched_at = now_ms;
        row.total_supply = 1e9;
        row.dev_initial_buy = 3.5e7;
        rows.push_back(std::move(row));
        // Starts afresh for each token; busy_trade then moves it on by reference from trade to
        // trade.
        double price = 2.8e-8;
        for (int k = 0; k < per_token; ++k) {
            // Times ascend with k in steps of 5 s and end just before now_ms. With 1,000 trades,
            // token 7 runs from 5,000,007 ms to 5,007 ms before it; the token number shifts each
            // token by a millisecond.
            const std::int64_t at = now_ms - static_cast<std::int64_t>(per_token - k) * 5'000 - token;
            trades.push_back(vexarin::bench::busy_trade(mint_of(token), token, k, 80, price, at));
        }
        // Checked between tokens only, so a token's trades are never split over two batches. At
        // 1,000 trades each that is a write every 200 tokens; the second condition writes the
        // remainder.
        if (trades.size() >= 200'000 || token + 1 == kTokens) {
            auto stored = db::insert_raw_transactions_batch(*direct, trades);
            if (!stored) return stored.error();
            trades.clear();
        }
    }
    auto stored_rows = db::insert_token_metadata_batch(*direct, rows);
    return stored_rows ? std::string() : stored_rows.error();
}

// The five seconds match the spacing seed gives the trades. The setting goes into the file through
// the pool, so it has to be stored before the load starts.
core::Task<bool> use_five_second_candles(std::shared_ptr<dp::DatabasePool> pool) {
    model::GlobalTradingConfig config;
    config.timeframe_mode = model::TimeframeMode::timeframe;
    config.timeframe_seconds = 5;
    auto save = pool->request(dp::SaveGlobalTradingConfig{config});
    auto saved = co_await std::move(save);
    co_return saved.ok();
}

// The arguments are taken by value because the coroutine's frame must hold them across the
// suspension. The time is added, not assigned, so several calls sum up.
core::Task<core::Status> timed_preload(std::vector<std::string> mints, std::shared_ptr<dp::DatabasePool> pool,
                                       std::shared_ptr<double> seconds) {
    const auto t0 = Clock::now();
    auto read = cache::preload_trade_windows(std::move(mints), std::move(pool));
    core::Status done = co_await std::move(read);
    *seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    co_return done;
}

// now_ms must be set before seed runs, as the trade times count back from it. A constructor cannot
// return the error, so it is kept for the benchmark to report.
struct Store {
    Store() {
        db::forget_schema_setups_for_testing();
        now_ms = core::now_millis();
        file = dir.path() / "vexarin.db";
        error = seed(file, now_ms);
    }
    vexarin::bench::TempDir dir;
    fs::path file;
    std::int64_t now_ms = 0;
    std::string error;
};

// Seeded once, on the first call, so both modes load the same file; its directory goes when the
// program exits.
Store& store() {
    static Store s;
    return s;
}

void BM_CacheLoad(benchmark::State& state) {
    Store& s = store();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const bool bulk = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the pool and the callbacks holding it, so it is destroyed after them and
        // its executor outlives the pool.
        vexarin::bench::Runtime runtime;
        dp::PoolServices services;
        services.executor = runtime.io().get_executor();
        services.open_options.token_cache = cache::make_token_cache_view();
        auto created = dp::DatabasePool::create(s.file, std::move(services));
        if (!created) {
            state.SkipWithError(created.error().c_str());
            return;
        }
        std::shared_ptr<dp::DatabasePool> pool = std::move(*created);
        if (!asio::co_spawn(runtime.io(), use_five_second_candles(pool), asio::use_future).get()) {
            state.SkipWithError("could not store the timeframe");
            return;
        }
        // The cache is shared by the whole process: tokens left by an earlier run would otherwise
        // count as cached in this one.
        cache::clear_mem_cache();
        cache::CacheLoadServices load;
        load.pool = [pool] { return pool; };
        load.rebuild = [pool](std::string mint) {
            cache::RebuildInputs inputs;
            inputs.pool = pool;
            return cache::rebuild_token_from_trade_window(std::move(mint), std::move(inputs));
        };
        // Stays at 0 when bulk is 0, since nothing then calls timed_preload.
        auto preload_seconds = std::make_shared<double>(0.0);
        if (bulk) {
            load.preload_windows = [pool, preload_seconds](std::vector<std::string> mints) {
                return timed_preload(std::move(mints), pool, preload_seconds);
            };
            load.rebuild_batch = [pool](std::vector<model::TokenMetadata> tokens) {
                cache::RebuildInputs inputs;
                inputs.pool = pool;
                return cache::recalculate_tokens_in_bulk(std::move(tokens), std::move(inputs));
            };
        }
        state.ResumeTiming();

        // A separate clock, so load_s covers the load alone, without the teardown after the last
        // ResumeTiming.
        const auto t0 = Clock::now();
        core::Status loaded = asio::co_spawn(runtime.io(), cache::initialize_mem_cache_from_db(load), asio::use_future).get();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();

        state.PauseTiming();
        const auto cached = asio::co_spawn(runtime.io(), cache::get_all_cached_tokens_mem(nullptr), asio::use_future).get();
        state.counters["tokens"] = kTokens;
        state.counters["stored_trades"] = kRows;
        state.counters["load_s"] = seconds;
        state.counters["bulk_read_s"] = *preload_seconds;
        state.counters["cached"] = static_cast<double>(cached.size());
        if (!loaded) state.SkipWithError(loaded.error().c_str());
        cache::clear_mem_cache();
        pool.reset();
        // The library stops the timer itself when the loop ends and expects to find it running.
        state.ResumeTiming();
    }
}
// Real time, because the load runs on the runtime's threads while this one only waits in get();
// its CPU time would show almost nothing.
BENCHMARK(BM_CacheLoad)->Arg(1)->Arg(0)->ArgName("bulk")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
