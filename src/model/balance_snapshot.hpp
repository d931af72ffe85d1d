// The realtime balance manager's view of the current mode's money, as the
// settings commands pass it on to the front end.
#pragma once

#include <cstdint>

namespace vexarin::model {

struct RealtimeBalanceSnapshot {
    double total_sol = 0.0;
    double available_sol = 0.0;
    double locked_sol = 0.0;
    double unrealized_pnl_sol = 0.0;
    double realized_pnl_sol = 0.0;
    std::uint64_t total_trades = 0;
    std::uint64_t open_trades = 0;
    std::uint64_t winning_trades = 0;
    std::uint64_t losing_trades = 0;
    double win_rate = 0.0;
    std::int64_t timestamp = 0;  // Unix ms
};

}  // namespace vexarin::model
