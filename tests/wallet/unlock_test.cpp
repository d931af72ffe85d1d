/*
 * Sends the unlock, lock and status commands through the fixture's router and checks the JSON
 * answer together with the key cache, which lives outside the fixture and is shared by the whole
 * process. An unlock decrypts the record in the settings file, so a test saves or writes one first
 * unless the lack of it is the point. The later tests add a database pool, an event hub with a
 * recording page and a balance reader, and follow a chain balance from the reader to the stored
 * initial balance and the event. Events may still wait on io_ when a command has answered, so io_
 * is polled before they are read.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "database/database.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"
#include "wallet/key_record.hpp"
#include "wallet/legacy_key_cipher.hpp"
#include "wallet/rpc_balance.hpp"
#include "support/json_rpc_fake.hpp"
#include "wallet_fixture.hpp"

namespace vexarin::wallet::test {
namespace {

using core::Json;

const std::string kPassword = "unlock-password";

// The key is null here even when a public key is cached.
Json locked_status() { return Json{{"is_unlocked", false}, {"needs_unlock", true}, {"public_key", nullptr}}; }
Json unlocked_status(const std::string& key) {
    return Json{{"is_unlocked", true}, {"needs_unlock", false}, {"public_key", key}};
}
// The wallet_info expected when no reader is set or the reader fails. Mode UNKNOWN tells these
// zeros from a balance that was read as 0.
Json fallback_info() {
    return Json{{"configured", false}, {"mode", "UNKNOWN"}, {"sol_balance", 0}, {"total_lamports", 0},
                {"vexarin_tokens", 0}};
}

// Every event as a page receives it: the wire text, for scans, and the parts.
class RecordingPage final : public shell::PageEventSink {
public:
    // Takes each event whatever its name, so that no filter hides one from the scans.
    bool wants(std::string_view) const override { return true; }
    void deliver(std::shared_ptr<const std::string> message) override {
        std::lock_guard lock(mutex_);
        wire_.push_back(*message);
    }
    // Returns a copy taken under the lock, so a caller can loop over it while further events are
    // delivered.
    std::vector<std::string> wire() const {
        std::lock_guard lock(mutex_);
        return wire_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> wire_;
};

core::Task<core::Result<Json>> balance_of(double sol) {
    co_return Json{{"mode", "RPC"}, {"sol_balance", sol}, {"total_lamports", 2'500'000'000}};
}

class UnlockTest : public WalletCommandsTest {
protected:
    // A failed ASSERT_EQ leaves this helper and not the calling test, which runs on with the
    // failure recorded.
    void store(const TestKey& key) {
        ASSERT_EQ(save(key.keypair_base58, kPassword), "Private key encrypted and saved successfully");
    }
    // A failure comes back as a JSON string that begins with "error: ", so tests compare it just
    // as they compare a successful answer.
    Json unlock(const char* command, const std::string& password = kPassword) {
        return call(command, {{"password", password}});
    }
    // Looks at the cache as well as the status, since a status of locked would not show a private
    // key left behind in memory.
    void expect_locked() {
        EXPECT_EQ(call("check_wallet_unlock_status"), locked_status());
        EXPECT_FALSE(get_cached_private_key().has_value());
    }
};

TEST_F(UnlockTest, UnlockCachesBothKeysAndLockEmptiesBoth) {
    const TestKey key = make_test_key(21);
    store(key);
    // Saving encrypts the key into the settings file but does not cache it, so the wallet is still
    // locked.
    expect_locked();
    EXPECT_EQ(call("check_real_trading_setup")["valid"], false);

    EXPECT_EQ(unlock("unlock_wallet_with_password"), key.public_key);
    EXPECT_EQ(call("check_wallet_unlock_status"), unlocked_status(key.public_key));
    // The cache keeps the text in the form it was saved in: base58 here, a JSON array in
    // ASecondUnlockReplacesTheFirstKey.
    EXPECT_EQ(get_cached_private_key()->text(), key.keypair_base58);
    const Json ready = call("check_real_trading_setup");
    EXPECT_EQ(ready, (Json{{"features",
                            {{"automatic_priority_fees", true},
                             {"automatic_slippage", true},
                             {"integrator_fees", "0.25%"},
                             {"mev_protection", true},
                             {"sub_second_execution", true}}},
                           {"has_wallet", true},
                           {"message", "Ready to trade with Jupiter Ultra API"},
                           {"provider", "Jupiter Ultra API v3"},
                           {"valid", true}}));

    const Json locked{{"message", "Wallet locked. Password will be required for next trading operation."},
                      {"success", true}};
    EXPECT_EQ(call("lock_wallet"), locked);
    expect_locked();
    EXPECT_EQ(call("check_real_trading_setup")["message"], "Please unlock your wallet to start trading");
    EXPECT_EQ(call("lock_wallet"), locked);  // already locked: the same answer
}

// A saved public key alone (as after a start) is a locked wallet: the page
// asks for the password, as the balance and trade commands need it.
TEST_F(UnlockTest, ASavedPublicKeyAloneIsALockedWallet) {
    set_cached_public_key("SavedKey1111111111111111111111111111111111");
    EXPECT_EQ(call("check_wallet_unlock_status"), locked_status());
    const Json ready = call("check_real_trading_setup");
    EXPECT_EQ(ready["valid"], false);
    // A cached public key does not count as a wallet for trading, so has_wallet is false along
    // with valid.
    EXPECT_EQ(ready["has_wallet"], false);
    EXPECT_EQ(ready["message"], "Please unlock your wallet to start trading");
}

TEST_F(UnlockTest, FailedUnlocksLeaveTheCachesAsTheyWere) {
    const TestKey key = make_test_key(22);
    const std::string wrong =
        "error: Failed to decrypt wallet: Failed to decrypt private key: Invalid password";
    // Runs before anything is saved, so both commands fail because encryption is off and the
    // password is never the reason.
    for (const char* command : {"unlock_wallet_with_password", "unlock_wallet_for_trading"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(unlock(command), "error: Failed to decrypt wallet: Encryption is not enabled. Use legacy method or "
                                   "enable encryption first.");
    }
    store(key);
    for (const char* command : {"unlock_wallet_with_password", "unlock_wallet_for_trading"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(unlock(command, "not the password"), wrong);
        expect_locked();
    }

    // An unlocked wallet stays as it was after a failed unlock.
    ASSERT_EQ(unlock("unlock_wallet_with_password"), key.public_key);
    // The failing try uses the other command than the one that unlocked, as both work on the same
    // cache and neither may clear it on failure.
    EXPECT_EQ(unlock("unlock_wallet_for_trading", "not the password"), wrong);
    EXPECT_EQ(call("check_wallet_unlock_status"), unlocked_status(key.public_key));
    EXPECT_EQ(get_cached_private_key()->text(), key.keypair_base58);
}

// The public key is derived before anything is cached: a stored text that is
// no key (sealed before saving checked the key's form) leaves the wallet locked.
TEST_F(UnlockTest, AStoredTextThatIsNoKeyCachesNothing) {
    auto record = PrivateKeyEncryption::encrypt("this is no key", kPassword, KdfLimits::minimum());
    ASSERT_TRUE(record) << record.error();
    // The record and the flag are written by hand, because the save command checks the key's form.
    // The password is right, so decryption succeeds and the unlock fails one step later, at the
    // public key.
    write_settings("SOLANA_PRIVATE_KEY_ENCRYPTED=" + record->to_json_text() + "\nENCRYPTION_ENABLED=true\n");
    EXPECT_EQ(unlock("unlock_wallet_with_password"),
              "error: Failed to extract public key: Invalid private key format. Expected base58 string or JSON array "
              "of 32 or 64 bytes");
    expect_locked();
    // Both commands use the same outer prefix but word the inner reason differently, so each text
    // is checked on its own.
    EXPECT_EQ(unlock("unlock_wallet_for_trading"),
              "error: Failed to extract public key: Unsupported private key format. Supported: base58 string (32 or "
              "64 bytes) or JSON array");
    expect_locked();
}

TEST_F(UnlockTest, ASecondUnlockReplacesTheFirstKey) {
    const TestKey first = make_test_key(23);
    const TestKey second = make_test_key(24);
    store(first);
    ASSERT_EQ(unlock("unlock_wallet_with_password"), first.public_key);
    // The second key is saved as the JSON array of its 32 seed bytes. The public key derived from
    // that form must equal the one made with the pair.
    ASSERT_EQ(call("save_encrypted_private_key", {{"privateKey", second.secret_json},
                                                  {"password", kPassword}}),
              "Private key encrypted and saved successfully");
    // Replacing the stored key does not lock the wallet.
    EXPECT_EQ(get_cached_private_key()->text(), first.keypair_base58);
    // There is no lock in between: unlocking an unlocked wallet has to replace both the private
    // text and the public key, or the two would belong to different wallets.
    ASSERT_EQ(unlock("unlock_wallet_with_password"), second.public_key);
    EXPECT_EQ(get_cached_private_key()->text(), second.secret_json);
    EXPECT_EQ(call("check_wallet_unlock_status"), unlocked_status(second.public_key));
}

TEST_F(UnlockTest, UnlockForTradingWithoutBalanceReaderAnswersTheFallbackRecord) {
    const TestKey key = make_test_key(25);
    store(key);
    // read_balance is left unset. The unlock still succeeds and caches the key; only wallet_info
    // falls back.
    EXPECT_EQ(unlock("unlock_wallet_for_trading"), (Json{{"needs_unlock", false},
                                                         {"public_key", key.public_key},
                                                         {"success", true},
                                                         {"wallet_info", fallback_info()}}));
    // Readiness to trade depends on the unlocked key, not on whether a balance could be read.
    EXPECT_EQ(call("check_real_trading_setup")["valid"], true);
}

// A record of the old layout opens once and is then stored in the new one,
// under the same password.
TEST_F(UnlockTest, AnOldRecordIsRewrittenAfterItsFirstUnlock) {
    const TestKey key = make_test_key(26);
    // The old layout takes a pepper besides the password, so the settings written below carry the
    // same value that sealed the record.
    auto old = legacy::encrypt(key.keypair_base58, kPassword, "site_pepper");
    ASSERT_TRUE(old);
    write_settings("SOLANA_PRIVATE_KEY_ENCRYPTED=" + old->to_json_text() +
                   "\nENCRYPTION_ENABLED=true\nWALLET_LEGACY_PEPPER=site_pepper\n");

    EXPECT_EQ(unlock("unlock_wallet_with_password", "not the password"),
              "error: Failed to decrypt wallet: Failed to decrypt private key: Invalid password");
    // A failed unlock must not start the rewrite: the stored text is still the old record,
    // character for character.
    EXPECT_EQ(settings().at("SOLANA_PRIVATE_KEY_ENCRYPTED"), old->to_json_text());

    EXPECT_EQ(unlock("unlock_wallet_with_password"), key.public_key);
    auto rewritten = EncryptedPrivateKey::from_json_text(settings().at("SOLANA_PRIVATE_KEY_ENCRYPTED"));
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->version, 2u);
    // The rewrite replaces the record and keeps the pepper's line.
    EXPECT_EQ(settings().at("WALLET_LEGACY_PEPPER"), "site_pepper");

    // Empties the cache, so that the next unlock has to open the rewritten record.
    call("lock_wallet");
    EXPECT_EQ(unlock("unlock_wallet_for_trading")["public_key"], key.public_key);
    EXPECT_EQ(stored_key(kPassword), key.keypair_base58);
    EXPECT_EQ(call("load_encrypted_private_key", {{"password", kPassword}}), key.public_key);
}

// In real mode, the chain balance of the unlocked wallet becomes the real
// initial balance and the front end hears of it; nothing of the key leaves
// the process: no log line, no printed line, no event, no settings line.
class UnlockWithDatabaseTest : public UnlockTest {
protected:
    // The base fixtures do their setup in the constructor, so nothing is lost by overriding SetUp.
    // The runtime hooks are filled here, before a test sends its first command.
    void SetUp() override {
        database::forget_schema_setups_for_testing();
        auto pool = database_pool::DatabasePool::create(home_.path() / "wallet.db",
                                                        database_pool::PoolServices{io_.get_executor()});
        ASSERT_TRUE(pool) << pool.error();
        pool_ = *pool;
        hub_ = std::make_shared<shell::EventHub>(io_.get_executor());
        hub_->add_page(page_);
        handle_ = std::make_shared<shell::AppHandle>(io_.get_executor(), hub_, nullptr,
                                                     std::make_shared<shell::ManagedState>());
        // A coroutine lambda reads its captures from the closure, not from its own frame, so the
        // closure has to outlive the task it returns. It does, as services_ keeps it.
        services_->runtime.owned_pool = [pool = pool_]() -> core::Task<std::shared_ptr<database_pool::DatabasePool>> {
            co_return pool;
        };
        services_->runtime.app_handle = [handle = handle_] { return handle; };
    }
    // Closes the pool while io_ and the temporary home with the database file still exist.
    void TearDown() override { pool_->close(); }

    // Reads the whole configuration, changes the mode and saves it all back, so the other fields
    // keep their values. The text is stored with its case as given, which the "REAL" case below
    // relies on.
    void set_mode(const std::string& mode) {
        auto config_task = database_pool::get_global_trading_config(*pool_);
        auto config = run(std::move(config_task));
        // The outer check is for a failed read, the inner one for a read that found no
        // configuration.
        ASSERT_TRUE(config && *config);
        model::GlobalTradingConfig changed = **config;
        changed.trading_mode = mode;
        ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{changed})));
    }

    // Runs a task to its end on the calling thread and returns its value. io_ stops when it runs
    // out of work, and a stopped context runs nothing more, hence the restart before each step.
    // The task has to produce a value, as nothing else ends the loop.
    template <typename T>
    T run(core::Task<T> task) {
        std::optional<T> out;
        // The captured references stay valid because run() does not return before out is filled.
        asio::co_spawn(io_, [&]() -> core::Task<void> { out.emplace(co_await std::move(task)); }, asio::detached);
        while (!out) {
            io_.restart();
            io_.run_one();
        }
        return std::move(*out);
    }

    // The owned_pool hook hands out this same pool, so a test reads the rows that a command wrote.
    std::shared_ptr<database_pool::DatabasePool> pool_;
    std::shared_ptr<shell::EventHub> hub_;
    std::shared_ptr<RecordingPage> page_ = std::make_shared<RecordingPage>();
    std::shared_ptr<shell::AppHandle> handle_;
};

TEST_F(UnlockWithDatabaseTest, RealModeStoresThePositiveChainBalance) {
    const TestKey key = make_test_key(27);
    store(key);
    services_->read_balance = [](std::string) { return balance_of(2.5); };
    set_mode("real");
    core::LogCapture log;
    const Json answer = unlock("unlock_wallet_for_trading");
    EXPECT_EQ(answer["wallet_info"]["sol_balance"], 2.5);
    auto stored = run(database_pool::get_initial_balance(*pool_));
    // An empty inner optional would mean that no initial balance was stored.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, 2.5);
    // The event may still be queued after the command's answer. Without restart(), poll() on a
    // stopped context would return at once and deliver nothing.
    io_.restart();
    io_.poll();
    const auto wire = page_->wire();
    ASSERT_EQ(wire.size(), 1u);
    const Json event = Json::parse(wire[0]);
    EXPECT_EQ(event["event"], "balance-initialized");
    // The timestamp is the fixture's fixed now_millis, so the payload can be compared whole.
    EXPECT_EQ(event["payload"], (Json{{"balance_sol", 2.5},
                                      {"mode", "real"},
                                      {"source", "rpc_after_unlock_no_manager"},
                                      {"timestamp", 1'700'000'000'000}}));
    EXPECT_TRUE(log.contains("✅ [UNLOCK-WALLET] Balance updated from RPC: 2.5 SOL"));
}

// The unlock with the chain balance reader of the running system, against a
// loopback provider: its record is the wallet_info and its balance the real
// initial balance; a provider that cannot give a balance leaves the fallback
// record and stores nothing (never a 0).
TEST_F(UnlockWithDatabaseTest, TheChainReadersRecordFeedsTheUnlock) {
    const TestKey key = make_test_key(30);
    store(key);
    testing::JsonRpcFake helius;
    // At 10^9 lamports per SOL, 1'750'000'000 lamports are the 1.75 SOL expected below.
    helius.answer("getBalance", testing::RpcAnswer::result(testing::balance_result(1'750'000'000)));
    helius.answer("getTokenAccountsByOwner",
                  testing::RpcAnswer::result(testing::token_accounts_result({42.0}, PRODUCT_TOKEN_MINT)));
    RpcBalanceServices rpc;
    // The reader gets its settings from here and not from the settings file, so the fake is the
    // one provider it is told of.
    rpc.load_settings = [url = helius.url("/?api-key=k")]() -> core::Result<SettingsValues> {
        return SettingsValues{{"HELIUS_RPC_URL", url}};
    };
    services_->read_balance = json_balance_reader(rpc);
    set_mode("real");

    const Json info = unlock("unlock_wallet_for_trading")["wallet_info"];
    EXPECT_EQ(info["provider_used"], "Helius");
    EXPECT_EQ(info["total_lamports"], 1'750'000'000);
    EXPECT_EQ(info["sol_balance"], 1.75);
    EXPECT_EQ(info["vexarin_tokens"], 42);
    ASSERT_EQ(helius.calls("getBalance").size(), 1u);
    // The public key is the sole parameter sent with the balance request.
    EXPECT_EQ(helius.calls("getBalance")[0]["params"], Json::array({key.public_key}));
    auto stored = run(database_pool::get_initial_balance(*pool_));
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, 1.75);

    // From here on getBalance fails with an HTTP error and a body that is not JSON.
    helius.answer("getBalance", testing::RpcAnswer::status(503, "<html>down</html>"));
    // 4.0 differs from the 1.75 stored before and from 0, so the last check would notice either of
    // them being written.
    ASSERT_TRUE(run(database_pool::store_initial_balance(*pool_, 4.0)));
    EXPECT_EQ(unlock("unlock_wallet_for_trading")["wallet_info"], fallback_info());
    stored = run(database_pool::get_initial_balance(*pool_));
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, 4.0) << "a failed read stores nothing";
}

// The mode is compared with its case: "REAL" is skipped even with a balance of 3.0, while "real"
// with 0.0 passes the mode check and stops at the balance.
TEST_F(UnlockWithDatabaseTest, NoBalanceUpdateOutsideRealModeOrWithoutBalance) {
    const TestKey key = make_test_key(28);
    store(key);
    struct Case {
        std::string mode;
        double balance;
        const char* line;
    };
    const std::vector<Case> cases{
        {"simulation", 3.0, "📊 [UNLOCK-WALLET] In simulation mode - balance update skipped"},
        {"REAL", 3.0, "📊 [UNLOCK-WALLET] In REAL mode - balance update skipped"},
        {"real", 0.0, "⚠️ [UNLOCK-WALLET] RPC balance is 0 - not updating stored balance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The commands are already registered from the second case on. A new reader still takes
        // effect, because they share services_ with the test.
        services_->read_balance = [b = c.balance](std::string) { return balance_of(b); };
        set_mode(c.mode);
        // A new capture for each case, so that a line logged by an earlier case cannot satisfy
        // this one.
        core::LogCapture log;
        EXPECT_EQ(unlock("unlock_wallet_for_trading")["success"], true);
        EXPECT_TRUE(log.contains(c.line));
        // Queued events are delivered first; otherwise an event still waiting would go unnoticed
        // and the empty list would prove nothing.
        io_.restart();
        io_.poll();
        EXPECT_TRUE(page_->wire().empty());
    }
}

TEST_F(UnlockWithDatabaseTest, NoKeyInLogsPrintedLinesOrEventsAfterAnUnlockLockCycle) {
    const TestKey key = make_test_key(29);
    const auto log_file = home_.path() / "scan.log";
    // The trace level lets the most detailed lines reach the file, so they are scanned too.
    ASSERT_TRUE(core::init_logging(log_file, core::LogFilter::parse("vexarin=trace")));
    services_->read_balance = [](std::string) { return balance_of(1.25); };
    set_mode("real");

    ::testing::internal::CaptureStdout();
    core::LogCapture log;
    // The save runs inside the captures as well, since it handles both the key and the password in
    // plain text.
    store(key);
    EXPECT_EQ(unlock("unlock_wallet_with_password"), key.public_key);
    call("lock_wallet");
    EXPECT_EQ(unlock("unlock_wallet_for_trading")["public_key"], key.public_key);
    // A failed unlock is part of the cycle, so the error path is scanned along with the successful
    // one.
    EXPECT_EQ(unlock("unlock_wallet_for_trading", "wrong password"),
              "error: Failed to decrypt wallet: Failed to decrypt private key: Invalid password");
    call("check_real_trading_setup");
    call("lock_wallet");
    io_.restart();
    io_.poll();
    // This ends the capture, so it has to follow the last command and the poll.
    const std::string printed = ::testing::internal::GetCapturedStdout();

    std::ifstream in(log_file, std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    std::string logged = file.str();
    // The log file and the captured records are joined, so one search covers both.
    for (const auto& record : log.records()) logged += record.message + "\n";
    std::string events;
    for (const auto& w : page_->wire()) events += w + "\n";

    EXPECT_NE(logged.find("Private key decrypted successfully"), std::string::npos);  // the scan saw the cycle
    // These two texts need a known line as well: a search for secrets in an empty text would pass
    // without showing anything.
    EXPECT_NE(events.find("balance-initialized"), std::string::npos);
    EXPECT_NE(printed.find("Wallet fully locked"), std::string::npos);
    // The key was saved as base58, but the hex and JSON forms of its seed give away the same
    // secret, so each form is searched for, and the password too.
    for (const std::string& secret : {key.keypair_base58, key.secret_hex, key.secret_json, kPassword}) {
        using Place = std::pair<const char*, const std::string*>;
        for (const auto& [where, text] : {Place{"log", &logged}, Place{"stdout", &printed}, Place{"events", &events}}) {
            EXPECT_EQ(text->find(secret), std::string::npos) << where << " holds " << secret;
        }
    }
    // The settings file does hold this key, but only as an encrypted record.
    EXPECT_EQ(settings_text().find(key.keypair_base58), std::string::npos);
}

}  // namespace
}  // namespace vexarin::wallet::test
