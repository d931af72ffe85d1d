// The fee tier for the front end:
//
//   get_current_vexarin_fee {publicKey}  {fee_bps, fee_percentage, holding_percentage, user_tokens}
//
//   fees::register_fee_commands(router, balance_reader);
//
// Errors: "Public key cannot be empty" (blank after trimming; nothing is
// asked), or the balance reader's own text. A balance without a usable
// holding is no error: it gives the highest fee.
#pragma once

#include <string>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "wallet/wallet_services.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::fees {

core::Task<core::Result<core::Json>> get_current_vexarin_fee(const wallet::BalanceReader& read_balance,
                                                             std::string public_key);

void register_fee_commands(shell::CommandRouter& router, wallet::BalanceReader read_balance);

}  // namespace vexarin::fees
