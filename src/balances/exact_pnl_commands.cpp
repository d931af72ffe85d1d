/*
 * Compares the profit percentage stored on closed trades with the one worked out from their raw
 * swap responses, for a single trade or across the whole list. Both commands await the pool first,
 * read the trades through a pool request and hand the records to a plain synchronous function that
 * builds the JSON answer. Database errors end a command, and so does an unknown or unclosed trade
 * in the single report, while unusable swap responses only change what the answer contains. No
 * state is kept between calls.
 */
#include "balances/exact_pnl_commands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "balances/pnl_calculator.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "model/trade_record.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/pool_access.hpp"
#include "model/trade_state.hpp"
#include "shell/router.hpp"

namespace vexarin::balances {
namespace {

using model::TradeRecord;
using database_pool::DatabasePool;

// Stored percentages this small would blow the relative difference up; they
// count as 0.01 %.
constexpr double MIN_REFERENCE_PCT = 0.01;

// An empty source gives null just like a source that finds no pool, so callers need one check. The
// callable is taken by value and so stays in this coroutine's frame while its task runs; a task
// made by a capturing lambda coroutine reads its captures from that object.
core::Task<std::shared_ptr<DatabasePool>> find_pool(PoolSource source) {
    if (!source) co_return nullptr;
    auto task = source();
    co_return co_await std::move(task);
}

core::OrderedJson number_or_null(std::optional<double> value) { return core::json_number<core::OrderedJson>(value); }

// The report of a closed trade: the stored estimate beside what its swap
// results give, when they can be read.
core::OrderedJson exact_pnl_report(const std::string& trade_id, const TradeRecord& trade) {
    bool has_exact = false;
    std::optional<double> exact_sol, exact_pct, spent, received, difference;
    // Both responses are needed, since the exact figure sets what was received against what was
    // spent. Without them the exact fields stay empty and only the stored estimates are reported.
    if (!trade.buy_response_raw || !trade.sell_response_raw) {
        core::console("⚠️ [EXACT-PNL] Trade {} missing Jupiter responses (buy={}, sell={})", trade_id,
                      trade.buy_response_raw.has_value(), trade.sell_response_raw.has_value());
    } else if (auto exact = pnl_calculator::calculate_exact_pnl(*trade.buy_response_raw, *trade.sell_response_raw);
               !exact) {
        core::console("⚠️ [EXACT-PNL] Failed to calculate exact P&L for {}: {}", trade_id, exact.error());
    } else {
        // The difference is relative to the size of the stored percentage and keeps its sign:
        // stored 4 and exact 5 give 25, stored -4 and exact -5 give -25. With a stored 0 the floor
        // prevents a division by zero, so an exact 0.5 gives 0.5 / 0.01 * 100 = 5000.
        const double reference = std::max(std::fabs(trade.change_pct), MIN_REFERENCE_PCT);
        difference = (exact->pnl_pct - trade.change_pct) / reference * 100.0;
        // The two amounts are extracted separately from the P&L, so a failed extraction leaves its
        // own field null while has_exact_data is still true.
        if (auto s = pnl_calculator::extract_sol_spent(*trade.buy_response_raw)) spent = *s;
        if (auto r = pnl_calculator::extract_sol_received(*trade.sell_response_raw)) received = *r;
        core::console("📊 [EXACT-PNL] Trade {}: Exact={}% vs Estimated={}% (diff: {}%)", trade_id,
                      core::format_fixed(exact->pnl_pct, 2), core::format_fixed(trade.change_pct, 2),
                      core::format_fixed(*difference, 1));
        has_exact = true;
        exact_sol = exact->pnl_sol;
        exact_pct = exact->pnl_pct;
    }

    // The object keeps insertion order, so the order of these assignments is the key order callers
    // receive.
    core::OrderedJson report = core::OrderedJson::object();
    report["trade_id"] = trade_id;
    report["has_exact_data"] = has_exact;
    report["exact_pnl_sol"] = number_or_null(exact_sol);
    report["exact_pnl_pct"] = number_or_null(exact_pct);
    report["estimated_pnl_sol"] = number_or_null(trade.pnl);
    report["estimated_pnl_pct"] = number_or_null(trade.change_pct);
    report["sol_spent"] = number_or_null(spent);
    report["sol_received"] = number_or_null(received);
    report["difference_pct"] = number_or_null(difference);
    return report;
}

// How far the stored percentages of the closed trades lie from the exact ones.
core::Json accuracy_summary(const std::vector<TradeRecord>& trades) {
    // Differences here are absolute percentage points, unlike the relative difference_pct of the
    // single report. Exact 12 against stored 10 and exact -3 against stored -2 give 2 and 1:
    // average 1.5, maximum 2.
    std::int64_t closed = 0;
    std::int64_t with_exact = 0;
    double total = 0.0;
    double max = 0.0;
    std::string max_id;
    for (const TradeRecord& trade : trades) {
        if (trade.status != model::TradeStatus::closed) continue;
        ++closed;
        if (!trade.buy_response_raw || !trade.sell_response_raw) continue;
        auto exact = pnl_calculator::calculate_exact_pnl(*trade.buy_response_raw, *trade.sell_response_raw);
        if (!exact) continue;
        const double diff = std::fabs(exact->pnl_pct - trade.change_pct);
        total += diff;
        ++with_exact;
        // Strictly greater: the first trade keeps a tie, and a zero
        // difference never names a trade.
        if (diff > max) {
            max = diff;
            max_id = trade.id;
        }
    }
    // The average covers only trades with an exact figure. Without any it is 0 rather than 0 / 0,
    // so with_exact_data is what tells "nothing to compare" from "no difference".
    const double average = with_exact > 0 ? total / static_cast<double>(with_exact) : 0.0;

    core::Json answer = core::Json::object();
    answer["average_difference_pct"] = core::json_number(average);
    answer["max_difference_pct"] = core::json_number(max);
    answer["max_difference_trade_id"] = max_id;
    answer["total_closed_trades"] = closed;
    answer["with_exact_data"] = with_exact;
    answer["without_exact_data"] = closed - with_exact;
    return answer;
}

}  // namespace

core::Task<core::Result<core::OrderedJson>> get_exact_pnl_for_trade(std::string trade_id, PoolSource source) {
    using Out = core::Result<core::OrderedJson>;
    auto find = find_pool(std::move(source));
    auto pool = co_await std::move(find);
    if (!pool) co_return Out::failure(std::string(DATABASE_NOT_INITIALIZED));

    auto read = pool->request(database_pool::GetTradeById{trade_id});
    auto found = co_await std::move(read);
    // Two different misses: a failed read carries the database's error, while a read that worked
    // but holds no record means the id is unknown.
    if (!found) co_return Out::failure("Failed to get trade: " + found.error());
    if (!*found) co_return Out::failure("Trade not found");
    // Refers into `found`, which lives in this coroutine's frame until the report is built.
    const TradeRecord& trade = **found;
    if (trade.status != model::TradeStatus::closed) co_return Out::failure("Trade is not closed yet");

    co_return exact_pnl_report(trade_id, trade);
}

core::Task<core::Result<core::Json>> analyze_pnl_accuracy(PoolSource source) {
    using Out = core::Result<core::Json>;
    auto find = find_pool(std::move(source));
    auto pool = co_await std::move(find);
    if (!pool) co_return Out::failure(std::string(DATABASE_NOT_INITIALIZED));

    auto read = pool->request(database_pool::ListTrades{});
    auto trades = co_await std::move(read);
    if (!trades) co_return Out::failure("Failed to list trades: " + trades.error());

    co_return accuracy_summary(*trades);
}

// Each handler holds its own copy of the source and passes a further copy to every call, so a
// running command does not depend on the caller's `pool`.
void register_exact_pnl_commands(shell::CommandRouter& router, PoolSource pool) {
    router.add_async("get_exact_pnl_for_trade", {"tradeId"},
                     [pool](std::string trade_id) { return get_exact_pnl_for_trade(std::move(trade_id), pool); });
    router.add_async("analyze_pnl_accuracy", [pool] { return analyze_pnl_accuracy(pool); });
}

}  // namespace vexarin::balances
