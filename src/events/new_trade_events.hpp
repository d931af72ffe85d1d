// The announcements of a trade the buy engine has just opened, and of the
// wallet balance it read right after a real buy.
//
//   events::emit(*app, events::new_trade_prepared(prepared, now_ms));   // as the buy was prepared
//   events::emit(*app, events::new_trade_stored(stored, now_ms));       // as the store holds it
#pragma once

#include <cstdint>
#include <string_view>

#include "events/event.hpp"
#include "model/trade_record.hpp"

namespace vexarin::events {

// "new-trade" {"timestamp", "trade": the whole record}.
Event new_trade_prepared(const model::TradeRecord& trade, std::int64_t now_ms);

// "new-trade" with the stored trade flat: id, mint, symbol, name, status,
// buyPrice, currentPrice, amountSOL, openDate, closeDate, sellPrice, pnl,
// realized_pnl, changePct, maxChangePct, take_profit_mode, token_image_url
// (the trade's image), strategy, auto, autoSellForbidden, steps, timestamp;
// absent values null.
Event new_trade_stored(const model::TradeRecord& trade, std::int64_t now_ms);

// "balance-updated" {"balance_sol", "mode": "real", "sol", "source", "timestamp"}: the buy
// engine's source is "rpc_after_buy", a manual buy's "rpc_after_manual_buy".
inline constexpr std::string_view kBalanceSourceAfterBuy = "rpc_after_buy";
inline constexpr std::string_view kBalanceSourceAfterManualBuy = "rpc_after_manual_buy";
Event balance_after_real_buy(double sol, std::int64_t now_ms, std::string_view source = kBalanceSourceAfterBuy);

}  // namespace vexarin::events
