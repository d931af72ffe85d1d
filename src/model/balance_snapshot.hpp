// The realtime balance manager's view of the current trading mode's money:
// balance, locked amount, realised and unrealised P&L, fees, trade counts and
// one line per open trade. Its JSON form is the payload of
// "realtime-balance-update"; the settings commands pass parts of it on.
//
// Written with every key, in declaration order as an OrderedJson and in byte
// order as a Json; a float that is not finite is null (best_trade_pnl and
// worst_trade_pnl when no trade of the mode is closed).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/json_fwd.hpp"

namespace vexarin::core {
struct RecordShape;
}

namespace vexarin::model {

// One open trade inside a snapshot.
struct OpenTradeBalance {
    std::string trade_id;
    std::string mint;
    std::string symbol;
    double amount_sol = 0.0;
    double buy_price = 0.0;
    double current_price = 0.0;       // the cached price, else the buy price
    double unrealized_pnl_sol = 0.0;  // held tokens × current price + steps' SOL − amount
    double unrealized_pnl_pct = 0.0;  // of the amount; 0 when that is not above 0
    double estimated_fee_sol = 0.0;   // the exit fee to expect
    std::int64_t duration_minutes = 0;

    bool operator==(const OpenTradeBalance&) const = default;
};

struct RealtimeBalanceSnapshot {
    double available_sol = 0.0;
    double locked_sol = 0.0;
    double total_sol = 0.0;
    double realized_pnl_sol = 0.0;
    double unrealized_pnl_sol = 0.0;
    double total_pnl_sol = 0.0;
    double total_fees_sol = 0.0;
    double estimated_fees_sol = 0.0;
    std::int32_t total_trades = 0;
    std::int32_t open_trades = 0;
    std::int32_t closed_trades = 0;
    std::int32_t winning_trades = 0;
    std::int32_t losing_trades = 0;
    double win_rate = 0.0;  // percent
    double best_trade_pnl = -std::numeric_limits<double>::infinity();
    double worst_trade_pnl = std::numeric_limits<double>::infinity();
    double avg_trade_pnl = 0.0;
    std::vector<OpenTradeBalance> open_trades_details;
    std::int64_t timestamp = 0;  // Unix ms
    std::string update_reason;
    std::string trading_mode;

    bool operator==(const RealtimeBalanceSnapshot&) const = default;
};

void to_json(core::Json& j, const OpenTradeBalance& line);
void to_json(core::OrderedJson& j, const OpenTradeBalance& line);
void to_json(core::Json& j, const RealtimeBalanceSnapshot& snapshot);
void to_json(core::OrderedJson& j, const RealtimeBalanceSnapshot& snapshot);

// The snapshot's field list as a shape, for the description of the events the
// page reads ("realtime-balance-update" carries the snapshot whole).
const core::RecordShape& realtime_balance_snapshot_shape();

}  // namespace vexarin::model
