// The realtime balance manager in the running system: the start-up's refresh
// of the real initial balance from the chain (a loopback JSON-RPC provider)
// with its "balance-initialized", the start that registers the manager, and
// the seams of the settings commands and of the post-trade refresh that reach
// the registered manager.
#include "app/balance_startup.hpp"
#include "app/balance_wiring.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings_wiring.hpp"
#include "app/state.hpp"
#include "app/swap_wiring.hpp"
#include "app/system_runtime.hpp"
#include "balances/realtime_balance.hpp"
#include "cache/cache_test_support.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/pool_fixture.hpp"
#include "feed/own_tx_seam.hpp"
#include "model/trading_config.hpp"
#include "support/json_rpc_fake.hpp"
#include "support/wallet_keys_fake.hpp"
#include "swap/balance_refresh.hpp"
#include "wallet/rpc_balance.hpp"

namespace vexarin::app {
namespace {

using core::Json;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr const char* kWallet = "11111111111111111111111111111111";

// The refresh reads the chain through a loopback provider, stores the result through the pool and
// announces it through app_, which records the events by name and payload. Tests set the mode and
// the stored balance, run the refresh, then compare the stored value with the recorded events.
class BalanceWiringTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        // The registry is process-wide; a manager left there would break the checks that expect
        // none before the start.
        state::set_realtime_balance(nullptr);
        // 7,000,000,000 lamports is 7 SOL, the figure expected in the events and in the stored
        // balance. It differs from the 5 and 10 the tests store, so the source of a number is
        // plain.
        helius_.answer("getBalance", testing::RpcAnswer::result(testing::balance_result(7'000'000'000)));
        helius_.answer("getTokenAccountsByOwner",
                       testing::RpcAnswer::result(testing::token_accounts_result({}, wallet::PRODUCT_TOKEN_MINT)));
        wallet::RpcBalanceServices rpc;
        rpc.load_settings = [url = helius_.url("/?api-key=secret")]() -> core::Result<wallet::SettingsValues> {
            return wallet::SettingsValues{{"HELIUS_RPC_URL", url}};
        };
        rpc.unix_millis = [] { return kNow; };
        services_.read_balance = wallet::json_balance_reader(rpc);
        services_.keys = keys_;
        services_.now_millis = [] { return kNow; };
    }
    void TearDown() override {
        // What the start installed process-wide holds this fixture's clock and
        // executor: none of it may outlive the test (nor run at the process's exit).
        swap::set_balance_refresh_target(nullptr);
        feed::set_own_tx_detector(nullptr);
        feed::set_wallet_public_key_source(nullptr);
        state::set_realtime_balance(nullptr);
        // The fixture's own reference goes after the registry's, and before the base class takes
        // down the pool that the manager's sources read.
        manager_.reset();
        PoolTest::TearDown();
    }

    void store_mode(const std::string& mode, double stored_balance) {
        model::GlobalTradingConfig config;
        config.trading_mode = mode;
        ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{config})));
        // Comes after the mode is saved, because the balance is filed under the stored mode: it
        // lands in initial_balance_real when that mode is "real", and the last case of the mode
        // test relies on this.
        ASSERT_TRUE(run(database_pool::store_initial_balance(*pool_, stored_balance)));
    }

    // The manager is handed over directly and not registered, so the refresh uses the one it is
    // given. A second call replaces the one held in manager_.
    std::shared_ptr<balances::RealtimeBalanceManager> start_manager() {
        balances::RealtimeBalanceOptions options;
        options.watch_prices = false;
        manager_ = balances::RealtimeBalanceManager::start(
            io_.get_executor(), balances::pool_balance_sources(pool_, nullptr, [] { return kNow; }), options);
        EXPECT_TRUE(manager_->set_app_handle(app_.handle()));
        return manager_;
    }

    void auto_initialize(std::shared_ptr<balances::RealtimeBalanceManager> manager) {
        run(auto_initialize_real_balance_if_needed(pool_, app_.handle(), std::move(manager), services_));
        // The run before may have left the context stopped, and events are delivered by handlers
        // that are still queued; without these two lines the recorder could look empty.
        io_.restart();
        io_.poll();  // the events' delivery
    }

    // A key that was never stored gives an empty optional quietly; a failed read gives the same
    // but also fails the test.
    std::optional<std::string> stored(const std::string& key) {
        auto value = run(database_pool::get_config(*pool_, key));
        EXPECT_TRUE(value) << value.error();
        return value ? *value : std::nullopt;
    }

    testing::JsonRpcFake helius_;
    RealBalanceInitServices services_;
    std::shared_ptr<vexarin::testing::WalletKeysFake> keys_ =
        std::make_shared<vexarin::testing::WalletKeysFake>(kWallet);
    cache::test::RecordingApp app_{io_.get_executor(), clock_};
    std::shared_ptr<balances::RealtimeBalanceManager> manager_;
};

TEST_F(BalanceWiringTest, RealModeStoresTheChainBalanceWhateverWasStoredAndAnnouncesTheFreshSnapshot) {
    store_mode("real", 5.0);
    auto_initialize(start_manager());
    EXPECT_EQ(helius_.calls("getBalance").size(), 1u);
    // The stored 5 has been overwritten by the chain's 7, though it was not zero.
    EXPECT_EQ(stored("initial_balance_real"), "7");
    const auto initialized = app_.named("balance-initialized");
    ASSERT_EQ(initialized.size(), 1u);
    EXPECT_EQ(initialized[0].payload, (Json{{"available_sol", 7.0}, {"balance_sol", 7.0}, {"locked_sol", 0.0},
                                            {"mode", "real"}, {"source", "rpc_auto_init_startup"},
                                            {"timestamp", kNow}}));
    EXPECT_EQ(app_.names(), (std::vector<std::string>{"realtime-balance-update", "balance-initialized"}))
        << "the recalculation with the new balance goes out first";
}

TEST_F(BalanceWiringTest, WithoutAManagerTheChainBalanceItselfIsAnnounced) {
    store_mode("real", 0.0);
    auto_initialize(nullptr);
    const auto initialized = app_.named("balance-initialized");
    ASSERT_EQ(initialized.size(), 1u);
    // Without a manager there is no snapshot to take figures from, so the available and locked
    // amounts are absent and the source name says so.
    EXPECT_EQ(initialized[0].payload, (Json{{"balance_sol", 7.0}, {"mode", "real"},
                                            {"source", "rpc_auto_init_startup_no_manager"}, {"timestamp", kNow}}));
}

TEST_F(BalanceWiringTest, OtherModesAndALockedWalletReadNothingFromTheChain) {
    struct Case {
        const char* name;
        const char* mode;
        bool key;
    };
    // The order matters, since the cases share one fixture. The last one empties the held key and
    // stores 5 under the real mode, and neither is undone; run earlier, it would spoil the "0.0"
    // expected of the other two.
    for (const Case& c : {Case{"simulation", "simulation", true}, Case{"upper-case REAL is another mode", "REAL", true},
                          Case{"real with the wallet locked", "real", false}}) {
        SCOPED_TRACE(c.name);
        store_mode(c.mode, 5.0);
        if (!c.key) keys_->hold(std::nullopt);
        auto_initialize(start_manager());
        // The provider's call list is not cleared between cases, so zero here also covers the
        // cases before.
        EXPECT_EQ(helius_.calls("getBalance").size(), 0u);
        EXPECT_TRUE(app_.events().empty());
        // The 5 was put there by store_mode and not by the refresh. Making a std::string compares
        // the text; two plain character pointers would compare addresses.
        EXPECT_EQ(stored("initial_balance_real"), c.mode == std::string("real") ? "5" : "0.0");
    }
}

TEST_F(BalanceWiringTest, TheStartRegistersTheManagerAndTheSeamsReachIt) {
    store_mode("simulation", 10.0);
    auto rt = system_runtime(io_.get_executor());
    rt.clock = &clock_;
    rt.now_millis = [] { return kNow; };
    rt.app_handle = [this] { return app_.handle(); };
    const auto settings = production_settings_command_services(rt);
    // The accessor looks in the registry at each call: this same services object gives null now
    // and the manager further down, once the start has registered it.
    EXPECT_EQ(settings.realtime_balance(), nullptr);
    install_swap(rt);
    // The refresh target is installed before a manager exists and must then answer with a failure,
    // not crash.
    EXPECT_FALSE(run(swap::balance_refresh_target()->recalculate_snapshot())) << "no manager yet";

    VexarinApp app;
    app.db_pool = pool_;
    run(start_realtime_balance(app, app_.handle(), rt, services_));
    EXPECT_EQ(state::get_realtime_balance_clone(), nullptr) << "no manager without a balance ledger";
    auto ledger = run(balances::BalanceService::create(balance_service_deps(pool_, rt)));
    ASSERT_TRUE(ledger) << ledger.error();
    app.balance_service = *ledger;
    // The same call as before, now with a ledger in the application object, which is the one thing
    // that changed.
    run(start_realtime_balance(app, app_.handle(), rt, services_));
    ASSERT_NE(state::get_realtime_balance_clone(), nullptr);
    io_.restart();
    io_.poll();
    EXPECT_EQ(app_.names(), std::vector<std::string>{"realtime-balance-update"}) << "the start's recalculation";

    auto access = settings.realtime_balance();
    ASSERT_NE(access, nullptr);
    auto recalculated = run(access->update_balance_manually());
    ASSERT_TRUE(recalculated) << recalculated.error();
    EXPECT_EQ(recalculated->update_reason, "Manual update");
    // The 10 SOL stored with the simulation mode at the top, with no trades to change it.
    EXPECT_EQ(recalculated->total_sol, 10.0);
    EXPECT_TRUE(run(swap::balance_refresh_target()->recalculate_snapshot()));
    auto available = run(balances::get_available_balance(production_trade_hook_services(rt)));
    ASSERT_TRUE(available) << available.error();
    EXPECT_EQ(*available, 10.0);
    io_.restart();
    io_.poll();
    // One update each from the start, the manual recalculation and the swap's refresh; reading the
    // available balance adds none.
    EXPECT_EQ(app_.named("realtime-balance-update").size(), 3u);
    swap::set_balance_refresh_target(nullptr);
}

}  // namespace
}  // namespace vexarin::app
