// The memory live tokens hold: each token's cached record with 5 s candles
// (its closed candles and their RSI and Bollinger series) and its in-memory
// trade window, built as the radar builds them, for 1,000 and 10,000 tokens.
// Each token has traded once every 5 s for the last two hours: 1,500 trades
// and 1,500 candles.
//
// Reported: the process's resident memory after the build (rss_mb), the
// growth the tokens caused (added_mb, per_token_kb) and the trade windows'
// own bytes (windows_mb).
//
// VEXARIN_BENCH_MEMORY_TRADES sets the trades per token (default 1,500). A
// quick run: VEXARIN_BENCH_MEMORY_TRADES=100 build/bench/token_memory_bench
// --benchmark_filter=/1000
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_runtime.hpp"
#include "cache/mem_cache.hpp"
#include "cache/rebuild_stages.hpp"
#include "cache/trade_window_registry.hpp"
#include "core/wall_clock.hpp"
#include "database/trade_windows.hpp"
#include "database_pool/trade_window_operations.hpp"

namespace {

namespace model = vexarin::model;
namespace cache = vexarin::cache;
namespace db = vexarin::database;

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
    for (int k = 0; k < kTrades; ++k) {
        model::RawTransaction& t = out[static_cast<std::size_t>(kTrades - 1 - k)];
        t.signature = "mem-" + std::to_string(token) + "-" + std::to_string(k) + std::string(70, 'z');
        t.mint = "MemBenchMint" + std::to_string(token);
        t.trader_public_key = "Trader" + std::to_string((k * 7 + token) % 400) + "x9Lm2Qp7Rs4Tv8WyZa3Bc5De6Fg7Hj";
        t.tx_type = k % 3 == 2 ? "sell" : "buy";
        price *= k % 3 == 2 ? 0.995 : 1.004;
        t.price = price;
        t.token_amount = 35'000.0 + 1'000.0 * (k % 11);
        t.sol_amount = 0.05 + 0.01 * (k % 13);
        t.v_tokens_in_bonding_curve = 1.073e9 - 1e3 * k;
        t.v_sol_in_bonding_curve = 30.0 + 0.001 * k;
        t.market_cap_sol = price * 1e9;
        t.timestamp = now_ms - static_cast<std::int64_t>(kTrades - k) * kTradeGapMs;
        t.timestamp_ms = t.timestamp;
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
            for (const auto& t : trades) {
                db::StoredTradeView view;
                view.signature = t.signature;
                view.trader_public_key = t.trader_public_key;
                view.tx_type = t.tx_type;
                view.token_amount = t.token_amount;
                view.sol_amount = t.sol_amount;
                view.v_tokens_in_bonding_curve = t.v_tokens_in_bonding_curve;
                view.v_sol_in_bonding_curve = t.v_sol_in_bonding_curve;
                view.price = t.price;
                view.market_cap_sol = t.market_cap_sol;
                view.timestamp = t.timestamp;
                view.comprehensive_score = t.comprehensive_score;
                window->add_stored(view);
            }
            window->finish_load();
            cache::insert_cached_token_mem(metadata.mint, cache::build_token_record(metadata.mint, metadata, trades, context));
        }
        ::malloc_trim(0);
        const double after = rss_mb();
        state.counters["tokens"] = tokens;
        state.counters["trades_per_token"] = kTrades;
        state.counters["rss_mb"] = after;
        state.counters["added_mb"] = after - before;
        state.counters["per_token_kb"] = (after - before) * 1024.0 / tokens;
        state.counters["windows_mb"] = static_cast<double>(cache::trade_windows().memory_bytes()) / (1024.0 * 1024.0);
        if (auto sample = cache::get_cached_token_mem("MemBenchMint0"); sample && sample->ohlcv_history) {
            state.counters["candles_per_token"] = static_cast<double>(sample->ohlcv_history->size());
        }
        cache::clear_mem_cache();
    }
}
BENCHMARK(BM_LiveTokenMemory)->Arg(1'000)->Arg(10'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
