#include "app/settings_wiring.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/system_runtime.hpp"
#include "manual/settings_commands.hpp"
#include "solana/secret_bytes.hpp"
#include "wallet/wallet_cache.hpp"

namespace vexarin::app {
namespace {

// A locked wallet, then one whose public key was only restored at start-up,
// read as no key; an unlocked wallet as its key; locked again, no key.
template <typename Reader>
void expect_sees_only_an_unlocked_wallet(const Reader& unlocked_public_key) {
    const std::string key = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
    wallet::lock_wallet();
    EXPECT_FALSE(unlocked_public_key());
    wallet::set_cached_public_key(key);
    EXPECT_FALSE(unlocked_public_key());
    wallet::cache_unlocked_keys(solana::SecretBytes::copy_of("secret"), key);
    EXPECT_EQ(unlocked_public_key(), key);
    wallet::lock_wallet();
    EXPECT_FALSE(unlocked_public_key());
}

// The running system's settings commands: a public key restored at start-up
// is not an unlocked wallet, the chain balance reader is the real one, and no
// balance manager is pretended.
TEST(SettingsWiringTest, TheSwitchSeesTheWalletsLockStateAndTheChainReader) {
    const auto services = production_settings_command_services(system_runtime());
    expect_sees_only_an_unlocked_wallet([&] { return services.keys->unlocked_public_key(); });

    EXPECT_TRUE(services.read_balance);
    EXPECT_EQ(services.realtime_balance(), nullptr);
    EXPECT_TRUE(services.trading_config);
}

// The key-value commands accept a terms record only for an unlocked wallet:
// the public key restored at start-up does not count.
TEST(SettingsWiringTest, TermsAcceptanceSeesOnlyAnUnlockedWallet) {
    const auto services = manual::production_settings_services(system_runtime());
    expect_sees_only_an_unlocked_wallet([&] { return services.keys->unlocked_public_key(); });
}

}  // namespace
}  // namespace vexarin::app
