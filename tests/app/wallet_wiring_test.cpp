/*
 * Runs the start-up restore of the public key against four settings states and checks its log
 * lines and the cached key. Each row builds a fresh home, writes its settings, seeds the cache,
 * then calls the restore. A key that is found, even an empty one, replaces the earlier value; a
 * missing file or a failed load leaves that value alone. The private key has to stay unset in each
 * case.
 */
#include "app/wallet_wiring.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config_dir.hpp"
#include "core/log.hpp"
#include "support/temp_home.hpp"
#include "wallet/wallet_cache.hpp"

namespace vexarin::app {
namespace {

// The start-up step that restores the saved public key into the wallet cache.
TEST(RestoreSavedPublicKey, SettingsDecideTheCachedPublicKey) {
    const std::string key = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
    struct Case {
        std::string settings;             // empty: no file
        std::optional<std::string> before;
        std::optional<std::string> after;
        std::string line;
    };
    // The log shows only the first and last eight characters of the key. The byte 0xff is not
    // valid UTF-8, and its row expects the load to fail.
    const std::vector<Case> cases{
        {"SOLANA_PUBLIC_KEY=" + key + "\n", std::nullopt, key,
         "✅ [STARTUP] Public key loaded from config and cached: 7xKXtg2C...uJosgAsU"},
        {"SOLANA_PUBLIC_KEY=\n", "Earlier", "", "✅ [STARTUP] Public key loaded from config and cached: "},
        {"", "Earlier", "Earlier",
         "📋 [STARTUP] No public key saved in config - will be available after first wallet unlock"},
        {"SOLANA_PUBLIC_KEY=\xff\n", "Earlier", "Earlier", "⚠️ [STARTUP] Failed to load config: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        testing::TempHome home;
        // The cached directory outlives a row, so it is cleared once the new home is in place and
        // again before that home goes.
        core::reset_config_dir_cache_for_tests();
        if (!c.settings.empty()) {
            std::filesystem::create_directories(home.config_dir());
            std::ofstream(home.config_dir() / "settings.conf", std::ios::binary) << c.settings;
        }
        wallet::lock_wallet();
        if (c.before) wallet::set_cached_public_key(*c.before);
        core::LogCapture log;
        restore_saved_public_key();
        EXPECT_TRUE(log.contains("🔑 [STARTUP] Checking for saved public key in config..."));
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(wallet::get_cached_public_key(), c.after);
        EXPECT_FALSE(wallet::get_cached_private_key().has_value());
        wallet::lock_wallet();
        core::reset_config_dir_cache_for_tests();
    }
}

}  // namespace
}  // namespace vexarin::app
