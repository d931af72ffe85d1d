// What the realtime balance manager tells the front end after each
// recalculation (keys in byte order, timestamps Unix milliseconds):
//
//   realtime-balance-update  the whole snapshot (model/balance_snapshot.hpp)
//   balance-trade-opened     {available_sol, locked_sol, trade_id}
//   balance-trade-closed     {available_sol, realized_pnl_sol, total_pnl_sol, trade_id}
//                            realized_pnl_sol is the closed trade's own P&L
//   balance-pnl-update       {total_pnl_sol, unrealized_pnl_sol}
//   balance-initialized      {available_sol, balance_sol, locked_sol, mode: "real",
//                            source: "rpc_auto_init_startup", timestamp}
//                            after the start-up stored the wallet's chain balance,
//                            from the snapshot recalculated with it
#pragma once

#include <string_view>

#include "events/event.hpp"
#include "model/balance_snapshot.hpp"

namespace vexarin::events {

inline constexpr std::string_view kBalanceSourceAtStartupWithManager = "rpc_auto_init_startup";

Event realtime_balance_update(const model::RealtimeBalanceSnapshot& snapshot);
Event balance_trade_opened(std::string_view trade_id, const model::RealtimeBalanceSnapshot& snapshot);
Event balance_trade_closed(std::string_view trade_id, double trade_pnl_sol, const model::RealtimeBalanceSnapshot& snapshot);
Event balance_pnl_update(const model::RealtimeBalanceSnapshot& snapshot);
Event balance_initialized_from_snapshot(const model::RealtimeBalanceSnapshot& snapshot);

}  // namespace vexarin::events
