// The six strategies over a full token cache: 10,000 cached tokens, each with
// its candle, RSI and Bollinger histories in its live record and 25 candles
// of stored trades (100 trades) in a real pool on a temporary file, the
// global settings in "timeframe" mode at 5 s.
//
// BM_Strategy/<name>: the strategy manager with that strategy active asks
// its buy question and its exit question for every cached token in turn, as
// the buy worker and the sell engines do. Reported: evaluations per second
// (one buy or one exit question each). The Bollinger and degen strategies
// read every token's stored trades and rebuild its candles on each of their
// database-backed questions; the other four decide from the live record.
//
// VEXARIN_BENCH_STRATEGY_TOKENS sets the number of tokens (default 10,000;
// 200 makes a quick run).
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_runtime.hpp"
#include "cache/mem_cache.hpp"
#include "core/asio.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database_pool/pool.hpp"
#include "strategy/strategy_manager.hpp"
#include "strategy/strategy_text.hpp"
#include "short_names.hpp"

namespace {

using vexarin::bench::Runtime;
using vexarin::bench::TempDir;

namespace strategy = vexarin::strategy;
namespace asio = vexarin::asio;

constexpr int kCandles = 25;
constexpr std::int64_t kStartMs = 1'700'000'000'000;

int token_count() { return vexarin::bench::env_count("VEXARIN_BENCH_STRATEGY_TOKENS", 10'000, 100'000); }

std::string mint_of(int token) { return "StrategyBenchMint" + std::to_string(token) + "pump"; }

// A gentle oscillation, different per token, so that every rule meets both answers.
double price_at(int token, int candle) {
    const int phase = (candle + token) % 8;
    return 1e-6 * (1.0 + 0.02 * (phase < 4 ? phase : 8 - phase) + 0.001 * (token % 7));
}

model::LiveTokenData live_record(int token) {
    model::LiveTokenData t;
    t.mint = mint_of(token);
    t.comprehensive_score = 20.0 + (token % 70);
    t.momentum_score = token % 100;
    t.current_market_cap = 5'000.0 + 50.0 * (token % 400);
    t.current_price = price_at(token, kCandles - 1);
    std::vector<model::OHLCVData> candles;
    std::vector<double> rsi;
    std::vector<model::BollingerEntry> bands;
    for (int c = 0; c < kCandles; ++c) {
        const double p = price_at(token, c);
        candles.push_back({kStartMs + c * 5'000, p, p * 1.01, p * 0.99, p, 1.0, std::nullopt, std::nullopt});
        rsi.push_back(20.0 + ((c * 7 + token) % 70));
        bands.push_back({p * 0.97, p * (1.0 + 0.001 * (c % 3)), p * 1.03});
    }
    t.ohlcv_history = std::move(candles);
    t.rsi_history = std::move(rsi);
    t.bollinger_history = std::move(bands);
    t.boll_lower = t.bollinger_history->back()[0];
    t.boll_middle = t.bollinger_history->back()[1];
    t.boll_upper = t.bollinger_history->back()[2];
    return t;
}

// Every token's trades, and the global settings, written before the pool opens.
std::string seed(const fs::path& file, int tokens) {
    auto direct = db::Database::open(file);
    if (!direct) return direct.error();
    model::GlobalTradingConfig global;
    global.timeframe_mode = model::TimeframeMode::timeframe;
    global.timeframe_seconds = 5;
    if (auto saved = direct->save_global_trading_config(global); !saved) return saved.error();
    std::vector<model::RawTransaction> trades;
    for (int token = 0; token < tokens; ++token) {
        for (int c = 0; c < kCandles; ++c) {
            for (int k = 0; k < 4; ++k) {
                model::RawTransaction t;
                t.signature = "sig-" + std::to_string(token) + "-" + std::to_string(c) + "-" + std::to_string(k);
                t.mint = mint_of(token);
                t.trader_public_key = "Trader" + std::to_string(k);
                t.tx_type = k % 2 == 0 ? "buy" : "sell";
                t.token_amount = 35'000.0;
                t.sol_amount = 0.05 + 0.01 * k;
                t.price = price_at(token, c) * (1.0 + 0.002 * (k - 1));
                t.pool = "pump";
                t.timestamp = kStartMs + c * 5'000 + k;
                trades.push_back(std::move(t));
            }
        }
        if (trades.size() >= 50'000 || token + 1 == tokens) {
            auto stored = db::insert_raw_transactions_batch(*direct, trades);
            if (!stored) return stored.error();
            trades.clear();
        }
    }
    return {};
}

struct Fixture {
    Fixture() {
        strategy::set_console_sink([](std::string_view) {});
        db::forget_schema_setups_for_testing();
        const fs::path file = dir.path() / "vexarin.db";
        error = seed(file, token_count());
        if (!error.empty()) return;
        dp::PoolServices services;
        services.executor = runtime.io().get_executor();
        auto created = dp::DatabasePool::create(file, std::move(services));
        if (!created) {
            error = created.error();
            return;
        }
        pool = std::move(*created);
        cache::clear_mem_cache();
        for (int token = 0; token < token_count(); ++token) cache::insert_cached_token_mem(mint_of(token), live_record(token));
        tokens = asio::co_spawn(runtime.io(), cache::get_all_cached_tokens_mem(nullptr), asio::use_future).get();
    }
    ~Fixture() {
        cache::clear_mem_cache();
        pool.reset();
        strategy::set_console_sink({});
    }

    TempDir dir;
    std::string error;
    Runtime runtime;
    std::shared_ptr<dp::DatabasePool> pool;
    std::vector<model::LiveTokenData> tokens;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Every token's buy question and exit question; the number asked.
core::Task<std::int64_t> evaluate_all(const strategy::StrategyManager& manager,
                                      const std::vector<model::LiveTokenData>& tokens,
                                      std::shared_ptr<dp::DatabasePool> pool) {
    std::int64_t asked = 0;
    for (const auto& token : tokens) {
        auto buy_task = manager.should_buy(token, pool);
        auto buy = co_await std::move(buy_task);
        benchmark::DoNotOptimize(buy);
        auto exit_task = manager.should_sell(token, 3.0, 12.0);
        auto exit = co_await std::move(exit_task);
        benchmark::DoNotOptimize(exit);
        asked += 2;
    }
    co_return asked;
}

void BM_Strategy(benchmark::State& state, std::string name) {
    auto& f = fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    strategy::StrategyManager manager(f.pool, [] { return kStartMs; });
    model::TradingConfiguration config;
    config.active_strategy = name;
    if (auto ok = manager.initialize_from_config(config); !ok) {
        state.SkipWithError(ok.error().c_str());
        return;
    }
    std::int64_t asked = 0;
    for (auto _ : state) {
        asked += asio::co_spawn(f.runtime.io(), evaluate_all(manager, f.tokens, f.pool), asio::use_future).get();
    }
    state.counters["evaluations_per_second"] = benchmark::Counter(static_cast<double>(asked), benchmark::Counter::kIsRate);
    state.counters["tokens"] = static_cast<double>(f.tokens.size());
}

BENCHMARK_CAPTURE(BM_Strategy, score, std::string("score"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Strategy, degen, std::string("degen"))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Strategy, bollinger, std::string("bollinger"))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Strategy, rsi, std::string("rsi"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Strategy, momentum, std::string("momentum"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Strategy, scalping, std::string("scalping"))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
