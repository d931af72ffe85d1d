// Unlocking and locking the wallet.
//
//   unlock_wallet_with_password {password}  → the public key
//   unlock_wallet_for_trading {password}    → {needs_unlock, public_key, success, wallet_info}
//   lock_wallet                             → {message, success}
//   check_wallet_unlock_status              → {is_unlocked, needs_unlock, public_key}
//   check_real_trading_setup                → {features, has_wallet, message, provider, valid}
//
// An unlock opens the stored key, derives its public key and only then caches
// both: a failed unlock leaves the caches as they were. Failures answer
// "Failed to decrypt wallet: {e}" or "Failed to extract public key: {e}".
// After an unlock for trading in real mode, a positive chain balance becomes
// the real initial balance and "balance-initialized" tells the front end.
// Both status queries answer the lock state of wallet_cache.hpp: a public key
// restored at start-up alone is a locked wallet (is_unlocked false, public_key
// null), as the balance and trade commands see it.
#pragma once

#include <string>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "solana/secret_bytes.hpp"
#include "wallet/wallet_services.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::wallet {

core::Task<core::Result<std::string>> unlock_wallet_with_password(const WalletServices& services,
                                                                  solana::SecretBytes password);
core::Task<core::Result<core::Json>> unlock_wallet_for_trading(const WalletServices& services, solana::SecretBytes password);
core::Json lock_wallet_answer();
core::Json wallet_unlock_status();
core::Json real_trading_setup();

void register_lock_commands(shell::CommandRouter& router, std::shared_ptr<const WalletServices> services);

}  // namespace vexarin::wallet
