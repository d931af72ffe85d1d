// The trading system as the running process wires it: the start task two
// seconds after the application object starts, with what the trading folder
// reaches only through app/ (the realtime balance manager).
//
//   app::install_trading(rt);   // once, at start
#pragma once

#include <chrono>

#include "runtime/runtime.hpp"
#include "swap/real_trade_services.hpp"
#include "trading/swap_recovery.hpp"
#include "trading/trading_system_wiring.hpp"

namespace vexarin::app {

// How long the close of the account a recovered sale emptied waits for the
// wallet's unlock (start-up usually comes first); past it the account stays
// open.
inline constexpr std::chrono::hours RECOVERED_CLOSE_UNLOCK_WAIT{12};

// The services that resolve open swap intents from the chain (the start-up
// recovery, and the poll of a sent swap whose transaction is not readable
// yet), as the running process has them.
trading::SwapRecoveryServices production_swap_recovery_services(const runtime::Runtime& rt);

// Polls an open swap intent of this run from the chain on a task of its own
// (trading::poll_swap_intent with the services above): a sale whose
// transaction is not readable yet, a failed swap whose fee is not.
swap::IntentPoll production_swap_intent_poll(const runtime::Runtime& rt);

// What the trading system is given from above its folder.
trading::TradingPlugs production_trading_plugs(const runtime::Runtime& rt);

// Registers the trading system's start with the application start.
void install_trading(const runtime::Runtime& rt);

}  // namespace vexarin::app
