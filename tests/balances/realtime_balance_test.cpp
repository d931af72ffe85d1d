// The realtime balance manager's worker: the events each trigger sends after
// its recalculation, nothing before a handle is set or after a failed
// computation, requests served one at a time in arrival order (a held
// computation keeps the later ones queued), what callers hear when the
// manager goes away, and the views that share one computation among the
// requests of one change.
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

// A view of one change: its requests wait for the change to settle, the
// settling computes once and sends the snapshot once, and every request of
// the view, those that come later too, hears that snapshot with its own
// trigger's reason and event.
TEST_F(RealtimeBalanceTest, AViewsRequestsShareTheOneComputationTakenWhenItSettles) {
    auto manager = start();
    ASSERT_TRUE(manager->set_app_handle(app_.handle()));
    auto view = manager->one_recalculation();
    auto refresh = spawn(view->update_balance(ManualUpdate{}));
    auto read = spawn(view->get_snapshot());
    auto closed = spawn(view->update_balance(TradeClosed{"t-old", 0.1}));
    run_ready();
    EXPECT_FALSE(refresh->finished() || read->finished() || closed->finished());
    EXPECT_EQ(store_->reads, 0);

    // The change completes before the view settles: one more win.
    store_->figures.closed.closed = 5;
    store_->figures.closed.wins = 4;
    store_->figures.closed.realized_pnl_sol = 2.1;
    auto settled = finish(view->settle());
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_EQ(store_->reads, 1);
    EXPECT_DOUBLE_EQ(settled->realized_pnl_sol, 2.1);
    ASSERT_TRUE(refresh->finished() && read->finished() && closed->finished());
    for (const auto* answer : {&*refresh->value, &*read->value, &*closed->value}) {
        ASSERT_TRUE(*answer) << answer->error();
        EXPECT_DOUBLE_EQ((*answer)->realized_pnl_sol, 2.1);
        EXPECT_EQ((*answer)->closed_trades, 5);
    }
    EXPECT_EQ((*refresh->value)->update_reason, "Manual update");
    EXPECT_EQ((*closed->value)->update_reason, "Trade closed: t-old (P&L: 0.1 SOL)");
    EXPECT_EQ(app_.names(), (std::vector<std::string>{"realtime-balance-update", "balance-trade-closed"}));

    auto later = finish(view->get_snapshot());
    ASSERT_TRUE(later) << later.error();
    EXPECT_DOUBLE_EQ(later->realized_pnl_sol, 2.1);
    EXPECT_EQ(store_->reads, 1) << "answered from the view's snapshot";
    EXPECT_EQ(app_.events().size(), 2u);

    // The manager itself still computes each request afresh.
    ASSERT_TRUE(finish(manager->get_snapshot()));
    EXPECT_EQ(store_->reads, 2);
}

// A request that arrives while the view's computation is under way: one of
// the view is answered by it; one on the manager, after the store changed
// again, gets a computation of its own with the newer numbers, so the last
// snapshot sent is the final one.
TEST_F(RealtimeBalanceTest, ARequestArrivingWhileTheSharedComputationRunsIsNotMissed) {
    auto manager = start();
    ASSERT_TRUE(manager->set_app_handle(app_.handle()));
    auto view = manager->one_recalculation();
    auto early = spawn(view->update_balance(ManualUpdate{}));
    run_ready();

    auto release = hold_next_computation();
    auto settling = spawn(view->settle());
    run_ready();
    EXPECT_EQ(store_->reads, 0);
    auto during = spawn(view->get_snapshot());
    std::shared_ptr<core::test::Outcome<core::Result<model::RealtimeBalanceSnapshot>>> opened;
    store_->after_read = [&] {
        // A buy lands right after the shared read, and says so.
        store_->figures.open_trades.push_back(open_trade("t-new", "MintA"));
        opened = spawn(manager->update_balance(TradeOpened{"t-new", 1.0}));
    };
    run_ready();
    EXPECT_FALSE(settling->finished() || early->finished() || during->finished());

    release.send();
    run_ready();
    ASSERT_TRUE(settling->finished() && early->finished() && during->finished());
    ASSERT_TRUE(opened && opened->finished());
    EXPECT_EQ(store_->reads, 2);
    for (const auto* answer : {&*settling->value, &*early->value, &*during->value}) {
        ASSERT_TRUE(*answer) << answer->error();
        EXPECT_EQ((*answer)->open_trades, 1);
    }
    ASSERT_TRUE(*opened->value);
    EXPECT_EQ((*opened->value)->open_trades, 2);
    const auto sent = app_.named("realtime-balance-update");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.back().payload["open_trades"], 2);
    EXPECT_DOUBLE_EQ(sent.back().payload["locked_sol"].get<double>(), 2.0);
}

// A view's announcement that comes after another request computed newer
// numbers (a buy between a close and the close's late announcements) is
// computed afresh: the page is never sent the older snapshot after the newer.
TEST_F(RealtimeBalanceTest, ALateRequestOfAViewAfterANewerComputationIsComputedAfresh) {
    auto manager = start();
    ASSERT_TRUE(manager->set_app_handle(app_.handle()));
    auto view = manager->one_recalculation();
    auto settled = finish(view->settle());
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_EQ(settled->open_trades, 1);

    store_->figures.open_trades.push_back(open_trade("t-new", "MintA"));
    auto opened = finish(manager->update_balance(TradeOpened{"t-new", 1.0}));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->open_trades, 2);
    EXPECT_EQ(store_->reads, 2);

    auto late = finish(view->update_balance(TradeClosed{"t-old", 0.1}));
    ASSERT_TRUE(late) << late.error();
    EXPECT_EQ(late->open_trades, 2);
    EXPECT_EQ(late->update_reason, "Trade closed: t-old (P&L: 0.1 SOL)");
    EXPECT_EQ(store_->reads, 3);
    const auto sent = app_.named("realtime-balance-update");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent.back().payload["open_trades"], 2);
    EXPECT_NE(late->available_sol, settled->available_sol);
    EXPECT_DOUBLE_EQ(app_.named("balance-trade-closed").back().payload["available_sol"].get<double>(),
                     late->available_sol);

    // Nothing newer since: the view answers from its fresh snapshot again.
    ASSERT_TRUE(finish(view->get_snapshot()));
    EXPECT_EQ(store_->reads, 3);
}

// A view released without waiting computes only when one of its requests
// waits or comes, and then once; one left with nothing to answer computes
// nothing.
TEST_F(RealtimeBalanceTest, AReleasedViewComputesOnlyForARequest) {
    auto manager = start();
    ASSERT_TRUE(manager->set_app_handle(app_.handle()));
    manager->one_recalculation()->release();
    run_ready();
    EXPECT_EQ(store_->reads, 0);

    auto view = manager->one_recalculation();
    auto waiting = spawn(view->update_balance(ManualUpdate{}));
    run_ready();
    EXPECT_FALSE(waiting->finished());
    view->release();
    run_ready();
    ASSERT_TRUE(waiting->finished() && *waiting->value);
    EXPECT_EQ(store_->reads, 1);

    auto quiet = manager->one_recalculation();
    quiet->release();
    run_ready();
    EXPECT_EQ(store_->reads, 1);
    ASSERT_TRUE(finish(quiet->get_snapshot()));
    ASSERT_TRUE(finish(quiet->get_snapshot()));
    EXPECT_EQ(store_->reads, 2);
    EXPECT_EQ(app_.names(), (std::vector<std::string>{"realtime-balance-update", "realtime-balance-update"}));
}

}  // namespace
}  // namespace vexarin::balances
