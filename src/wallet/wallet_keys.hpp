// The wallet's keys as the rest of the agent reads them: one typed
// collaborator in place of a lambda per key in every service that needs one.
// app/ hands out wallet_cache_keys(), the lock state of this process
// (wallet_cache.hpp); tests hand out a fake.
//
//   std::optional<std::string> owner = services.keys->cached_public_key();  // chain reads
//   if (!services.keys->unlocked_public_key()) co_return core::Error{"Wallet is locked"};
//
// A service's keys are never null: one built without them holds
// locked_wallet(), which answers nothing for every key.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "solana/secret_bytes.hpp"

namespace vexarin::wallet {

class WalletKeys {
public:
    virtual ~WalletKeys() = default;
    // The wallet's address as last known (restored at start-up or cached by
    // an unlock): enough to read the chain by, silent on the lock state.
    virtual std::optional<std::string> cached_public_key() const = 0;
    // The public key of a wallet unlocked for trading; nothing while locked.
    virtual std::optional<std::string> unlocked_public_key() const = 0;
    // The cached private key, a copy that wipes itself; nothing while locked.
    virtual std::optional<solana::SecretBytes> private_key() const = 0;
};

using WalletKeysPtr = std::shared_ptr<const WalletKeys>;

// Keys that answer nothing: a wallet never unlocked.
WalletKeysPtr locked_wallet();

// The keys of the process's wallet cache, read at each call.
WalletKeysPtr wallet_cache_keys();

}  // namespace vexarin::wallet
