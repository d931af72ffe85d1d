// The realtime balance manager's worker: the events each trigger sends after
// its recalculation, nothing before a handle is set or after a failed
// computation, requests served one at a time in arrival order (a held
// computation keeps the later ones queued), and what callers hear when the
// manager goes away.
#include "balances/realtime_balance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "balances/manager_test_support.hpp"
#include "core/json.hpp"

namespace vexarin::balances {
namespace {

using core::Json;

class RealtimeBalanceTest : public test::ManagerTest {
protected:
    void SetUp() override {
        store_->figures.trading_mode = "simulation";
        store_->figures.initial_balance = 10.0;
        store_->figures.closed.closed = 4;
        store_->figures.closed.wins = 3;
        store_->figures.closed.realized_pnl_sol = 2.0;
        model::TradeRecord open = open_trade("t-open", "MintA");
        store_->figures.open_trades = {open};
        (*prices_)["MintA"] = 0.0015;  // 1,000 tokens bought for 1 SOL: +0.5
    }
};

struct TriggerCase {
    const char* name;
    BalanceUpdateTrigger trigger;
    std::vector<std::string> events;
    Json follow_up;  // the payload of the second event
};

TEST_F(RealtimeBalanceTest, EachTriggerSendsTheSnapshotThenItsOwnEvent) {
    // available 12.5 − 1 locked, total P&L 2 realised + 0.5 unrealised.
    const std::vector<TriggerCase> cases = {
        {"opened", TradeOpened{"t-new", 0.25}, {"realtime-balance-update", "balance-trade-opened"},
         Json{{"available_sol", 11.5}, {"locked_sol", 1.0}, {"trade_id", "t-new"}}},
        {"closed: the trade's own P&L beside the mode's total", TradeClosed{"t-old", 0.1},
         {"realtime-balance-update", "balance-trade-closed"},
         Json{{"available_sol", 11.5}, {"realized_pnl_sol", 0.1}, {"total_pnl_sol", 2.5}, {"trade_id", "t-old"}}},
        {"price", PriceChange{"MintA", 0.0015}, {"realtime-balance-update", "balance-pnl-update"},
         Json{{"total_pnl_sol", 2.5}, {"unrealized_pnl_sol", 0.5}}},
        {"sync", BalanceSync{3.0}, {"realtime-balance-update"}, nullptr},
        {"manual", ManualUpdate{}, {"realtime-balance-update"}, nullptr},
    };
    auto manager = start();
    ASSERT_TRUE(manager->set_app_handle(app_.handle()));
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto snapshot = finish(manager->update_balance(c.trigger));
        ASSERT_TRUE(snapshot) << snapshot.error();
        EXPECT_EQ(snapshot->update_reason, update_reason(c.trigger));
        const auto events = app_.events();
        ASSERT_EQ(events.size(), seen + c.events.size());
        std::vector<std::string> names;
        for (std::size_t i = seen; i < events.size(); ++i) names.push_back(events[i].name);
        EXPECT_EQ(names, c.events);
        EXPECT_EQ(events[seen].payload, Json(*snapshot)) << "the whole snapshot as recalculated";
        EXPECT_EQ(events[seen].payload["realized_pnl_sol"], 2.0);
        if (!c.follow_up.is_null()) {
            EXPECT_EQ(events[seen + 1].payload, c.follow_up);
        }
        seen = events.size();
    }
}

TEST_F(RealtimeBalanceTest, NothingIsSentBeforeAHandleForASnapshotRequestOrAfterAFailedComputation) {
    auto manager = start();
    auto before = finish(manager->update_balance(TradeOpened{"t", 1.0}));
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(before->update_reason, "Trade opened: t (1 SOL)");
    ASSERT_TRUE(manager->set_app_handle(app_.handle()));
    auto snapshot = finish(manager->get_snapshot());
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->update_reason, "Manual update");
    store_->failure = "Failed to get initial balance: disk gone";
    auto failed = finish(manager->update_balance(PriceChange{"MintA", 1.0}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to get initial balance: disk gone");
    EXPECT_TRUE(app_.events().empty());
}

TEST_F(RealtimeBalanceTest, RequestsAreServedWholeInArrivalOrder) {
    auto manager = start();
    ASSERT_TRUE(manager->set_app_handle(app_.handle()));
    auto release = hold_next_computation();
    auto first = spawn(manager->update_balance(TradeOpened{"first", 1.0}));
    run_ready();
    auto snapshot = spawn(manager->get_snapshot());
    auto second = spawn(manager->update_balance(TradeClosed{"second", 0.5}));
    run_ready();
    EXPECT_FALSE(first->finished() || snapshot->finished() || second->finished());
    EXPECT_EQ(store_->reads, 0);
    EXPECT_TRUE(app_.events().empty());

    release.send();
    run_ready();
    ASSERT_TRUE(first->finished() && snapshot->finished() && second->finished());
    EXPECT_EQ(store_->reads, 3);
    EXPECT_EQ(app_.names(), (std::vector<std::string>{"realtime-balance-update", "balance-trade-opened",
                                                      "realtime-balance-update", "balance-trade-closed"}));
    EXPECT_EQ(app_.events()[1].payload["trade_id"], "first");
    EXPECT_EQ(app_.events()[3].payload["trade_id"], "second");
}

TEST_F(RealtimeBalanceTest, DroppingTheManagerCancelsWhatIsStillQueuedButFinishesTheRequestUnderWay) {
    auto manager = start();
    auto release = hold_next_computation();
    auto under_way = spawn(manager->update_balance(ManualUpdate{}));
    run_ready();
    auto queued = spawn(manager->get_snapshot());
    run_ready();
    manager.reset();
    run_ready();
    ASSERT_TRUE(queued->finished());
    ASSERT_FALSE(*queued->value);
    EXPECT_EQ(queued->value->error(), "Operation cancelled");
    release.send();
    run_ready();
    ASSERT_TRUE(under_way->finished());
    EXPECT_TRUE(*under_way->value);
}

}  // namespace
}  // namespace vexarin::balances
