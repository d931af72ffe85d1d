// Wallet keys a test sets as it goes: the wallet's address and its private
// key's text, each cached or not. Unlocked, as the agent's own lock state
// says, while both are cached.
//
//   auto keys = std::make_shared<testing::WalletKeysFake>("7xKX…", "4vJ9…");
//   services.keys = keys;
//   keys->secret_cached = false;   // locked from now on; the address stays known
//   keys->hold(std::nullopt);      // nothing cached at all
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "solana/secret_bytes.hpp"
#include "wallet/wallet_keys.hpp"

namespace vexarin::testing {

class WalletKeysFake final : public wallet::WalletKeys {
public:
    // Nothing cached: a wallet never unlocked.
    WalletKeysFake() = default;
    // Unlocked with `address` (and `secret` as its private key).
    explicit WalletKeysFake(std::string address, std::string secret = "test secret key")
        : address(std::move(address)), secret(std::move(secret)), address_cached(true), secret_cached(true) {}

    // Unlocked with `key` as its address, or nothing cached when there is none.
    void hold(std::optional<std::string> key) {
        address_cached = secret_cached = key.has_value();
        if (key) address = std::move(*key);
    }

    std::optional<std::string> cached_public_key() const override {
        return address_cached ? std::optional<std::string>(address) : std::nullopt;
    }
    std::optional<std::string> unlocked_public_key() const override {
        return address_cached && secret_cached ? std::optional<std::string>(address) : std::nullopt;
    }
    std::optional<solana::SecretBytes> private_key() const override {
        if (!secret_cached) return std::nullopt;
        return solana::SecretBytes::copy_of(std::string_view(secret));
    }

    std::string address;
    std::string secret = "test secret key";
    bool address_cached = false;
    bool secret_cached = false;
};

}  // namespace vexarin::testing
