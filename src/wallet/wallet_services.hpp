// What the wallet's commands and start-up steps reach outside the folder,
// plugged in by app/ (tests build their own around fakes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "database_pool/pool_access.hpp"
#include "runtime/runtime.hpp"
#include "wallet/key_storage.hpp"

namespace vexarin::wallet {

// The wallet's balance on chain for a public key: a JSON object whose
// "sol_balance" is the SOL balance, or the reader's error text.
using BalanceReader = std::function<core::Task<core::Result<core::Json>>(std::string public_key)>;

struct WalletServices {
    KeyStorage storage;
    // Empty while the chain balance reader is not part of the build.
    BalanceReader read_balance;
    // The application object's pool (owned_pool), the application handle and
    // the synchronised time.
    runtime::Runtime runtime;
};

// The balance read, or "Wallet balance reader not available".
core::Task<core::Result<core::Json>> read_wallet_balance(const WalletServices& services, std::string public_key);

}  // namespace vexarin::wallet
