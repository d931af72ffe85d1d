// The fee tier and the fee settings for the front end:
//
//   get_current_vexarin_fee {publicKey}  {fee_bps, fee_percentage, holding_percentage, user_tokens}
//   get_trading_fees_config              {priority_fee_sol, network_fee_sol, slippage_percentage}
//   save_trading_fees_config {config}    null (trading_fees.hpp)
//
//   fees::register_fee_commands(router, balance_reader);
//   fees::register_trading_fee_commands(router, trading_fees_services);
//
// Errors of the fee tier: "Public key cannot be empty" (blank after trimming; nothing is
// asked), or the balance reader's own text. A balance without a usable
// holding is no error: it gives the highest fee.
#pragma once

#include <string>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "fees/trading_fees.hpp"
#include "wallet/wallet_services.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::fees {

core::Task<core::Result<core::Json>> get_current_vexarin_fee(const wallet::BalanceReader& read_balance,
                                                             std::string public_key);

void register_fee_commands(shell::CommandRouter& router, wallet::BalanceReader read_balance);

void register_trading_fee_commands(shell::CommandRouter& router, TradingFeesServices services);

}  // namespace vexarin::fees
