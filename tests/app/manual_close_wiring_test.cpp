// The manual close as the running agent wires it: the commands registered
// before start-up has registered the pool, the handle and the realtime
// balance manager, a close through the router afterwards, and what the page
// receives from it and its announcements (the trade layer's detached ones
// included) once they have all run.
#include "app/manual_close_wiring.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "app/trade_wiring.hpp"
#include "app/vexarin_app.hpp"
#include "balances/balance_service.hpp"
#include "balances/realtime_balance.hpp"
#include "balances/snapshot_calculation.hpp"
#include "cache/cache_test_support.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "shell/router.hpp"
#include "support/registry_runtime.hpp"
#include "support/router_driver.hpp"

namespace vexarin::app {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

class ManualCloseWiringTest : public database_pool::test::SeededPoolTest {
protected:
    void SetUp() override {
        SeededPoolTest::SetUp();
        if (HasFatalFailure()) return;
        // Registered first, as the agent does: nothing it reaches exists yet.
        const runtime::Runtime rt = testing::registry_runtime(clock_, io_.get_executor());
        router_ = std::make_unique<shell::CommandRouter>(io_.get_executor());
        register_manual_close_commands(*router_, rt);

        install_trade_layer(rt);
        state::set_db_pool_global(pool_);
        state::set_app_handle(page_.handle());
        balances::BalanceServiceDeps deps;
        deps.pool = pool_;
        deps.executor = io_.get_executor();
        deps.clock = &clock_;
        deps.now_millis = [] { return kNow; };
        deps.app_handle = [] { return state::get_app_handle_clone(); };
        auto ledger = run(balances::BalanceService::create(deps));
        ASSERT_TRUE(ledger) << ledger.error();
        app_ = std::make_shared<core::Mutex<VexarinApp>>();
        if (auto g = app_->try_lock()) {
            (*g)->db_pool = pool_;
            (*g)->balance_service = *ledger;
        }
        state::set_app(app_);
        auto manager = counted_manager(computations_);
        ASSERT_TRUE(manager->set_app_handle(page_.handle()));
        state::set_realtime_balance(manager);
    }
    void TearDown() override {
        router_.reset();
        trades::set_trade_neighbours({});
        state::set_realtime_balance(nullptr);
        state::set_app_handle(nullptr);
        state::set_app(nullptr);
        app_.reset();
        state::set_db_pool_global(nullptr);
        SeededPoolTest::TearDown();
    }

    // A realtime balance manager on the pool that counts its computations.
    std::shared_ptr<balances::RealtimeBalanceManager> counted_manager(std::shared_ptr<std::atomic<int>> count) {
        balances::BalanceSources sources = balances::pool_balance_sources(pool_, nullptr, [] { return kNow; });
        sources.read_figures = [read = sources.read_figures, count] {
            ++*count;
            return read();
        };
        balances::RealtimeBalanceOptions options;
        options.clock = &clock_;
        options.watch_prices = false;
        return balances::RealtimeBalanceManager::start(io_.get_executor(), sources, options);
    }

    // Closes the trade at the page's price and runs until the command has
    // answered and the last of the close's three statistics has reached the
    // page: the close's own, and each of the trade layer's two announcements'.
    core::Json close(const std::string& id, double price) {
        const std::size_t statistics_before = page_.named("analytics-update").size();
        shell::CommandRequest request;
        request.command = "close_trade_by_id";
        request.args = {{"id", id}, {"sellPrice", price}, {"timestamp", kNow}};
        const core::Json answer = testing::reply_json(testing::run_command(*router_, io_, clock_, std::move(request)));
        if (answer != 1) return answer;
        while (page_.named("analytics-update").size() < statistics_before + 3) {
            if (core::VirtualClock::run_ready(io_) > 0) continue;
            if (auto next = clock_.next_deadline()) {
                clock_.advance_to(*next);
                continue;
            }
            io_.restart();
            if (io_.run_one() == 0) break;
        }
        core::VirtualClock::run_ready(io_);
        return answer;
    }

    std::shared_ptr<core::Mutex<VexarinApp>> app_;
    std::shared_ptr<std::atomic<int>> computations_ = std::make_shared<std::atomic<int>>(0);
    cache::test::RecordingApp page_{io_.get_executor(), clock_};
    std::unique_ptr<shell::CommandRouter> router_;
};

// One close, one recalculation: the close, its statistics and the trade
// counters all show the snapshot taken once the close was stored.
TEST_F(ManualCloseWiringTest, OneCloseRecalculatesTheBalanceOnceAndEveryAnnouncementShowsIt) {
    ASSERT_EQ(close("t-open", 0.002), 1);
    const auto stored = run(pool_->request(database_pool::GetTradeById{"t-open"}));
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->status, model::TradeStatus::closed);

    EXPECT_EQ(computations_->load(), 1);
    std::map<std::string, int> sent;
    for (const auto& name : page_.names()) ++sent[name];
    // Three trade counters each with the balance they show, and the manager's own once
    // (seven recalculations, seven of these and 26 events in all before they were shared).
    EXPECT_EQ(sent["realtime-balance-update"], 4);
    EXPECT_EQ(sent["analytics-update"], 3);
    EXPECT_EQ(sent["closed-trade"], 2) << "the trade layer's, and the close's own once the command is done";
    EXPECT_EQ(sent["balance-updated"], 1) << "the fill";
    EXPECT_EQ(page_.events().size(), 23u) << ::testing::PrintToString(page_.names());

    // t-open bought 1 SOL at 0.001 and sold at 0.002: every balance the page
    // got counts it closed, and so does every statistics' current balance.
    const auto balances = page_.named("realtime-balance-update");
    for (const auto& b : balances) {
        EXPECT_EQ(b.payload["open_trades"], 1) << "t-steps only";
        EXPECT_EQ(b.payload, balances.front().payload) << "one snapshot";
    }
    for (const auto& stats : page_.named("analytics-update")) {
        EXPECT_EQ(stats.payload["unified_stats"]["current_balance_sol"], balances.front().payload["total_sol"]);
    }
}

// The services are made once, at registration, and look each collaborator up
// when a close uses it: a manager registered between two closes is the one
// the second close recalculates with.
TEST_F(ManualCloseWiringTest, TheCommandsSeeCollaboratorsRegisteredAfterThem) {
    ASSERT_EQ(close("t-open", 0.002), 1);
    ASSERT_EQ(computations_->load(), 1);

    auto later = std::make_shared<std::atomic<int>>(0);
    state::set_realtime_balance(counted_manager(later));

    ASSERT_EQ(close("t-steps", 0.002), 1);
    EXPECT_EQ(computations_->load(), 1);
    EXPECT_EQ(later->load(), 1);
}

}  // namespace
}  // namespace vexarin::app
