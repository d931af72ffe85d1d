#include "fees/real_fee_reports.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "database/ledger_store.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/job.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "fees/swap_fee_extraction.hpp"
#include "model/trade_record.hpp"
#include "model/trade_state.hpp"
#include "model/trading_config.hpp"
#include "shell/router.hpp"

namespace vexarin::fees {
namespace {

constexpr std::string_view kDefaultMode = "simulation";

void print_line(const LinePrinter& print, const std::string& line) {
    if (print) {
        print(line);
    } else {
        core::console("{}", line);
    }
}

double share_pct(double part, double volume) { return volume > 0.0 ? part / volume * 100.0 : 0.0; }

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// The fees no trade books, by kind, as the figures of `mode` count them.
struct ReadUntradedFees {
    static constexpr database_pool::Worker worker = database_pool::Worker::read;
    static constexpr std::string_view name = "ReadUntradedFees";
    using Answer = UntradedFeesSol;
    std::string mode;
    core::Result<Answer> run(database_pool::JobContext& c) {
        auto totals = database::untraded_fee_totals_counted_in(c.db, mode);
        if (!totals) return totals.take_error();
        return UntradedFeesSol{.failed_swaps = static_cast<double>(totals->failed_swaps) / 1e9,
                               .account_closes = static_cast<double>(totals->account_closes) / 1e9};
    }
};

// The fee a swap result reads as (swap_fee_extraction.hpp), when it has one.
std::optional<double> swap_result_fee(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    auto fee = extract_fees_from_jupiter_response(*raw);
    if (fee && !std::isfinite(*fee)) return std::nullopt;
    return fee;
}

// The fee the buy booked, as the trade's record tells it: the breakdown it
// was opened with (its total, or a real buy's network fee), else its swap
// result's fee when above the floor.
std::optional<double> buy_fee_of(const model::TradeRecord& trade) {
    if (trade.buy_fees_breakdown) {
        auto parsed = core::parse_json(*trade.buy_fees_breakdown);
        if (parsed && parsed->is_object()) {
            for (const char* key : {"total_fees_sol", "network_fee_sol"}) {
                const core::Json* value = core::find_member(*parsed, key);
                if (value != nullptr && value->is_number()) {
                    const double fee = value->get<double>();
                    if (std::isfinite(fee) && fee >= 0.0) return fee;
                }
            }
        }
    }
    auto fee = swap_result_fee(trade.buy_response_raw);
    if (fee && *fee > REPORTED_BUY_FEE_FLOOR_SOL) return fee;
    return std::nullopt;
}

// The trade's fees are every fee booked on it (total_fees_sol, what its net
// P&L paid): the buy's, and the rest, which its take-profit steps and its
// final sale paid, as the sale side. The swap results only say whether the
// trade has fee data of its own.
TradeFeeSummary summary_of(const model::TradeRecord& trade) {
    TradeFeeSummary row;
    row.trade_id = trade.id;
    row.mint = trade.mint;
    row.symbol = trade.symbol;
    const double booked = std::max(finite_or_zero(trade.total_fees_sol), 0.0);
    if (auto buy = buy_fee_of(trade)) row.buy_fee_sol = std::min(*buy, booked);
    const std::optional<double> bought = swap_result_fee(trade.buy_response_raw);
    const std::optional<double> sold = swap_result_fee(trade.sell_response_raw);
    const double sale_side = booked - row.buy_fee_sol.value_or(0.0);
    if (sale_side > 0.0 || sold) row.sell_fee_sol = std::max(sale_side, 0.0);
    row.has_jupiter_data = (bought && *bought > REPORTED_BUY_FEE_FLOOR_SOL) ||
                           (sold && *sold > REPORTED_BUY_FEE_FLOOR_SOL);
    row.total_fee_sol = booked;
    row.volume_sol = trade.amount_sol;
    return row;
}

}  // namespace

core::OrderedJson to_ordered_json(const TradeFeeSummary& row) {
    using J = core::OrderedJson;
    J out = J::object();
    out["trade_id"] = row.trade_id;
    out["mint"] = row.mint;
    out["symbol"] = row.symbol;
    out["buy_fee_sol"] = core::json_number<J>(row.buy_fee_sol);
    out["sell_fee_sol"] = core::json_number<J>(row.sell_fee_sol);
    out["total_fee_sol"] = core::json_number<J>(row.total_fee_sol);
    out["volume_sol"] = core::json_number<J>(row.volume_sol);
    out["has_jupiter_data"] = row.has_jupiter_data;
    return out;
}

core::OrderedJson to_ordered_json(const RealFeesBreakdown& report) {
    using J = core::OrderedJson;
    J out = J::object();
    out["total_trades_with_jupiter_data"] = report.total_trades_with_jupiter_data;
    out["total_trades"] = report.total_trades;
    out["total_trades_with_booked_fees"] = report.total_trades_with_booked_fees;
    out["total_buy_fees_sol"] = core::json_number<J>(report.total_buy_fees_sol);
    out["total_sell_fees_sol"] = core::json_number<J>(report.total_sell_fees_sol);
    out["failed_swap_fees_sol"] = core::json_number<J>(report.failed_swap_fees_sol);
    out["account_close_fees_sol"] = core::json_number<J>(report.account_close_fees_sol);
    out["total_fees_sol"] = core::json_number<J>(report.total_fees_sol);
    out["total_volume_sol"] = core::json_number<J>(report.total_volume_sol);
    out["average_buy_fee_pct"] = core::json_number<J>(report.average_buy_fee_pct);
    out["average_sell_fee_pct"] = core::json_number<J>(report.average_sell_fee_pct);
    J rows = J::array();
    for (const TradeFeeSummary& row : report.fee_breakdown) rows.push_back(to_ordered_json(row));
    out["fee_breakdown"] = std::move(rows);
    return out;
}

RealFeesBreakdown real_fees_breakdown(const std::vector<model::TradeRecord>& trades, std::string_view mode,
                                      UntradedFeesSol untraded) {
    RealFeesBreakdown report;
    report.failed_swap_fees_sol = finite_or_zero(untraded.failed_swaps);
    report.account_close_fees_sol = finite_or_zero(untraded.account_closes);
    for (const model::TradeRecord& trade : trades) {
        if (trade.status != model::TradeStatus::closed || !model::names_mode(mode, trade.mode)) {
            continue;
        }
        TradeFeeSummary row = summary_of(trade);
        if (row.buy_fee_sol) report.total_buy_fees_sol += *row.buy_fee_sol;
        if (row.sell_fee_sol) report.total_sell_fees_sol += *row.sell_fee_sol;
        if (row.has_jupiter_data) ++report.total_trades_with_jupiter_data;
        if (row.has_jupiter_data || row.total_fee_sol > 0.0) ++report.total_trades_with_booked_fees;
        report.total_volume_sol += row.volume_sol;
        report.fee_breakdown.push_back(std::move(row));
    }
    report.total_trades = report.fee_breakdown.size();
    report.total_fees_sol = report.total_buy_fees_sol + report.total_sell_fees_sol + report.failed_swap_fees_sol +
                            report.account_close_fees_sol;
    report.average_buy_fee_pct = share_pct(report.total_buy_fees_sol, report.total_volume_sol);
    report.average_sell_fee_pct = share_pct(report.total_sell_fees_sol, report.total_volume_sol);
    return report;
}

core::Json quick_fee_stats(const RealFeesBreakdown& report, bool platform_fee_taken) {
    core::Json out = core::Json::object();
    out["account_close_fees_sol"] = core::json_number(report.account_close_fees_sol);
    out["average_fee_pct"] = core::json_number((report.average_buy_fee_pct + report.average_sell_fee_pct) * 0.5);
    out["failed_swap_fees_sol"] = core::json_number(report.failed_swap_fees_sol);
    // Fees booked from the chain are data whether or not the swap service's
    // answer carried one: a real trade's answer never holds its fee.
    out["has_real_data"] = report.total_trades_with_jupiter_data > 0 || report.total_fees_sol > 0.0;
    out["platform_fee_taken"] = platform_fee_taken;
    out["total_buy_fees_sol"] = core::json_number(report.total_buy_fees_sol);
    out["total_fees_sol"] = core::json_number(report.total_fees_sol);
    out["total_sell_fees_sol"] = core::json_number(report.total_sell_fees_sol);
    out["total_trades"] = report.total_trades;
    out["total_volume_sol"] = core::json_number(report.total_volume_sol);
    // The trades whose fees the lines above count, not only those whose swap
    // answer carried a fee: a real trade's fees come from its transactions.
    out["trades_with_data"] = report.total_trades_with_booked_fees;
    return out;
}

core::Task<core::Result<RealFeesBreakdown>> get_real_fees_breakdown(database_pool::PoolLookup find_pool,
                                                                    LinePrinter print) {
    std::shared_ptr<database_pool::DatabasePool> pool;
    if (find_pool) {
        auto lookup = find_pool();
        pool = co_await std::move(lookup);
    }
    if (!pool) co_return core::Error{std::string(DATABASE_NOT_INITIALIZED)};

    // Without a readable configuration the agent trades in simulation.
    std::string mode(kDefaultMode);
    auto config_read = database_pool::get_global_trading_config(*pool);
    auto config = co_await std::move(config_read);
    if (config && *config) mode = (*config)->trading_mode;
    print_line(print, fmt::format("💳 [REAL-FEES] Filtering trades by mode: {}", mode));

    auto list = database_pool::list_trades(*pool);
    auto trades = co_await std::move(list);
    if (!trades) co_return core::Error{"Failed to list trades: " + trades.error()};
    auto untraded_read = pool->request(ReadUntradedFees{mode});
    auto untraded = co_await std::move(untraded_read);
    if (!untraded) co_return core::Error{"Failed to read the failed swaps' fees: " + untraded.error()};

    RealFeesBreakdown report = real_fees_breakdown(*trades, mode, *untraded);
    print_line(print, fmt::format("💳 [REAL-FEES] Total trades: {}, With Jupiter data: {}, Buy fees: {} SOL, "
                                  "Sell fees: {} SOL, Total fees: {} SOL",
                                  report.total_trades, report.total_trades_with_jupiter_data,
                                  core::format_fixed(report.total_buy_fees_sol, 6),
                                  core::format_fixed(report.total_sell_fees_sol, 6),
                                  core::format_fixed(report.total_fees_sol, 6)));
    co_return report;
}

namespace {

core::Task<core::Result<core::OrderedJson>> real_fees_reply(database_pool::PoolLookup find_pool, LinePrinter print) {
    auto read = get_real_fees_breakdown(std::move(find_pool), std::move(print));
    auto report = co_await std::move(read);
    if (!report) co_return report.take_error();
    co_return to_ordered_json(*report);
}

core::Task<core::Result<core::Json>> quick_fee_stats_reply(database_pool::PoolLookup find_pool,
                                                           PlatformFeeTaken platform_fee_taken, LinePrinter print) {
    auto read = get_real_fees_breakdown(std::move(find_pool), std::move(print));
    auto report = co_await std::move(read);
    if (!report) co_return report.take_error();
    co_return quick_fee_stats(*report, platform_fee_taken && platform_fee_taken());
}

}  // namespace

void register_real_fee_commands(shell::CommandRouter& router, database_pool::PoolLookup find_pool,
                                PlatformFeeTaken platform_fee_taken, LinePrinter print) {
    router.add_async("get_real_fees_breakdown", [find_pool, print] { return real_fees_reply(find_pool, print); });
    router.add_async("get_quick_fee_stats", [find_pool, platform_fee_taken, print] {
        return quick_fee_stats_reply(find_pool, platform_fee_taken, print);
    });
}

}  // namespace vexarin::fees
