/*
 * Answers three chart commands, each by finding the pool, reading a mint's stored records and
 * shaping them into a response. The candle and live-data commands share read_trades and finish
 * with statistics over the same list; the points command makes its own bounded request and returns
 * bare columns. Records arrive newest first, and the order of steps depends on it: the statistics
 * helper reverses the list in place, so whatever needs the original order comes before it.
 * Handlers own their pool lookup and run it anew for each command.
 */
#include "cache/chart_commands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cache/chart_data_processor.hpp"
#include "cache/chart_json.hpp"
#include "cache/chart_records.hpp"
#include "cache/chart_rsi.hpp"
#include "cache/timeframe.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/result.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/pool_access.hpp"
#include "database_pool/read_operations.hpp"
#include "shell/router.hpp"

namespace vexarin::cache {
namespace {

const core::Logger LOG{"vexarin::cache::chart_commands"};

using charts::ChartDataProcessor;

// Folds a missing pool and a failed read into one failure type, so callers check once. The lookup
// and mint are taken by value, since the coroutine frame must own them across its suspensions.
core::Task<core::Result<database_pool::TransactionList>> read_trades(database_pool::PoolLookup find_pool,
                                                                     std::string mint) {
    using Out = core::Result<database_pool::TransactionList>;
    auto find = find_pool();
    auto pool = co_await std::move(find);
    if (!pool) co_return Out::failure(std::string(database_pool::DATABASE_NOT_AVAILABLE));
    auto read = pool->request(database_pool::GetTransactionsByMint{std::move(mint)});
    auto trades = co_await std::move(read);
    if (!trades) co_return Out::failure(trades.error());
    co_return std::move(*trades);
}

// The statistics want the trades oldest first; the store hands them out
// newest first. The list is ours, so it is turned round in place.
charts::TokenStats stats_oldest_first(database_pool::TransactionList& trades) {
    // Reversal also settles ties: among equal times get_token_stats takes the later in the list as
    // the latest, which is now the record the store handed out first. Callers see the changed
    // order afterwards.
    std::reverse(trades.begin(), trades.end());
    return ChartDataProcessor::get_token_stats(trades);
}

core::Task<core::Result<charts::LiveChartDataResponse>> get_live_chart_data(database_pool::PoolLookup find_pool, std::string mint) {
    using Out = core::Result<charts::LiveChartDataResponse>;
    // The mint is copied into the read because the response takes it over below.
    auto read = read_trades(std::move(find_pool), mint);
    auto trades = co_await std::move(read);
    if (!trades) co_return Out::failure(trades.error());

    charts::LiveChartDataResponse response;
    response.mint = std::move(mint);
    // Runs before the statistics reverse the list, which keeps the points newest first.
    for (const auto& t : *trades) {
        // Other records give no point, but they stay in the list and still reach the statistics
        // with their record counts.
        if (t.tx_type != "buy" && t.tx_type != "sell") continue;
        // The volume is a magnitude: an amount of -1.5 is charted as 1.5.
        response.data.push_back(charts::LiveChartPoint{t.timestamp_ms, t.price, std::fabs(t.sol_amount)});
    }
    response.stats = stats_oldest_first(*trades);
    co_return response;
}

core::Task<core::Result<charts::ChartDataResponse>> get_chart_data(database_pool::PoolLookup find_pool, std::string mint,
                                                                   std::string timeframe,
                                                                   std::optional<std::uint64_t> limit) {
    using Out = core::Result<charts::ChartDataResponse>;
    auto read = read_trades(std::move(find_pool), mint);
    auto trades = co_await std::move(read);
    if (!trades) co_return Out::failure(trades.error());

    const std::uint64_t seconds = parse_timeframe_to_seconds(timeframe);
    // Takes the list as the store gave it, since the processor orders by time itself. The candles
    // come back oldest first, the running interval included; 0 seconds gives none.
    auto candles = ChartDataProcessor::calculate_ohlcv_dynamic(*trades, seconds);
    LOG.info("📊 [get_chart_data] Requested timeframe: {}, Parsed: {}s, Candles: {}", core::log_text(timeframe), seconds,
             candles.size());

    // Over every candle before the cut, so the oldest candle kept still has
    // its full window behind it.
    if (candles.size() >= charts::CHART_RSI_PERIOD) {
        // Writes the RSI into the candles in place and returns how many received one. Lists
        // shorter than the period skip this and go out as built.
        const std::size_t with_rsi = charts::fill_chart_rsi(candles);
        LOG.info("📊 [get_chart_data] Calculated RSI for {} candles (first {} are null)", with_rsi,
                 charts::CHART_RSI_PERIOD);
    }

    // Candles are oldest first, so the cut is at the front: 500 candles with limit 100 lose the
    // first 400. Limit 0 removes them all, and no limit, or one at least as large as the list,
    // keeps them all. The comparison also ensures that the cast to a signed offset fits.
    if (limit && *limit < candles.size()) {
        candles.erase(candles.begin(), candles.end() - static_cast<std::ptrdiff_t>(*limit));
    }

    charts::ChartDataResponse response;
    response.mint = std::move(mint);
    // Reports the width actually used, in seconds, rather than the text requested: a timeframe
    // parsed to 300 is returned as "300s".
    response.timeframe = fmt::format("{}s", seconds);
    response.data = std::move(candles);
    // Covers all trades read, not just those in the candles kept by the limit.
    response.stats = stats_oldest_first(*trades);
    co_return response;
}

// The live chart's series in columns: its load is ten thousand records, and
// their full text (23 keys each) cost the agent, the socket and the page
// several times what the four numbers it draws do.
core::Task<core::Result<core::OrderedJson>> get_live_chart_points(database_pool::PoolLookup find_pool, std::string mint,
                                                                  std::uint64_t limit) {
    using Out = core::Result<core::OrderedJson>;
    auto find = find_pool();
    auto pool = co_await std::move(find);
    if (!pool) co_return Out::failure(std::string(database_pool::DATABASE_NOT_AVAILABLE));
    auto read = pool->request(database_pool::GetRecentTransactionsByMint{std::move(mint), limit, true});
    auto trades = co_await std::move(read);
    if (!trades) co_return Out::failure(trades.error());

    // Parallel arrays: index i in each belongs to the same record, so every pass of the loop must
    // push to all four.
    core::OrderedJson times = core::OrderedJson::array();
    core::OrderedJson prices = core::OrderedJson::array();
    core::OrderedJson volumes = core::OrderedJson::array();
    core::OrderedJson scores = core::OrderedJson::array();
    // Walking backwards gives oldest first without touching the list. Unlike get_live_chart_data,
    // this keeps records of any type and passes sol_amount on with its sign.
    for (auto t = trades->rbegin(); t != trades->rend(); ++t) {
        times.push_back(t->timestamp_ms);
        prices.push_back(core::json_number<core::OrderedJson>(t->price));
        volumes.push_back(core::json_number<core::OrderedJson>(t->sol_amount));
        scores.push_back(core::json_number<core::OrderedJson>(t->comprehensive_score));
    }
    core::OrderedJson out = core::OrderedJson::object();
    out["timestamp_ms"] = std::move(times);
    out["price"] = std::move(prices);
    out["sol_amount"] = std::move(volumes);
    out["comprehensive_score"] = std::move(scores);
    co_return out;
}

}  // namespace

// Each handler captures its own copy of the lookup, so none refers to rt after registration. The
// lookup is passed on by value, which lets the started task run without relying on the lambda's
// captures.
void register_chart_commands(shell::CommandRouter& router, const runtime::Runtime& rt) {
    router.add_async("get_live_chart_data", {"mint"}, [find = rt.owned_pool](std::string mint) {
        return get_live_chart_data(find, std::move(mint));
    });
    router.add_async("get_live_chart_points", {"mint", "limit"}, [find = rt.owned_pool](std::string mint, std::uint64_t limit) {
        return get_live_chart_points(find, std::move(mint), limit);
    });
    // The limit is optional here, where its absence means all candles, but a plain number for the
    // points command, whose query is bounded by it.
    router.add_async("get_chart_data", {"mint", "timeframe", "limit"},
                     [find = rt.owned_pool](std::string mint, std::string timeframe, std::optional<std::uint64_t> limit) {
                         return get_chart_data(find, std::move(mint), std::move(timeframe), limit);
                     });
}

}  // namespace vexarin::cache
