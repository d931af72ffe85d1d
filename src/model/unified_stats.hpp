// The statistics page's record of the current trading mode: trade counts,
// realised and unrealised P&L, balances, fees, wins and losses, ratios, one
// line per strategy, the portfolio curve and the best and worst trade.
// balances/unified_stats.hpp computes it; the analytics event carries it.
//
// Written with every key, in declaration order as an OrderedJson (the
// command's reply) and in byte order as a Json (inside an event payload); a
// float that is not finite is null (an infinite profit factor), and so is an
// absent optional. `strategy_performance` is an object keyed by strategy name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.hpp"

namespace vexarin::model {

// The closed trades of one strategy, beside all its trades' count and volume.
struct StrategyStats {
    std::string strategy_name;
    std::int64_t total_trades = 0;   // any status
    std::int64_t closed_trades = 0;
    std::int64_t wins = 0;           // closed, net P&L above 0
    std::int64_t losses = 0;         // closed, net P&L below 0
    double win_rate = 0.0;           // percent of the closed trades
    double total_pnl = 0.0;
    double average_pnl = 0.0;
    double best_trade_pnl = 0.0;     // 0 without a closed trade
    double worst_trade_pnl = 0.0;
    double total_volume_sol = 0.0;   // any status
    double average_duration_minutes = 0.0;

    bool operator==(const StrategyStats&) const = default;
};

// One point of the portfolio curve.
struct PortfolioPoint {
    std::int64_t timestamp = 0;      // Unix ms
    double cumulative_pnl = 0.0;
    double portfolio_value = 0.0;    // initial balance + cumulative_pnl
    std::int64_t trade_count = 0;    // 1-based place in the curve; 0 for the start
    std::string trade_id;            // "initial" for the start
    std::string mint_address;        // "" when the id names none
    std::optional<std::string> token_symbol;
    std::optional<std::string> token_name;
    std::optional<std::string> token_image;
    double trade_pnl = 0.0;

    bool operator==(const PortfolioPoint&) const = default;
};

// One trade in short.
struct TradeSummary {
    std::string id;
    std::string symbol;
    double pnl = 0.0;
    double pnl_percent = 0.0;
    double duration_minutes = 0.0;
    std::string strategy;            // "default" when the trade has none
    std::int64_t open_date = 0;
    std::optional<std::int64_t> close_date;

    bool operator==(const TradeSummary&) const = default;
};

struct UnifiedStats {
    std::int64_t total_trades = 0;
    std::int64_t open_trades = 0;
    std::int64_t partial_trades = 0;
    std::int64_t closed_trades = 0;
    double total_realized_pnl = 0.0;
    double total_unrealized_pnl = 0.0;
    double total_pnl = 0.0;
    double current_balance_sol = 0.0;
    double initial_balance_sol = 0.0;
    double total_fees_sol = 0.0;
    double estimated_fees_sol = 0.0;
    std::int64_t wins = 0;
    std::int64_t losses = 0;
    double win_rate = 0.0;           // percent
    double profit_factor = 0.0;      // infinite with profit and no loss
    double max_drawdown = 0.0;       // percent
    double total_volume_sol = 0.0;
    double average_trade_duration_minutes = 0.0;
    double average_win_amount = 0.0;
    double average_loss_amount = 0.0;  // 0 or negative
    std::map<std::string, StrategyStats> strategy_performance;
    std::vector<PortfolioPoint> portfolio_evolution;
    std::optional<TradeSummary> best_trade;
    std::optional<TradeSummary> worst_trade;
    std::int64_t calculated_at = 0;  // Unix ms
    std::int64_t trades_included = 0;

    bool operator==(const UnifiedStats&) const = default;
};

void to_json(core::Json& j, const StrategyStats& line);
void to_json(core::OrderedJson& j, const StrategyStats& line);
void to_json(core::Json& j, const PortfolioPoint& point);
void to_json(core::OrderedJson& j, const PortfolioPoint& point);
void to_json(core::Json& j, const TradeSummary& summary);
void to_json(core::OrderedJson& j, const TradeSummary& summary);
void to_json(core::Json& j, const UnifiedStats& stats);
void to_json(core::OrderedJson& j, const UnifiedStats& stats);

}  // namespace vexarin::model
