// The balance commands on the running system's wiring: the ledger, the pool
// and the manager found through the registry, as start-up leaves them, and
// what the commands answer while the application object is busy or missing.
#include "app/balance_commands_wiring.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/balance_wiring.hpp"
#include "app/state.hpp"
#include "app/vexarin_app.hpp"
#include "app/wallet_wiring.hpp"
#include "app/registered_app.hpp"
#include "balances/balance_command.hpp"
#include "balances/balance_service.hpp"
#include "balances/realtime_balance.hpp"
#include "balances/snapshot_calculation.hpp"
#include "core/config_dir.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/pool_fixture.hpp"
#include "shell/router.hpp"
#include "support/registry_runtime.hpp"
#include "support/router_driver.hpp"
#include "swap/swap_wallet.hpp"
#include "wallet/key_commands.hpp"
#include "wallet/unlock.hpp"
#include "wallet/wallet_cache.hpp"

namespace vexarin::app {
namespace {

using core::Json;

constexpr std::int64_t kNow = 1'700'000'000'000;

// SetUp builds the chain from the bottom up: the ledger on the pool, the application object that
// carries the ledger, the realtime manager in the process-wide registry, and last the commands
// that look these up. Tests then go through call(), so they see what the router answers and not
// the services directly.
class BalanceCommandsWiringTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        // A fatal assertion inside the base SetUp returns from that function alone, so without
        // this check the rest would go on to use a pool that was never set up.
        if (HasFatalFailure()) return;
        balances::BalanceServiceDeps deps;
        deps.pool = pool_;
        deps.executor = io_.get_executor();
        deps.clock = &clock_;
        deps.now_millis = [] { return kNow; };
        auto ledger = run(balances::BalanceService::create(deps));
        ASSERT_TRUE(ledger) << ledger.error();
        // The ledger must answer for its own wallet before anything is registered, so a broken
        // ledger stops the fixture here and does not show up later as a puzzling command error.
        ASSERT_TRUE(run((*ledger)->get_balance(std::string(balances::LEDGER_WALLET_ID))));
        ledger_ = *ledger;
        app_ = test::register_app_object(pool_, *ledger);
        balances::RealtimeBalanceOptions options;
        options.clock = &clock_;
        options.watch_prices = false;
        state::set_realtime_balance(balances::RealtimeBalanceManager::start(
            io_.get_executor(), balances::pool_balance_sources(pool_, nullptr, [] { return kNow; }), options));
        register_balance_commands(router_, testing::registry_runtime(clock_, io_.get_executor()));
    }
    void TearDown() override {
        // The registry outlives the fixture, while the manager holds a plain pointer to clock_ and
        // works on this executor and pool. Both registrations and the fixture's own application
        // reference are therefore dropped before the base class takes the pool down.
        state::set_realtime_balance(nullptr);
        state::set_app(nullptr);
        app_.reset();
        PoolTest::TearDown();
    }

    // Runs one command to its end and gives its reply as JSON. A command that fails shows up here
    // as a string beginning with "error: ", which is why the tests compare failures with plain
    // text and successes by field.
    Json call(const std::string& command, Json args = Json::object()) {
        shell::CommandRequest request;
        request.command = command;
        request.args = std::move(args);
        return testing::reply_json(testing::run_command(router_, io_, clock_, std::move(request)));
    }

    // What the ledger wallet the seed writes holds. (In simulation the
    // balance commands answer the trades' figures, not this row.)
    std::string seeded_lamports() {
        auto row = run(ledger_->get_balance(std::string(balances::LEDGER_WALLET_ID)));
        EXPECT_TRUE(row) << (row ? "" : row.error());
        // On a failed read the expectation above has already reported the error; the empty string
        // then also fails the caller's comparison without touching a missing row.
        return row ? row->total_lamports : std::string();
    }

    SharedApp app_;
    std::shared_ptr<balances::BalanceService> ledger_;
    shell::CommandRouter router_{io_.get_executor()};
};

TEST_F(BalanceCommandsWiringTest, CommandsReachTheRegisteredServices) {
    // A failed lookup would answer with an error string, so finding the named field in the reply
    // also shows that the command reached its service. No mode has been stored here, and the
    // complete state reports simulation.
    EXPECT_EQ(call("get_wallet_balance")["wallet_id"], "default");
    EXPECT_EQ(call("get_realtime_balance_stats")["total_fees_lamports"], "0");
    EXPECT_EQ(call("get_realtime_balance")["update_reason"], "Manual update");
    EXPECT_EQ(call("get_live_pnl_stats")["total_pnl"], 0.0);
    EXPECT_EQ(call("get_balance_for_mode", {{"mode", "simulation"}}).is_number(), true);
    EXPECT_EQ(call("get_complete_state")["mode"], "simulation");
    EXPECT_EQ(call("diagnostic_balance_status")["balance_service_available"], true);
}

// A seed the ledger cannot hold is refused as an error and changes nothing;
// the answer of one that is taken names what the wallet now holds.
TEST_F(BalanceCommandsWiringTest, ARefusedSimulationSeedSaysSoAndChangesNothing) {
    // One SOL is 1,000,000,000 lamports, so a seed of 3 must be stored as 3000000000. That row is
    // the baseline which the refused seeds below must leave as it is.
    EXPECT_EQ(call("init_realtime_simulation_balance", {{"initialSol", 3}}), "Simulation balance initialized with 3.0000 SOL");
    EXPECT_EQ(seeded_lamports(), "3000000000");
    // The three values probe the edges: a plain negative, minus one lamport, which must not round
    // to an accepted zero, and 2e10 SOL, which is 2e19 lamports and above the unsigned 64-bit
    // maximum of about 1.8e19.
    for (const double sol : {-5.0, -0.000000001, 2e10}) {
        SCOPED_TRACE(sol);
        const Json answer = call("init_realtime_simulation_balance", {{"initialSol", sol}});
        ASSERT_TRUE(answer.is_string());
        // Searching backwards from position 0 can match at the start only, so this is a prefix
        // test; the rest of the text varies with the number.
        EXPECT_EQ(answer.get<std::string>().rfind("error: Invalid simulation balance: ", 0), 0u) << answer;
        EXPECT_EQ(seeded_lamports(), "3000000000");
    }
    EXPECT_EQ(call("init_realtime_simulation_balance", {{"initialSol", -5}}),
              "error: Invalid simulation balance: -5 SOL (it must be a number of SOL from 0 to 18446744073.709551615)");
    // Zero is the inclusive lower end of the range, so it is taken and replaces the 3 SOL left by
    // the earlier seed.
    EXPECT_EQ(call("init_realtime_simulation_balance", {{"initialSol", 0}}), "Simulation balance initialized with 0.0000 SOL");
    EXPECT_EQ(seeded_lamports(), "0");
}

TEST_F(BalanceCommandsWiringTest, ABusyApplicationObjectIsWaitedForBoundedlyOrNotAtAll) {
    // The guard lives until the test ends, so the application object's lock is taken during each
    // call below.
    auto held = app_->try_lock();
    ASSERT_TRUE(held);
    const auto start = clock_.now();
    EXPECT_EQ(call("get_wallet_balance"), "error: Balance service not available");
    // The clock is virtual, so this is the exact time the lookup asked for: three lock waits of
    // 200 ms and two pauses of 50 ms make 600 + 100 = 700.
    EXPECT_EQ(clock_.now() - start, std::chrono::milliseconds(700)) << "three bounded tries and two pauses";
    // Time is measured afresh from here, because the patient lookup above has already moved the
    // clock.
    const auto second = clock_.now();
    EXPECT_EQ(call("get_realtime_balance_stats"), "error: Balance service not available");
    EXPECT_EQ(call("init_realtime_simulation_balance", {{"initialSol", 1}}), "error: Balance service not available");
    EXPECT_EQ(clock_.now(), second) << "no wait at all";
    EXPECT_EQ(call("get_live_pnl_stats"), "error: Database not available");
    EXPECT_EQ(call("get_initial_balance"), "error: App not initialized");
}

// The lock state as the page meets it in real mode: the unlock status, the
// trading readiness, the balance and the complete state are one answer, after
// a restart (the stored key's public key restored, no password given yet),
// after an unlock and after a lock. A page told "unlocked" by one and "not
// unlocked" by another shows neither the balance nor the password prompt.
class LockStateWiringTest : public BalanceCommandsWiringTest {
protected:
    // The unlocked key and the configuration directory cache are process-wide, so both are cleared
    // before the base fixture starts, and again in TearDown, to keep one test's wallet out of the
    // next.
    void SetUp() override {
        core::reset_config_dir_cache_for_tests();
        wallet::lock_wallet();
        BalanceCommandsWiringTest::SetUp();
        if (HasFatalFailure()) return;
        const runtime::Runtime rt = testing::registry_runtime(clock_, io_.get_executor());
        auto wallet_services = std::make_shared<wallet::WalletServices>(production_wallet_services(rt));
        // Saving and unlocking share this one services object, so the limits set here hold for
        // both commands.
        wallet_services->storage.limits = wallet::KdfLimits::minimum();
        wallet::register_key_commands(router_, wallet_services);
        wallet::register_lock_commands(router_, wallet_services);
        balances::register_balance_command(router_, production_balance_command_services(rt));
        // The mode is read from stored configuration. Without this row the commands would answer
        // for simulation, as in the base fixture's tests, and the lock state would not decide the
        // balance.
        model::GlobalTradingConfig config;
        config.trading_mode = "real";
        ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{config})));
    }
    void TearDown() override {
        wallet::lock_wallet();
        BalanceCommandsWiringTest::TearDown();
        core::reset_config_dir_cache_for_tests();
    }

    // Every command's view of the wallet, checked against one expectation.
    void expect_every_command_sees(const std::optional<std::string>& unlocked_key) {
        // An empty expectation means locked; a value means unlocked with exactly that public key.
        // While locked the status must report a null key even if the address is already cached, as
        // it is after a restart.
        const bool unlocked = unlocked_key.has_value();
        const Json status = call("check_wallet_unlock_status");
        EXPECT_EQ(status, (Json{{"is_unlocked", unlocked},
                                {"needs_unlock", !unlocked},
                                {"public_key", unlocked ? Json(*unlocked_key) : Json(nullptr)}}));
        EXPECT_EQ(call("check_real_trading_setup")["valid"], unlocked);
        const Json balance = call("get_balance");
        const Json state = call("get_complete_state");
        if (unlocked) {
            // If the reply is an error string, its text is compared instead, so the failure
            // message shows what the command said.
            EXPECT_EQ(balance.is_object() ? balance.value("mode", "") : balance.dump(), "real");
            ASSERT_TRUE(state.is_object()) << state.dump();
            EXPECT_EQ(state["mode"], "real");
            EXPECT_EQ(state["walletUnlocked"], true);
            EXPECT_EQ(state["needsUnlock"], false);
        } else {
            EXPECT_EQ(balance, "error: Wallet not unlocked - please unlock wallet to view real balance");
            EXPECT_EQ(state, "error: Wallet not unlocked - please unlock wallet to view real balance");
        }
    }
};

TEST_F(LockStateWiringTest, EveryCommandReadsTheSameLockStateAfterARestartAnUnlockAndALock) {
    const std::string password = "lock-state-password";
    const swap::test::SwapWallet key = swap::test::make_swap_wallet(41);
    // The save comes first because the restart step restores the public key from what it stored,
    // and the unlock step needs the same password.
    ASSERT_EQ(call("save_encrypted_private_key", {{"privateKey", key.keypair_base58}, {"password", password}}),
              "Private key encrypted and saved successfully");

    {
        SCOPED_TRACE("after a restart");
        wallet::lock_wallet();             // the process ended: nothing in memory
        restore_saved_public_key();        // start-up
        // A known address must not count as unlocked: the cached key is present here, yet the
        // check that follows expects the locked answers.
        ASSERT_EQ(wallet::get_cached_public_key(), key.public_key) << "the address is known for chain reads";
        expect_every_command_sees(std::nullopt);
    }
    {
        SCOPED_TRACE("after the unlock");
        const Json unlocked = call("unlock_wallet_for_trading", {{"password", password}});
        ASSERT_TRUE(unlocked.is_object()) << unlocked.dump();
        expect_every_command_sees(key.public_key);
    }
    {
        SCOPED_TRACE("after the lock");
        // The reply is not looked at; the check after it shows whether the lock took effect.
        call("lock_wallet");
        expect_every_command_sees(std::nullopt);
    }
}

}  // namespace
}  // namespace vexarin::app
