// The smart trade's commands of the front end:
//
//   execute_trade_smart {mint, symbol, name, amountSol, currentPrice, action, privateKey?, publicKey?}
//   get_trading_mode_info {}
//
//   swap::register_smart_trade_commands(router, services);
//
// Like every trade, the smart trade signs with the unlocked wallet only:
// "privateKey" and "publicKey" are accepted for the page's sake, never used
// (the router wipes them), and their presence is logged once.
#pragma once

#include "swap/smart_trade.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::swap {

void register_smart_trade_commands(shell::CommandRouter& router, SmartTradeServices services);

}  // namespace vexarin::swap
