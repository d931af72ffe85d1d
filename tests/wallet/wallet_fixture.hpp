// The wallet's commands on a router over a temporary HOME: the real settings
// file, the lowest Argon2id limits (each derivation would otherwise take a
// second or more), and keypairs made from fixed seeds.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/settings.hpp"
#include "app/wallet_wiring.hpp"
#include "core/config_dir.hpp"
#include "core/json.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"
#include "support/temp_home.hpp"
#include "wallet/key_commands.hpp"
#include "wallet/key_storage.hpp"
#include "wallet/unlock.hpp"
#include "wallet/wallet_cache.hpp"

namespace vexarin::wallet::test {

// A wallet keypair in the text forms a user pastes.
struct TestKey {
    std::string keypair_base58;  // 64 bytes: secret then public
    std::string secret_json;     // the 32 secret bytes as a JSON array
    std::string public_key;      // base58
    std::string secret_hex;      // the 32 secret bytes, for scans
};
TestKey make_test_key(unsigned char seed_byte);

class WalletCommandsTest : public ::testing::Test {
protected:
    WalletCommandsTest() {
        core::reset_config_dir_cache_for_tests();
        ::unsetenv("SOLANA_PRIVATE_KEY");
        lock_wallet();
        services_->storage.settings = app::wallet_key_settings();
        services_->storage.limits = KdfLimits::minimum();
        // A gate of its own per test, on virtual time: the retry delay after
        // wrong passwords passes without a real wait.
        services_->storage.gate = std::make_shared<PasswordGate>(clock_);
        services_->runtime.now_millis = [] { return std::int64_t{1'700'000'000'000}; };
    }
    ~WalletCommandsTest() override {
        lock_wallet();
        ::unsetenv("SOLANA_PRIVATE_KEY");
        core::reset_config_dir_cache_for_tests();
    }

    // Registers the commands; tests change services_ before the first call.
    shell::CommandRouter& router() {
        if (!registered_) {
            register_key_commands(router_, services_);
            register_lock_commands(router_, services_);
            registered_ = true;
        }
        return router_;
    }

    core::Json call(std::string command, core::Json args = core::Json::object()) {
        shell::CommandRequest request;
        request.command = std::move(command);
        request.args = std::move(args);
        return testing::reply_json(testing::run_command(router(), io_, clock_, std::move(request)));
    }

    std::filesystem::path settings_file() const { return home_.config_dir() / "settings.conf"; }
    std::string settings_text() const {
        std::ifstream in(settings_file(), std::ios::binary);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }
    app::SettingsMap settings() const { return app::parse_settings(settings_text()); }
    void write_settings(const std::string& content) {
        std::filesystem::create_directories(home_.config_dir());
        std::ofstream(settings_file(), std::ios::binary) << content;
    }

    core::Json save(const std::string& key, const std::string& password) {
        return call("save_encrypted_private_key", {{"privateKey", key}, {"password", password}});
    }

    // The key text the storage holds under `password` ("error: " and the
    // reason when it does not open); the commands never answer it.
    std::string stored_key(const std::string& password) const {
        auto key = load_encrypted_private_key(services_->storage, password);
        if (!key) return "error: " + key.error();
        return std::string(key->text());
    }

    testing::TempHome home_;
    core::VirtualClock clock_;
    asio::io_context io_;
    shell::CommandRouter router_{io_.get_executor()};
    std::shared_ptr<WalletServices> services_ = std::make_shared<WalletServices>();
    bool registered_ = false;
};

}  // namespace vexarin::wallet::test
