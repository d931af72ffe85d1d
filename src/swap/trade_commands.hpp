// The swap commands of the front end:
//
//   execute_real_buy_trade {mint, symbol, name, amountSol, currentPrice, skipSpreadCheck?}
//   execute_real_sell_trade {mint, symbol, name, amountTokens, currentPrice, tradeId}
//   test_token_spread_analysis {mint, testAmountSol?}   the spread report (0.01 SOL by default)
//
//   swap::register_trade_commands(router, services);
//
// The trades sign with the unlocked wallet only: "privateKey" and "publicKey"
// arguments are accepted for the page's sake, never used, and their presence
// is logged once. The buy opens a real trade through manual trading and the
// sale closes one as its close button does (page_real_trades.hpp). Errors:
// those of page_real_trades.hpp; "Wallet must be
// unlocked for spread check"; "Spread analysis failed: {e}"; "Invalid
// testAmountSol: {x} (it must be a number, 0 or more)" before anything is asked.
#pragma once

#include <string>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "swap/real_trade_services.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::swap {

inline constexpr double DEFAULT_SPREAD_TEST_SOL = 0.01;

core::Task<core::Result<core::Json>> test_token_spread_analysis(const RealTradeServices& services, std::string mint,
                                                                std::optional<double> test_amount_sol);

void register_trade_commands(shell::CommandRouter& router, RealTradeServices services);

}  // namespace vexarin::swap
