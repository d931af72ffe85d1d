// The settings commands on a router over a temporary database with the real
// pool: events recorded as a page receives them, the wallet's real lock
// state, the chain balance read from a loopback JSON-RPC provider, a fake
// realtime balance manager and virtual time for the pause before a read-back.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cache/cache_test_support.hpp"
#include "core/asio.hpp"
#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "database/trade_opening.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "manual/mode_switch.hpp"
#include "manual/trading_config_commands.hpp"
#include "model/trade_record.hpp"
#include "model/trading_config.hpp"
#include "shell/app_handle.hpp"
#include "shell/router.hpp"
#include "solana/secret_bytes.hpp"
#include "support/json_rpc_fake.hpp"
#include "support/router_driver.hpp"
#include "support/temp_home.hpp"
#include "support/trading_config_fake.hpp"
#include "wallet/rpc_balance.hpp"
#include "wallet/wallet_cache.hpp"

namespace vexarin::manual::mode_switch_test {

using core::Json;

// Both time hooks, now_millis and the balance reader's unix_millis, return this instant, so tests
// can compare event timestamps exactly. It is independent of clock_, which moves as timers are
// run.
inline constexpr std::int64_t kNow = 1'700'000'000'000;
// 32 zero bytes in base58: a well-formed public key.
inline constexpr const char* kWallet = "11111111111111111111111111111111";

// Both calls finish without suspending and read the public fields when called, so a test may
// change the snapshot or the error between two updates.
class FakeBalanceManager final : public RealtimeBalanceAccess {
public:
    core::Task<core::Result<model::RealtimeBalanceSnapshot>> update_balance_manually() override {
        // The count rises even when snapshot_error is set: that error fails get_snapshot() alone,
        // so a test can let the recalculation succeed and the read after it fail.
        ++recalculations;
        co_return snapshot;
    }
    core::Task<core::Result<model::RealtimeBalanceSnapshot>> get_snapshot() override {
        if (snapshot_error) co_return core::make_error(*snapshot_error);
        co_return snapshot;
    }

    int recalculations = 0;
    model::RealtimeBalanceSnapshot snapshot;
    std::optional<std::string> snapshot_error;
};

// The hooks installed in SetUp() capture this and look at with_pool_, with_handle_, balance_ and
// on_invalidate_ when called, so those may be changed at any point of a test. Replacing a hook
// inside services_ is different: it has to happen before the first router() call, which registers
// the commands.
class ModeSwitchFixture : public ::testing::Test {
public:  // the case tables arrange through these
    void SetUp() override {
        database::forget_schema_setups_for_testing();
        // The unlocked keys live outside the fixture, so they are dropped here as well as in
        // TearDown(); otherwise one test's unlock() could satisfy the wallet check of the next.
        wallet::lock_wallet();
        auto pool = database_pool::DatabasePool::create(db_path(), database_pool::PoolServices{io_.get_executor()});
        ASSERT_TRUE(pool) << pool.error();
        pool_ = *pool;
        services_.runtime.owned_pool = [this]() -> core::Task<std::shared_ptr<database_pool::DatabasePool>> {
            co_return with_pool_ ? pool_ : nullptr;
        };
        services_.runtime.app_handle = [this] { return with_handle_ ? app_.handle() : nullptr; };
        services_.keys = wallet::wallet_cache_keys();
        wallet::RpcBalanceServices rpc;
        // The loopback address is captured once, here. It works because helius_ is a member and
        // therefore already constructed when SetUp() runs.
        rpc.load_settings = [url = helius_.url("/?api-key=secret")]() -> core::Result<wallet::SettingsValues> {
            return wallet::SettingsValues{{"HELIUS_RPC_URL", url}};
        };
        rpc.request_timeout = std::chrono::seconds(5);
        rpc.unix_millis = [] { return kNow; };
        services_.read_balance = wallet::json_balance_reader(std::move(rpc));
        // Null until a test assigns balance_, which is how an application without a balance
        // manager is represented.
        services_.realtime_balance = [this]() -> std::shared_ptr<RealtimeBalanceAccess> { return balance_; };
        services_.trading_config = vexarin::testing::config_invalidation([this] {
            // Counted before the hook runs. The update calls this after its save and before its
            // read-back, so on_invalidate_ is the place where a test can slip in a competing
            // write.
            ++invalidations_;
            if (on_invalidate_) on_invalidate_();
        });
        services_.runtime.now_millis = [] { return kNow; };
        services_.runtime.clock = &clock_;
        // A standing answer with an empty account list, so a test has to script getBalance and
        // nothing else.
        helius_.answer("getTokenAccountsByOwner",
                       testing::RpcAnswer::result(testing::token_accounts_result({}, wallet::PRODUCT_TOKEN_MINT)));
    }
    void TearDown() override {
        wallet::lock_wallet();
        // pool_ is still null when the ASSERT in SetUp() stopped before the assignment.
        if (pool_) pool_->close();
    }

    std::filesystem::path db_path() const { return home_.path() / "vexarin.db"; }

    // Registers the commands with services_ as they are at the first call.
    shell::CommandRouter& router() {
        if (!registered_) {
            register_trading_config_commands(router_, services_);
            registered_ = true;
        }
        return router_;
    }

    // Runs the command to its reply, using clock_ for the pause before a read-back. Success comes
    // back as the reply's value, which is null for an update; a refusal comes back as a string
    // that starts with "error: ".
    Json call(std::string command, Json args = Json::object()) {
        shell::CommandRequest request;
        request.command = std::move(command);
        request.args = std::move(args);
        return testing::reply_json(testing::run_command(router(), io_, clock_, std::move(request)));
    }
    Json update(Json config) { return call("update_global_trading_config", {{"config", std::move(config)}}); }

    // A whole settings record as the front end sends it.
    static Json config_json(const std::string& mode, double buy_amount_sol = 0.25) {
        // Starts from a default record, so an update with this JSON also writes the defaults of
        // the other settings. The mode is not checked, which lets tests send "Real" or an empty
        // string.
        model::GlobalTradingConfig config;
        config.trading_mode = mode;
        config.buy_amount_sol = buy_amount_sol;
        return Json(config);
    }

    // Runs one pool operation to its end (the workers answer from their threads).
    template <typename T>
    T run(core::Task<T> task) {
        // An io_context that has run out of work stays stopped and run_one() returns at once,
        // hence the restart() in every round. Nothing here advances clock_, so use this for pool
        // work and not for a task that waits on virtual time.
        auto outcome = core::test::spawn(io_, std::move(task));
        while (outcome->pending()) {
            io_.restart();
            io_.run_one();
        }
        if (outcome->error) std::rethrow_exception(outcome->error);
        return std::move(*outcome->value);
    }

    // Two layers are checked: the read may fail, and it may succeed without finding a row. Either
    // records a test failure and yields a default record, since ASSERT macros cannot be used in a
    // function that returns a value.
    model::GlobalTradingConfig stored() {
        auto read = run(database_pool::get_global_trading_config(*pool_));
        EXPECT_TRUE(read && *read);
        return read && *read ? **read : model::GlobalTradingConfig{};
    }
    // Reads, changes the mode and saves through the pool, so the other settings stay as they are
    // and the command's guards, events and cache invalidation are bypassed.
    void store_mode(const std::string& mode) {
        model::GlobalTradingConfig config = stored();
        config.trading_mode = mode;
        ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{config})));
    }
    // An empty result means a missing key or a failed read; the failed read also records a test
    // failure.
    std::optional<std::string> config_row(const std::string& key) {
        auto read = run(database_pool::get_config(*pool_, key));
        EXPECT_TRUE(read) << read.error();
        return read ? *read : std::nullopt;
    }
    void set_config_row(const std::string& key, const std::string& value) {
        ASSERT_TRUE(run(database_pool::update_config(*pool_, key, value)));
    }

    // Both keys cached, as after an unlock.
    static void unlock() { wallet::cache_unlocked_keys(solana::SecretBytes::copy_of("test secret key"), kWallet); }
    // The wallet's key is part of the row's key, so a record stored for another wallet is not
    // found. The value is stored as given, which lets tests write malformed records.
    void accept_terms(const std::string& value = R"({"accepted":true,"at":1700000000000,"public_key":"x"})") {
        set_config_row(std::string("accepted_tos_v1:") + kWallet, value);
    }
    // One SOL is 1'000'000'000 lamports, so 2'500'000'000 is 2.5 SOL.
    void chain_balance(std::uint64_t lamports) {
        helius_.answer("getBalance", testing::RpcAnswer::result(testing::balance_result(lamports)));
    }

    // A trade stored through a connection of the test's own.
    void open_trade(const std::string& id, const std::string& mode, const std::string& status) {
        // Works synchronously and does not drive io_, so it can be called from a hook in the
        // middle of an update.
        auto db = database::Database::open(db_path());
        ASSERT_TRUE(db) << db.error();
        model::TradeRecord trade;
        trade.id = id;
        trade.mint = "Mint" + id;
        trade.symbol = "TKN";
        trade.name = "Token";
        trade.amount_sol = 0.1;
        trade.buy_price = 0.00002;
        trade.open_date = kNow;
        trade.status = model::parse_trade_status(status).value();
        trade.mode = model::parse_trade_mode(mode).value();
        auto inserted = database::insert_trade_with_limit_check(*db, trade, 100);
        ASSERT_TRUE(inserted) << inserted.error();
    }

    // The events delivered since the last forget_events().
    std::vector<cache::test::RecordedEvent> events() {
        io_.restart();
        io_.poll();
        auto all = app_.events();
        // The recorder keeps its full list, so the forgotten ones are cut from the front: with 5
        // recorded and 3 forgotten, the last 2 are returned. The min() keeps the erase within the
        // list.
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(forgotten_, all.size())));
        return all;
    }
    void forget_events() {
        // Handlers that are already queued run first, so an event still on its way is forgotten
        // too and does not turn up in the next events().
        io_.restart();
        io_.poll();
        forgotten_ = app_.events().size();
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& e : events()) names.push_back(e.name);
        return names;
    }

    // Members are destroyed in reverse order: the directory outlives the pool whose database lies
    // in it, and io_ and clock_ outlive the router and the recorder built on them.
    testing::TempHome home_;
    asio::io_context io_;
    core::VirtualClock clock_;
    shell::CommandRouter router_{io_.get_executor()};
    std::shared_ptr<database_pool::DatabasePool> pool_;
    cache::test::RecordingApp app_{io_.get_executor(), clock_};
    std::size_t forgotten_ = 0;
    testing::JsonRpcFake helius_;
    std::shared_ptr<FakeBalanceManager> balance_;
    SettingsCommandServices services_;
    int invalidations_ = 0;
    std::function<void()> on_invalidate_;
    bool with_pool_ = true;
    bool with_handle_ = true;
    bool registered_ = false;
};

}  // namespace vexarin::manual::mode_switch_test
