// The real wallet's SOL balance as the store's balance operations want it:
// read from the chain by the wallet subsystem, never on a database worker.
//
// The pool awaits read_wallet_balance() on the runtime, then hands the number
// to a worker (Database::update_wallet_sol_balance). No database connection is
// involved, and no worker thread ever waits for the network.
#pragma once

#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vexarin::database {

// What the balance read needs of the wallet subsystem, which implements it.
class WalletBalanceSource {
public:
    virtual ~WalletBalanceSource() = default;
    // The unlocked wallet's public key (base58); nullopt while it is locked.
    virtual std::optional<std::string> cached_public_key() const = 0;
    // The chain's answer for that key: a JSON object whose "sol_balance"
    // holds the SOL balance, or the reader's error text.
    virtual core::Task<core::Result<core::Json>> get_wallet_balance(std::string public_key) = 0;
};

// The wallet's SOL balance; 0.0 (with a log line) when the wallet is locked,
// the read fails or the answer has no number under "sol_balance".
core::Task<double> read_wallet_balance(WalletBalanceSource& source);

}  // namespace vexarin::database
