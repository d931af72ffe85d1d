// The memory live tokens hold: each token's cached record with 5 s candles
// (the newest entries of its closed candles and their RSI and Bollinger
// series) and its in-memory trade window, built as the radar builds them, for
// 1,000 and 10,000 tokens.
// Each token has traded once every 5 s for the last two hours: 1,500 trades
// and 1,500 candles.
//
// Reported: the process's resident memory after the build (rss_mb), the
// growth the tokens caused (added_mb, per_token_kb) and the trade windows'
// own bytes (windows_mb); the cache's byte budget on this machine
// (budget_gb) and how many such tokens it holds (tokens_in_budget).
//
// VEXARIN_BENCH_MEMORY_TRADES sets the trades per token (default 1,500;
// 100 is the shape of a 1,000,000-row store over 10,000 live tokens). A quick
// run: VEXARIN_BENCH_MEMORY_TRADES=100 build/bench/token_memory_bench
// --benchmark_filter='Memory/1000/' (10,000 tokens of 1,500 trades need about
// 1 GB). The full run: build/bench/token_memory_bench
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_runtime.hpp"
#include "busy_token.hpp"
#include "cache/mem_cache.hpp"
#include "cache/rebuild_stages.hpp"
#include "cache/trade_window_registry.hpp"
#include "core/wall_clock.hpp"
#include "database/trade_windows.hpp"
#include "database_pool/trade_window_operations.hpp"
#include "short_names.hpp"

namespace {

const int kTrades = vexarin::bench::env_count("VEXARIN_BENCH_MEMORY_TRADES", 1'500, 5'000);
constexpr std::int64_t kTradeGapMs = 5'000;

double rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The trades of one token, newest first, as the store's read gives them.
std::vector<model::RawTransaction> token_trades(int token, std::int64_t now_ms) {
    std::vector<model::RawTransaction> out(static_cast<std::size_t>(kTrades));
    double price = 2.8e-8;
    const std::string mint = "MemBenchMint" + std::to_string(token);
    for (int k = 0; k < kTrades; ++k) {
        const std::int64_t at = now_ms - static_cast<std::int64_t>(kTrades - k) * kTradeGapMs;
        model::RawTransaction& t = out[static_cast<std::size_t>(kTrades - 1 - k)];
        t = vexarin::bench::busy_trade(mint, token, k, 400, price, at);
        t.comprehensive_score = 40.0 + k % 17;
    }
    return out;
}

void BM_LiveTokenMemory(benchmark::State& state) {
    const int tokens = static_cast<int>(state.range(0));
    for (auto _ : state) {
        cache::clear_mem_cache();
        ::malloc_trim(0);
        const double before = rss_mb();
        const std::int64_t now = vexarin::core::now_millis();
        cache::RebuildContext context;
        context.now_ms = now;
        context.timeframe_seconds = 5;
        const std::uint64_t generation = db::stored_trades_generation().load();
        for (int token = 0; token < tokens; ++token) {
            const auto trades = token_trades(token, now);
            model::TokenMetadata metadata;
            metadata.mint = trades.front().mint;
            metadata.name = "Memory Bench " + std::to_string(token);
            metadata.symbol = "MB" + std::to_string(token);
            metadata.total_supply = 1e9;
            auto window = cache::trade_windows().start(metadata.mint, nullptr, generation);
            for (const auto& t : trades) window->add_stored(vexarin::bench::stored_view(t));
            window->finish_load();
            // The radar caches a copy of the record it built.
            const auto record = cache::build_token_record(metadata.mint, metadata, trades, context);
            cache::insert_cached_token_mem(metadata.mint, record);
        }
        ::malloc_trim(0);
        const double after = rss_mb();
        state.counters["tokens"] = tokens;
        state.counters["trades_per_token"] = kTrades;
        state.counters["rss_mb"] = after;
        state.counters["added_mb"] = after - before;
        state.counters["per_token_kb"] = (after - before) * 1024.0 / tokens;
        const double budget_mb = static_cast<double>(cache::token_cache_byte_budget()) / (1024.0 * 1024.0);
        state.counters["budget_gb"] = budget_mb / 1024.0;
        state.counters["tokens_in_budget"] = after > before ? budget_mb / ((after - before) / tokens) : 0.0;
        state.counters["windows_mb"] = static_cast<double>(cache::trade_windows().memory_bytes()) / (1024.0 * 1024.0);
        if (auto sample = cache::get_cached_token_mem("MemBenchMint0"); sample && sample->ohlcv_history) {
            state.counters["candles_per_token"] = static_cast<double>(sample->ohlcv_history->size());
        }
        cache::clear_mem_cache();
    }
}
BENCHMARK(BM_LiveTokenMemory)->Arg(1'000)->Arg(10'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
