// The trade store on a file of 100,000 trades: the lists the front end asks
// for, the statistics, the start-up trading cache, and closing a trade (by id,
// and with fees as the sell path does).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "database/trade_closing.hpp"
#include "database/trade_queries.hpp"
#include "database/trade_stats.hpp"
#include "database/trading_cache_load.hpp"
#include "trade_file_fixture.hpp"
#include "short_names.hpp"

namespace {

using vexarin::bench::OPEN_TRADE_EVERY;
using vexarin::bench::kTrades;
using vexarin::bench::trade_file_fixture;

// Reading connections are query-only; the closes need a writing one.
db::Database open_store(bool reading = true) {
    auto d = db::Database::open(trade_file_fixture().file(), {.reading = reading});
    if (!d) std::abort();
    return std::move(*d);
}

// The close summary goes to standard output; keep it out of the report.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

void BM_ListTrades(benchmark::State& state) {
    auto d = open_store();
    for (auto _ : state) {
        auto trades = db::list_trades(d);
        if (!trades) state.SkipWithError(trades.error().c_str());
        benchmark::DoNotOptimize(trades);
    }
}
BENCHMARK(BM_ListTrades)->Unit(benchmark::kMillisecond);

void BM_GetOpenTrades(benchmark::State& state) {
    auto d = open_store();
    for (auto _ : state) {
        auto trades = db::get_open_trades(d);
        if (!trades) state.SkipWithError(trades.error().c_str());
        benchmark::DoNotOptimize(trades);
    }
}
BENCHMARK(BM_GetOpenTrades)->Unit(benchmark::kMillisecond);

// A page of 20 closed trades: the first page and one deep in the history.
void BM_ClosedTradesPage(benchmark::State& state) {
    auto d = open_store();
    const auto page = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        auto trades = db::get_closed_trades_paginated_filtered(d, page, 20, std::string_view("simulation"));
        if (!trades) state.SkipWithError(trades.error().c_str());
        benchmark::DoNotOptimize(trades);
    }
}
BENCHMARK(BM_ClosedTradesPage)->Arg(0)->Arg(4000)->ArgNames({"page"})->Unit(benchmark::kMicrosecond);

void BM_TradeStats(benchmark::State& state) {
    auto d = open_store();
    for (auto _ : state) {
        auto stats = db::get_trade_stats_filtered(d, std::string_view("simulation"));
        if (!stats) state.SkipWithError(stats.error().c_str());
        benchmark::DoNotOptimize(stats);
    }
}
BENCHMARK(BM_TradeStats)->Unit(benchmark::kMillisecond);

void BM_LoadTradingCache(benchmark::State& state) {
    auto d = open_store();
    for (auto _ : state) {
        auto cache = db::load_trading_cache(d);
        if (!cache) state.SkipWithError(cache.error().c_str());
        benchmark::DoNotOptimize(cache);
    }
}
BENCHMARK(BM_LoadTradingCache)->Unit(benchmark::kMillisecond);

// Closing walks through the open trades; when all are closed they are opened
// again outside the timed part.
template <typename Close>
void close_open_trades(benchmark::State& state, Close close) {
    auto d = open_store(/*reading=*/false);
    QuietStdout quiet;
    int next = 0;
    for (auto _ : state) {
        if (next >= kTrades) {
            state.PauseTiming();
            d.connection().exec(
                "UPDATE trades SET status = 'open', close_date = NULL "
                "WHERE CAST(substr(id, 7) AS INTEGER) % " + std::to_string(OPEN_TRADE_EVERY) + " = 0");
            next = 0;
            state.ResumeTiming();
        }
        auto closed = close(d, "trade-" + std::to_string(next));
        next += OPEN_TRADE_EVERY;
        if (!closed) {
            state.SkipWithError(closed.error().c_str());
            break;
        }
    }
    // Leave the file as the other benchmarks expect it.
    d.connection().exec("UPDATE trades SET status = 'open', close_date = NULL "
                        "WHERE CAST(substr(id, 7) AS INTEGER) % " + std::to_string(OPEN_TRADE_EVERY) + " = 0");
}

void BM_CloseTradeById(benchmark::State& state) {
    close_open_trades(state, [](db::Database& d, const std::string& id) -> vexarin::core::Status {
        auto n = db::close_trade_by_id_with_reason(d, id, 0.0000021, 1'800'000'000'000, "Manual Close (User Action)");
        if (!n) return n.take_error();
        return {};
    });
}
BENCHMARK(BM_CloseTradeById)->Unit(benchmark::kMicrosecond);

void BM_CloseTradeWithFees(benchmark::State& state) {
    close_open_trades(state, [](db::Database& d, const std::string& id) {
        return db::close_trade_sync_with_fees(d, db::SaleClose{.trade_id = id,
                                                               .close_reason = "stop_loss",
                                                               .sell_price = 0.0000021,
                                                               .change_pct = 5.0,
                                                               .sale_proceeds_sol = 0.105,
                                                               .sale_fees_sol = 0.0003,
                                                               .effective_sell_price = 0.00000208,
                                                               .sell_fees_breakdown = std::string("{}")});
    });
}
BENCHMARK(BM_CloseTradeWithFees)->Unit(benchmark::kMicrosecond);

}  // namespace
