#include "wallet/wallet_keys.hpp"

#include "wallet/wallet_cache.hpp"

namespace vexarin::wallet {
namespace {

class LockedWallet final : public WalletKeys {
public:
    std::optional<std::string> cached_public_key() const override { return std::nullopt; }
    std::optional<std::string> unlocked_public_key() const override { return std::nullopt; }
    std::optional<solana::SecretBytes> private_key() const override { return std::nullopt; }
};

class CachedWallet final : public WalletKeys {
public:
    std::optional<std::string> cached_public_key() const override { return get_cached_public_key(); }
    std::optional<std::string> unlocked_public_key() const override { return get_unlocked_public_key(); }
    std::optional<solana::SecretBytes> private_key() const override { return get_cached_private_key(); }
};

}  // namespace

WalletKeysPtr locked_wallet() {
    return std::make_shared<const LockedWallet>();
}

WalletKeysPtr wallet_cache_keys() {
    return std::make_shared<const CachedWallet>();
}

}  // namespace vexarin::wallet
