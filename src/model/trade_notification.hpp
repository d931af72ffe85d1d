// The notice of a closed trade as the notifier receives it: the trade's
// result and a summary of every closed trade of the same mode. trading/
// fills it (trade_notification.hpp); the Telegram notifier turns it into its
// message.
//
// Written with every key, in declaration order as an OrderedJson and in byte
// order as a Json; a float that is not finite is null.
#pragma once

#include <cstdint>
#include <string>

#include "core/json_fwd.hpp"
#include "model/trade_state.hpp"

namespace vexarin::model {

// The closed trades of one mode (status exactly "closed"). A trade's P&L is
// its net P&L, after every fee booked.
struct GlobalTradeStats {
    std::int64_t total_trades = 0;
    std::int64_t winning_trades = 0;  // P&L above 0
    std::int64_t losing_trades = 0;   // P&L below 0; exactly 0 is neither
    double win_rate = 0.0;            // percent
    double total_pnl_sol = 0.0;
    double total_pnl_usd = 0.0;       // total_pnl_sol at the current SOL/USD price
    double avg_pnl_sol = 0.0;
    double best_trade_pnl = 0.0;      // SOL; 0 without a closed trade
    double best_trade_pct = 0.0;      // of its amount invested; 0 when that is not above 0
    double worst_trade_pnl = 0.0;
    double worst_trade_pct = 0.0;
    double total_fees_sol = 0.0;
    double current_balance_sol = 0.0;  // the balance (total SOL) the page shows; 0 when unknown

    bool operator==(const GlobalTradeStats&) const = default;
};

struct TradeNotification {
    std::string trade_id;
    std::string symbol;
    std::string name;
    std::string mint;
    std::string close_reason;  // "Unknown" when the trade has none
    std::string strategy;      // "Unknown" when the trade has none
    TradeMode mode = TradeMode::simulation;
    double entry_price = 0.0;
    double exit_price = 0.0;   // 0 when the trade has no sell price
    double sol_invested = 0.0;
    double sol_received = 0.0;  // invested + P&L
    double pnl_sol = 0.0;       // net: after every fee booked
    double pnl_percent = 0.0;   // of the amount invested; 0 when that is not above 0
    std::int64_t duration_minutes = 0;
    double total_fees_sol = 0.0;
    GlobalTradeStats global_stats;

    bool operator==(const TradeNotification&) const = default;
};

void to_json(core::Json& j, const GlobalTradeStats& stats);
void to_json(core::OrderedJson& j, const GlobalTradeStats& stats);
void to_json(core::Json& j, const TradeNotification& notification);
void to_json(core::OrderedJson& j, const TradeNotification& notification);

}  // namespace vexarin::model
