#include "wallet/wallet_cache.hpp"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "core/log.hpp"
#include "core/process_state.hpp"
#include "core/text.hpp"

namespace vexarin::wallet {
namespace {

struct PublicKeyCache {
    std::mutex mutex;
    std::optional<std::string> key;
};
struct PrivateKeyCache {
    std::mutex mutex;
    std::optional<solana::SecretBytes> key;
};

PublicKeyCache& WALLET_CACHE() { return core::state<PublicKeyCache>(); }
PrivateKeyCache& PRIVATE_KEY_CACHE() { return core::state<PrivateKeyCache>(); }

void say(std::string_view line) {
    core::console("{}", line);
}

}  // namespace

std::optional<std::string> get_cached_public_key() {
    auto& cache = WALLET_CACHE();
    std::lock_guard lock(cache.mutex);
    return cache.key;
}

void set_cached_public_key(std::string public_key) {
    auto& cache = WALLET_CACHE();
    std::lock_guard lock(cache.mutex);
    const std::string preview = core::key_preview(public_key);
    cache.key = std::move(public_key);
    say(fmt::format("🔑 Public key cached for trading session: {}", core::log_text(preview)));
}

std::optional<solana::SecretBytes> get_cached_private_key() {
    auto& cache = PRIVATE_KEY_CACHE();
    std::lock_guard lock(cache.mutex);
    if (!cache.key) return std::nullopt;
    return solana::SecretBytes::copy_of(cache.key->bytes());
}

std::optional<std::string> get_unlocked_public_key() {
    bool has_private = false;
    {
        auto& cache = PRIVATE_KEY_CACHE();
        std::lock_guard lock(cache.mutex);
        has_private = static_cast<bool>(cache.key);
    }
    if (!has_private) return std::nullopt;
    return get_cached_public_key();
}

void set_cached_private_key(solana::SecretBytes private_key) {
    auto& cache = PRIVATE_KEY_CACHE();
    std::lock_guard lock(cache.mutex);
    cache.key.reset();  // wipes the key held before
    cache.key = std::move(private_key);
    say("🔐 Private key securely cached (will be auto-zeroized on drop)");
}

void cache_unlocked_keys(solana::SecretBytes private_key, std::string public_key) {
    set_cached_private_key(std::move(private_key));
    set_cached_public_key(std::move(public_key));
}

void lock_wallet() {
    {
        auto& cache = WALLET_CACHE();
        std::lock_guard lock(cache.mutex);
        cache.key.reset();
        say("🔒 Public key cache cleared - wallet locked");
    }
    {
        auto& cache = PRIVATE_KEY_CACHE();
        std::lock_guard lock(cache.mutex);
        cache.key.reset();
        say("🔒 Private key cache cleared and zeroized - wallet locked");
    }
    say("🔒 Wallet fully locked - all keys cleared");
}

}  // namespace vexarin::wallet
