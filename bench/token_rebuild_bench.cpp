// The token rebuild, which runs after every stored feed trade: a token with
// 100, 1,000 and 5,000 stored trades rebuilt through a real pool (metadata,
// the token's in-memory trade window, the settings; the window is read from
// the store by the first rebuild only), in transaction mode (timeframe 0)
// and with 5 s candles. BM_HotTokenReplay replays a feed of 50,000 trades
// in memory as the running agent handles each (the trade into its token's
// window, the rebuild from the window, the announcement's payload and wire
// text, the cache update, the score into the window), one token taking a
// large share with its window full at 5,000: the CPU time per trade. Beside
// it, the parts on their own: the read of the
// trades through the pool (what each rebuild paid before the windows), the
// window's own step (one stored trade added, its rows handed to the stages),
// the stages computed from rows in memory (and the candle and indicator
// stages among them on their own), and both together as a radar step runs
// them. Each reports the
// time per rebuild and per stored trade.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench_runtime.hpp"
#include "busy_token.hpp"
#include "core/wall_clock.hpp"
#include "cache/chart_data_processor.hpp"
#include "cache/mem_cache.hpp"
#include "cache/rebuild_indicators.hpp"
#include "cache/rebuild_stages.hpp"
#include "cache/token_rebuild_inputs.hpp"
#include "cache/trade_window.hpp"
#include "core/asio.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/token_metadata_store.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "events/token_update_event.hpp"
#include "shell/event_hub.hpp"
#include "model/trading_config.hpp"
#include "short_names.hpp"

namespace {

using vexarin::bench::Runtime;
using vexarin::bench::TempDir;
namespace events = vexarin::events;
namespace shell = vexarin::shell;

namespace asio = vexarin::asio;



std::string mint_of(std::int64_t trades) { return "BenchRebuild" + std::to_string(trades) + "pump"; }

// A lively token: 60 wallets, two buys for each sell, a wandering price, one
// trade every 1.5 s up to now.
std::vector<model::RawTransaction> token_trades(std::int64_t n, std::int64_t now_ms) {
    std::vector<model::RawTransaction> out;
    out.reserve(static_cast<std::size_t>(n));
    double price = 2.8e-8;
    for (std::int64_t i = 0; i < n; ++i) {
        model::RawTransaction t;
        t.signature = "sig-" + std::to_string(n) + "-" + std::to_string(i);
        t.mint = mint_of(n);
        t.trader_public_key = "Trader" + std::to_string(i * 7 % 60) + "11111111111111111111111111111111111";
        t.tx_type = i % 3 == 2 ? "sell" : "buy";
        price *= 1.0 + 0.01 * std::sin(static_cast<double>(i) * 0.37) + (t.tx_type == "buy" ? 0.002 : -0.003);
        t.token_amount = 35'000.0 + static_cast<double>(i % 11) * 1'000.0;
        t.sol_amount = 0.05 + 0.01 * static_cast<double>(i % 13);
        t.v_tokens_in_bonding_curve = 1e9 - static_cast<double>(i) * 1e4;
        t.v_sol_in_bonding_curve = 30.0 + static_cast<double>(i) * 0.01;
        t.price = price;
        t.market_cap_sol = price * 1e9;
        t.pool = "pump";
        t.timestamp = now_ms - (n - i) * 1'500;
        out.push_back(std::move(t));
    }
    return out;
}

// One database with the three tokens, a pool on it and its runtime, shared
// by every benchmark of this program.
struct Fixture {
    static constexpr std::int64_t kSizes[] = {100, 1'000, 5'000};

    Fixture() {
        db::forget_schema_setups_for_testing();
        const fs::path file = dir.path() / "vexarin.db";
        {
            auto direct = db::Database::open(file);
            if (!direct) {
                error = direct.error();
                return;
            }
            const std::int64_t now = core::now_millis();
            for (std::int64_t n : kSizes) {
                model::TokenMetadata m;
                m.mint = mint_of(n);
                m.name = "Bench " + std::to_string(n);
                m.symbol = "BNCH";
                m.uri = "https://example.invalid/bench.json";
                m.total_supply = 1e9;
                m.dev_initial_buy = 3e7;
                auto st = db::insert_token_metadata(*direct, m);
                auto stored = db::insert_raw_transactions_batch(*direct, token_trades(n, now));
                if (!st || !stored) {
                    error = "seeding failed";
                    return;
                }
            }
        }
        dp::PoolServices services;
        services.executor = runtime.io().get_executor();
        auto created = dp::DatabasePool::create(file, std::move(services));
        if (!created) {
            error = created.error();
            return;
        }
        pool = std::move(*created);
    }

    // Stores the timeframe setting the next rebuilds read.
    bool set_timeframe(std::uint64_t seconds) {
        model::GlobalTradingConfig config;
        config.timeframe_mode =
            seconds == 0 ? model::TimeframeMode::live : model::TimeframeMode::timeframe;
        config.timeframe_seconds = seconds;
        auto saved = asio::co_spawn(runtime.io(), save(pool, config), asio::use_future).get();
        return saved;
    }

    static core::Task<bool> save(std::shared_ptr<dp::DatabasePool> pool, model::GlobalTradingConfig c) {
        auto task = pool->request(dp::SaveGlobalTradingConfig{c});
        auto saved = co_await std::move(task);
        co_return saved.ok();
    }

    TempDir dir;
    Runtime runtime;
    std::shared_ptr<dp::DatabasePool> pool;
    std::string error;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void per_trade(benchmark::State& state, std::int64_t trades) {
    state.counters["trades"] = static_cast<double>(trades);
    state.counters["per_trade"] = benchmark::Counter(
        static_cast<double>(trades), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

core::Task<std::int64_t> rebuild_once(std::shared_ptr<dp::DatabasePool> pool, std::string mint) {
    cache::RebuildInputs inputs;
    inputs.pool = std::move(pool);
    auto task = cache::rebuild_token_from_trade_window(std::move(mint), std::move(inputs));
    auto rebuilt = co_await std::move(task);
    co_return rebuilt ? rebuilt->transaction_count : -1;
}

// range(0): stored trades; range(1): timeframe in seconds (0 = transaction mode).
void BM_RebuildThroughPool(benchmark::State& state) {
    auto& f = fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const std::int64_t n = state.range(0);
    if (!f.set_timeframe(static_cast<std::uint64_t>(state.range(1)))) {
        state.SkipWithError("could not store the timeframe");
        return;
    }
    for (auto _ : state) {
        const std::int64_t count = asio::co_spawn(f.runtime.io(), rebuild_once(f.pool, mint_of(n)), asio::use_future).get();
        if (count != n) {
            state.SkipWithError("the rebuild failed");
            return;
        }
    }
    per_trade(state, n);
}
BENCHMARK(BM_RebuildThroughPool)
    ->ArgsProduct({{100, 1'000, 5'000}, {0, 5}})
    ->ArgNames({"trades", "timeframe_s"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

core::Task<std::vector<model::RawTransaction>> read_trades(std::shared_ptr<dp::DatabasePool> pool, std::string mint) {
    auto task = pool->request(dp::GetTransactionsByMint{std::move(mint)});
    auto rows = co_await std::move(task);
    co_return rows ? std::move(*rows) : std::vector<model::RawTransaction>{};
}

// The one read of a rebuild on its own.
void BM_ReadTradesThroughPool(benchmark::State& state) {
    auto& f = fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        auto rows = asio::co_spawn(f.runtime.io(), read_trades(f.pool, mint_of(n)), asio::use_future).get();
        if (static_cast<std::int64_t>(rows.size()) != n) {
            state.SkipWithError("the read failed");
            return;
        }
    }
    per_trade(state, n);
}
BENCHMARK(BM_ReadTradesThroughPool)->Arg(100)->Arg(1'000)->Arg(5'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A full window of `n` trades up to `now` and the stored trade that goes in
// at each step (the oldest drops out).
struct SteppedWindow {
    SteppedWindow(std::int64_t n, std::int64_t now)
        : trades(token_trades(n, now)), window(static_cast<std::size_t>(n)), next(trades.back()), now(now) {
        for (auto it = trades.rbegin(); it != trades.rend(); ++it) window.add_stored(vexarin::bench::stored_view(*it));
        window.finish_load();
    }
    void step() {
        next.signature = "step-" + std::to_string(i++);
        next.timestamp = now + i;
        window.add(next);
    }
    std::vector<model::RawTransaction> trades;
    cache::TradeWindow window;
    model::RawTransaction next;
    std::int64_t now;
    std::int64_t i = 0;
};

// The window's part of a radar step: the stored trade goes in and the rows
// are handed over newest first, their traders numbered.
void BM_WindowStep(benchmark::State& state) {
    SteppedWindow w(state.range(0), core::now_millis());
    cache::TradeRows rows;
    for (auto _ : state) {
        w.step();
        w.window.read_rows(rows);
        benchmark::DoNotOptimize(rows.rows.data());
    }
    per_trade(state, state.range(0));
}
BENCHMARK(BM_WindowStep)->Arg(100)->Arg(1'000)->Arg(5'000)->Unit(benchmark::kMicrosecond);

// The token's metadata row and the settings of a rebuild at `now`.
struct StagesInput {
    StagesInput(std::int64_t n, std::int64_t now, std::int64_t timeframe_s) {
        metadata.mint = mint_of(n);
        metadata.total_supply = 1e9;
        context.now_ms = now;
        context.timeframe_seconds = static_cast<std::uint64_t>(timeframe_s);
    }
    model::TokenMetadata metadata;
    cache::RebuildContext context;
};

// The sizes of the in-memory stage benchmarks: trades, and candles of 0 or 5 s.
void stage_sizes(benchmark::internal::Benchmark* b) {
    b->ArgsProduct({{100, 1'000, 5'000}, {0, 5}})->ArgNames({"trades", "timeframe_s"})->Unit(benchmark::kMicrosecond);
}

// The token's trades newest first, as the store reads them.
std::vector<model::RawTransaction> newest_first_as_read(std::int64_t n, std::int64_t now) {
    auto trades = token_trades(n, now);
    for (auto& t : trades) t.timestamp_ms = t.timestamp;
    std::reverse(trades.begin(), trades.end());
    return trades;
}

// The rows of a list read from the store.
cache::TradeRows rows_as_read(std::int64_t n, std::int64_t now) {
    cache::TradeRows rows;
    cache::fill_trade_rows(newest_first_as_read(n, now), rows);
    return rows;
}

// Everything after the reads, on rows in memory.
void BM_RebuildStagesInMemory(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::int64_t now = core::now_millis();
    const auto trades = rows_as_read(n, now);
    const StagesInput in(n, now, state.range(1));
    for (auto _ : state) {
        auto record = cache::build_token_record(in.metadata.mint, in.metadata, trades, in.context);
        benchmark::DoNotOptimize(record);
    }
    per_trade(state, n);
}
BENCHMARK(BM_RebuildStagesInMemory)->Apply(stage_sizes);

// The candle and indicator stages alone, as the rebuild runs them on a list
// in memory: the time order, the candles, MACD and on-balance volume, the
// newest trades' RSI and bands, and the closed candles with their RSI and
// Bollinger series.
void BM_CandleAndIndicatorStages(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const std::int64_t now = core::now_millis();
    const auto rows = rows_as_read(n, now);
    const std::span<const cache::TradeRow> trades(rows.rows);
    const StagesInput in(n, now, state.range(1));
    const std::uint64_t timeframe = in.context.timeframe_seconds;
    for (auto _ : state) {
        model::LiveTokenData record;
        const auto ordered = cache::charts::oldest_first(trades);
        auto candles = cache::charts::ChartDataProcessor::calculate_ohlcv_ordered(ordered, timeframe);
        cache::apply_indicator_stages(record, {trades, candles, timeframe, in.context.macd});
        benchmark::DoNotOptimize(cache::rsi_of_newest_trades(trades, timeframe));
        benchmark::DoNotOptimize(cache::bollinger_of_newest_trades(trades, timeframe));
        if (timeframe > 0) {
            cache::charts::ChartDataProcessor::keep_closed_candles_only(candles, timeframe, now);
            benchmark::DoNotOptimize(db::calculate_rsi_from_ohlcv(candles));
            benchmark::DoNotOptimize(db::calculate_bollinger_from_ohlcv(candles));
        }
        benchmark::DoNotOptimize(record);
    }
    per_trade(state, n);
}
BENCHMARK(BM_CandleAndIndicatorStages)->Apply(stage_sizes);

// The in-memory part of a radar step: a stored trade into the window, its
// rows handed over, the record built from them.
void BM_RebuildFromWindow(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    SteppedWindow w(n, core::now_millis());
    const StagesInput in(n, w.now, state.range(1));
    cache::TradeRows rows;
    for (auto _ : state) {
        w.step();
        w.window.read_rows(rows, in.context.timeframe_seconds);
        auto record = cache::build_token_record(in.metadata.mint, in.metadata, rows, in.context);
        benchmark::DoNotOptimize(record);
    }
    per_trade(state, n);
}
BENCHMARK(BM_RebuildFromWindow)->Apply(stage_sizes);

// A feed of 50,000 trades over 100 tokens, `range(0)` percent of them for
// one hot token whose window starts full (5,000 trades, 400 wallets); the
// others start with 100. Each trade is handled as the radar handles it once
// stored: into its token's window, the record rebuilt from the window's rows
// (candles of `range(1)` seconds), the "individual-token-update" built and
// rendered as pages receive it, the record into the token cache, its score
// into the window. The trades and windows are made before the clock starts;
// the figure is the CPU time per trade.
void BM_HotTokenReplay(benchmark::State& state) {
    constexpr int kTrades = 50'000;
    constexpr int kTokens = 100;
    constexpr int kHotWindow = 5'000;
    const int hot_share = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const std::int64_t start = core::now_millis() - 3'600'000;
        std::vector<std::unique_ptr<cache::TradeWindow>> windows;
        std::vector<std::string> mints;
        std::vector<int> issued(kTokens, 0);
        std::vector<double> prices(kTokens, 2.8e-8);
        std::vector<std::int64_t> clocks(kTokens, start);
        auto next_trade = [&](int token) {
            clocks[static_cast<std::size_t>(token)] += 1 + (issued[static_cast<std::size_t>(token)] % 7) * 13;
            return vexarin::bench::busy_trade(mints[static_cast<std::size_t>(token)], token,
                                              issued[static_cast<std::size_t>(token)]++, token == 0 ? 400 : 80,
                                              prices[static_cast<std::size_t>(token)],
                                              clocks[static_cast<std::size_t>(token)]);
        };
        for (int token = 0; token < kTokens; ++token) {
            mints.push_back("HotReplay" + std::to_string(token) + "pump");
            windows.push_back(std::make_unique<cache::TradeWindow>(kHotWindow));
            std::vector<model::RawTransaction> seeded;
            for (int k = 0, n = token == 0 ? kHotWindow : 100; k < n; ++k) seeded.push_back(next_trade(token));
            // The store's read: newest first.
            for (auto it = seeded.rbegin(); it != seeded.rend(); ++it) {
                windows.back()->add_stored(vexarin::bench::stored_view(*it));
            }
            windows.back()->finish_load();
        }
        std::vector<model::RawTransaction> feed;
        feed.reserve(kTrades);
        for (int i = 0; i < kTrades; ++i) {
            const int token = i % 100 < hot_share ? 0 : 1 + (i * 7) % (kTokens - 1);
            feed.push_back(next_trade(token));
        }
        model::TokenMetadata metadata;
        metadata.total_supply = 1e9;
        metadata.dev_initial_buy = 3e7;
        cache::RebuildContext context;
        context.sol_usd_price = 150.0;
        context.timeframe_seconds = static_cast<std::uint64_t>(state.range(1));
        cache::TradeRows rows;
        std::size_t wire_bytes = 0;
        // Before any rebuild read it: the trades alone, without the tally.
        state.counters["hot_window_read_kb"] = static_cast<double>(windows[0]->memory_bytes()) / 1024.0;
        state.ResumeTiming();

        for (const model::RawTransaction& trade : feed) {
            const std::size_t token = static_cast<std::size_t>(std::stoi(trade.mint.substr(9)));
            cache::TradeWindow& window = *windows[token];
            window.add(trade);
            window.read_rows(rows, context.timeframe_seconds);
            metadata.mint = trade.mint;
            context.now_ms = trade.timestamp + 1;
            model::LiveTokenData record = cache::build_token_record(trade.mint, metadata, rows, context);
            const double score = record.comprehensive_score;
            const events::Event announcement = events::individual_token_update(record, 0);
            wire_bytes += shell::EventHub::event_message(announcement.name, announcement.payload).size();
            cache::insert_cached_token_mem(trade.mint, std::move(record));
            window.set_score(trade.signature, score);
        }

        state.PauseTiming();
        for (const auto& window : windows) {
            if (!window->valid()) state.SkipWithError("a window could no longer mirror its trades");
        }
        state.counters["hot_window"] = static_cast<double>(windows[0]->size());
        state.counters["hot_window_kb"] = static_cast<double>(windows[0]->memory_bytes()) / 1024.0;
        state.counters["quiet_window_kb"] = static_cast<double>(windows[1]->memory_bytes()) / 1024.0;
        state.counters["wire_bytes_per_trade"] = static_cast<double>(wire_bytes) / kTrades;
        windows.clear();
        cache::clear_mem_cache();
        state.ResumeTiming();
    }
    state.counters["trades"] = kTrades;
    state.counters["per_trade"] = benchmark::Counter(
        static_cast<double>(kTrades), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HotTokenReplay)
    ->ArgsProduct({{40}, {0, 5}})
    ->ArgNames({"hot_percent", "timeframe_s"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
