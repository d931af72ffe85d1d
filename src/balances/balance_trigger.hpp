// Why the realtime balance manager recalculates: the trigger decides the
// snapshot's update_reason and which event follows "realtime-balance-update".
//
//   TradeOpened{id, amount}   "Trade opened: {id} ({amount} SOL)"          balance-trade-opened
//   TradeClosed{id, pnl}      "Trade closed: {id} (P&L: {pnl} SOL)"        balance-trade-closed
//   PriceChange{mint, price}  "Price update: {first 8 of mint} @ {price}"  balance-pnl-update
//   BalanceSync{balance}      "Balance sync: {balance} SOL"                 —
//   ManualUpdate{}            "Manual update"                               —
//
// Floats in these texts are written in their shortest plain decimal form
// (12 for twelve, 0.5 for a half).
#pragma once

#include <string>
#include <variant>

namespace vexarin::balances {

struct TradeOpened {
    std::string trade_id;
    double amount_sol = 0.0;
};
struct TradeClosed {
    std::string trade_id;
    double pnl_sol = 0.0;  // this trade's realised P&L
};
struct PriceChange {
    std::string mint;
    double price = 0.0;
};
struct BalanceSync {
    double balance_sol = 0.0;
};
struct ManualUpdate {};

using BalanceUpdateTrigger = std::variant<TradeOpened, TradeClosed, PriceChange, BalanceSync, ManualUpdate>;

std::string update_reason(const BalanceUpdateTrigger& trigger);

}  // namespace vexarin::balances
