// Every writer of settings.conf keeps every key the agent reads, and every
// key of the user's with the comment above it: each writer runs on a file
// that holds them all, and afterwards the file (and the set-up's backup, its
// secrets aside) holds them unchanged but for what that writer changes by
// design.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "app/settings_keys.hpp"
#include "app/setup_commands.hpp"
#include "app/telegram_wiring.hpp"
#include "app/wallet_wiring.hpp"
#include "core/config_dir.hpp"
#include "shell/router.hpp"
#include "solana/base58.hpp"
#include "support/registry_runtime.hpp"
#include "support/router_driver.hpp"
#include "support/temp_home.hpp"
#include "swap/aggregator_address.hpp"
#include "telegram/telegram_notifier.hpp"
#include "wallet/key_cipher.hpp"
#include "wallet/key_storage.hpp"
#include "wallet/public_key.hpp"

namespace vexarin::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "old password 1";
constexpr const char* kUserKey = "MY_OWN_SETTING";
constexpr const char* kUserLines = "# my own note\n# on two lines\nMY_OWN_SETTING=kept as it was\n";
constexpr const char* kAggregatorComment = "# the key from the portal\n";

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// A wallet key text the key store takes: base58 of a 32-byte secret key.
std::string wallet_key_text(std::uint8_t fill) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(fill);
    return solana::encode_base58(seed);
}

// Every address that may carry a provider's key has one in the file.
std::string address_with_key(std::string_view key) {
    return "https://provider.example/?api-key=key-of-" + std::string(key);
}

// What the backup keeps of the settings: no secret (the key list marks
// them), the addresses with their key cut.
SettingsMap backup_of(SettingsMap map) {
    for (const SettingsKey& key : settings_keys()) {
        const auto it = map.find(std::string(key.name));
        if (it == map.end()) continue;
        if (key.secret == SettingsSecret::whole) map.erase(it);
        if (key.secret == SettingsSecret::url) it->second = "https://provider.example/?api-key=[key]";
    }
    return map;
}

class SettingsWritersTest : public ::testing::Test {
protected:
    SettingsWritersTest() {
        core::reset_config_dir_cache_for_tests();
        storage_.settings = wallet_key_settings();
        storage_.limits = wallet::KdfLimits::minimum();
        storage_.gate = std::make_shared<wallet::PasswordGate>();
        SetupServices setup = production_setup_services(testing::registry_runtime());
        setup.start_application = [](AppConfig) -> core::Task<core::Status> { co_return core::Status::success(); };
        setup.key_storage = storage_;
        register_setup_commands(router_, std::move(setup));
    }
    ~SettingsWritersTest() override { core::reset_config_dir_cache_for_tests(); }

    fs::path settings_file() const { return home_.config_dir() / "settings.conf"; }
    fs::path backup_file() const { return home_.config_dir() / kSettingsBackupFileName; }

    // Every listed key with a value of its own (a wallet key record the
    // password opens), a key of the user's with its comment lines, and a
    // comment of the user's above a listed key.
    std::string full_file() const {
        auto record = wallet::PrivateKeyEncryption::encrypt(wallet_key_text(7), kPassword, storage_.limits);
        EXPECT_TRUE(record) << record.error();
        std::string text;
        for (const SettingsKey& key : settings_keys()) {
            std::string value = "value of " + std::string(key.name);
            if (key.name == wallet::kEncryptedKeySetting) value = record->to_json_text();
            if (key.name == wallet::kEncryptionEnabledSetting) value = "true";
            if (key.name == kDatabaseUrlSetting) value = database_url("old.db");
            if (key.secret == SettingsSecret::url) value = address_with_key(key.name);
            if (key.name == swap::AGGREGATOR_KEY_SETTING) text += kAggregatorComment;
            text += std::string(key.name) + "=" + value + "\n";
        }
        return text + "\n" + kUserLines;
    }

    std::string database_url(const char* name) const { return "sqlite:" + (home_.path() / name).string(); }

    core::Status setup(const char* database) {
        shell::CommandRequest request;
        request.command = "setup_application";
        request.args = core::Json{{"config", {{"db_path", (home_.path() / database).string()}}}};
        const core::Json answer = testing::reply_json(testing::run_command(router_, io_, std::move(request)));
        if (answer.is_string() && answer.get<std::string>().rfind("error: ", 0) == 0) {
            return core::Status::failure(answer.get<std::string>());
        }
        return core::Status::success();
    }

    testing::TempHome home_;
    asio::io_context io_;
    shell::CommandRouter router_{io_.get_executor()};
    wallet::KeyStorage storage_;
};

struct Writer {
    const char* name;
    std::function<core::Status()> write;
    // What the writer changes by design: applied to the map expected after
    // it (`after` is what the file holds, for values no test can know).
    std::function<void(SettingsMap& expected, const SettingsMap& after)> changes;
    // A writer that keeps a backup: how the backup differs from the file
    // after it (its secrets aside).
    std::function<void(SettingsMap& backup)> backup = {};
};

TEST_F(SettingsWritersTest, EveryWriterKeepsEveryKeyItDoesNotChange) {
    const std::string new_key = wallet_key_text(9);
    const auto new_public_key = wallet::extract_public_key_for_storage(new_key);
    ASSERT_TRUE(new_public_key);
    const telegram::TelegramSettings telegram_settings =
        production_telegram_services(testing::registry_runtime()).settings;
    auto record_replaced = [](SettingsMap& expected, const SettingsMap& after) {
        ASSERT_TRUE(after.count(wallet::kEncryptedKeySetting));
        EXPECT_NE(after.at(wallet::kEncryptedKeySetting), expected.at(wallet::kEncryptedKeySetting));
        expected[wallet::kEncryptedKeySetting] = after.at(wallet::kEncryptedKeySetting);
    };
    const std::vector<Writer> writers = {
        {"RPC settings",
         [] {
             auto updated = update_rpc_settings("https://rpc.example/?api-key=new-provider-key", "");
             return updated ? core::Status::success() : core::Status::failure(updated.error());
         },
         [](SettingsMap& expected, const SettingsMap&) {
             expected["HELIUS_RPC_URL"] = "https://rpc.example/?api-key=new-provider-key";
         }},
        {"wallet key save",
         [&] { return wallet::save_encrypted_private_key(storage_, new_key, "new password 2", kPassword); },
         [&](SettingsMap& expected, const SettingsMap& after) {
             record_replaced(expected, after);
             expected[wallet::kPublicKeySetting] = *new_public_key;
         }},
        {"password change",
         [&] { return wallet::change_encryption_password(storage_, kPassword, "new password 2"); }, record_replaced},
        {"wallet key removal", [&] { return wallet::remove_encrypted_private_key(storage_, kPassword); },
         [](SettingsMap& expected, const SettingsMap&) {
             expected.erase(wallet::kEncryptedKeySetting);
             expected.erase(wallet::kEncryptionEnabledSetting);
         }},
        {"Telegram save", [&] { return telegram::save_telegram_config(telegram_settings, "123456:new-token", "4242"); },
         [](SettingsMap& expected, const SettingsMap&) {
             expected["TELEGRAM_BOT_TOKEN"] = "123456:new-token";
             expected["TELEGRAM_CHAT_ID"] = "4242";
         }},
        {"Telegram removal", [&] { return telegram::remove_telegram_config(telegram_settings); },
         [](SettingsMap& expected, const SettingsMap&) {
             expected.erase("TELEGRAM_BOT_TOKEN");
             expected.erase("TELEGRAM_CHAT_ID");
         }},
        // Twice: the second set-up's backup is the file the first one wrote.
        {"first-run set-up",
         [&] {
             if (auto first = setup("first.db"); !first) return first;
             return setup("second.db");
         },
         [&](SettingsMap& expected, const SettingsMap&) {
             expected[std::string(kDatabaseUrlSetting)] = database_url("second.db");
             expected[kSetupCompleteSetting] = "true";
             // The key an unfinished set-up left goes with its mark (this one stored none).
             expected.erase(kSetupKeyPendingSetting);
             expected.erase(wallet::kEncryptedKeySetting);
             expected.erase(wallet::kEncryptionEnabledSetting);
             expected.erase(wallet::kPublicKeySetting);
         },
         [&](SettingsMap& backup) { backup[std::string(kDatabaseUrlSetting)] = database_url("first.db"); }},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        fs::remove(backup_file());
        fs::create_directories(home_.config_dir());
        const std::string before = full_file();
        std::ofstream(settings_file(), std::ios::binary) << before;
        // The legacy plain key is never written back (two warning lines stand in its place).
        SettingsMap expected = parse_settings(before);
        expected.erase(wallet::kLegacyKeySetting);

        ASSERT_TRUE(writer.write()) << writer.name;

        const std::string text = read_file(settings_file());
        const SettingsMap after = parse_settings(text);
        writer.changes(expected, after);
        for (const SettingsKey& key : settings_keys()) {
            const std::string name(key.name);
            EXPECT_EQ(after.count(name), expected.count(name)) << name;
            if (after.count(name) && expected.count(name)) {
                EXPECT_EQ(after.at(name), expected.at(name)) << name;
            }
        }
        EXPECT_EQ(after, expected);
        EXPECT_NE(text.find(kUserLines), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(kAggregatorComment) + "JUPITER_API_KEY="), std::string::npos) << text;
        if (writer.backup) {
            SettingsMap backup = backup_of(expected);
            writer.backup(backup);
            EXPECT_EQ(parse_settings(read_file(backup_file())), backup);
        }
    }
}

}  // namespace
}  // namespace vexarin::app
