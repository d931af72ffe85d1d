// The trading configuration changed, or a change of trading mode was refused:
//
//   mode-switch-blocked   {reason: "open_trades", open_trades_count, message, current_mode, attempted_mode}
//                         {reason: "tos_not_accepted" | "wallet_locked", message, current_mode, attempted_mode}
//   trading-mode-changed  {old_mode, new_mode, timestamp, action: "mode_changed"}
//   balance-updated       {balance_sol, available_sol, locked_sol, unrealized_pnl, realized_pnl, total_trades,
//                          open_trades, winning_trades, losing_trades, win_rate, mode, timestamp}
//   config-updated        {trading_mode, trading_enabled, buy_amount_sol, timestamp}
//
// Timestamps are Unix milliseconds; balance-updated carries the snapshot's.
#pragma once

#include <cstdint>
#include <string_view>

#include "events/event.hpp"
#include "model/balance_snapshot.hpp"

namespace vexarin::events {

inline constexpr std::string_view kBlockedByOpenTrades = "open_trades";
inline constexpr std::string_view kBlockedByTerms = "tos_not_accepted";
inline constexpr std::string_view kBlockedByLockedWallet = "wallet_locked";

Event mode_switch_blocked_by_open_trades(std::int64_t open_trades, std::string_view message,
                                         std::string_view current_mode, std::string_view attempted_mode);
// `reason` is kBlockedByTerms or kBlockedByLockedWallet.
Event mode_switch_blocked(std::string_view reason, std::string_view message, std::string_view current_mode,
                          std::string_view attempted_mode);
Event trading_mode_changed(std::string_view old_mode, std::string_view new_mode, std::int64_t now_ms);
Event balance_updated(const model::RealtimeBalanceSnapshot& snapshot, std::string_view mode);
Event config_updated(std::string_view trading_mode, bool trading_enabled, double buy_amount_sol, std::int64_t now_ms);

}  // namespace vexarin::events
