// `get_live_pnl_stats` through the router: which trades count in which sum
// and with which of their P&L columns, the totals of an empty table, and the
// errors of a missing or closed pool.
#include "balances/live_pnl_command.hpp"

#include <gtest/gtest.h>

#include <string>

#include "balances/command_fixture.hpp"

namespace vexarin::balances {
namespace {

using core::Json;
using database::SqlValue;

class LivePnlTest : public test::CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        if (HasFatalFailure()) return;
        LivePnlServices s;
        s.pool = pool_lookup();
        // The offset of 7 sets this clock apart from the plain `kNow`, so the timestamp in the
        // answer has to come from the service's own clock.
        s.now_millis = [] { return test::kNow + 7; };
        register_live_pnl_command(router_, s);
    }

    Json sums(double realized, double unrealized) {
        return Json{{"timestamp", test::kNow + 7},
                    {"total_pnl", realized + unrealized},
                    {"total_realized_pnl", realized},
                    {"total_unrealized_pnl", unrealized}};
    }
};

// A closed trade counts its `net_pnl`, or `realized_pnl` when that is null, or else 0, and its
// `pnl` is ignored. A partial trade adds to both sums, an open one only its `pnl`, and any other
// status nothing.
TEST_F(LivePnlTest, EachStatusCountsInItsOwnSums) {
    EXPECT_EQ(call("get_live_pnl_stats"), sums(0.0, 0.0)) << "an empty table";
    const SqlValue null;
    const struct {
        const char* id;
        const char* status;
        SqlValue net, realized, pnl;
        double adds_realized;
        double adds_unrealized;
    } trades[] = {
        {"closed-net", "closed", 0.5, 0.7, 9.0, 0.5, 0.0},
        {"closed-realized", "closed", null, 0.25, 9.0, 0.25, 0.0},
        {"closed-neither", "closed", null, null, 9.0, 0.0, 0.0},
        {"partial", "partial", null, 0.125, 2.0, 0.125, 2.0},
        {"open", "open", 4.0, 4.0, -1.0, 0.0, -1.0},
        {"open-no-pnl", "open", null, null, null, 0.0, 0.0},
        {"other-status", "failed", 8.0, 8.0, 8.0, 0.0, 0.0},
    };
    // The sums run on from trade to trade: realized ends at 0.5 + 0.25 + 0.125 = 0.875 and
    // unrealized at 2.0 - 1.0 = 1.0. These amounts are exact in binary, so comparing for equality
    // holds.
    double realized = 0.0;
    double unrealized = 0.0;
    for (const auto& t : trades) {
        SCOPED_TRACE(t.id);
        trade(t.id, {{"status", std::string(t.status)}, {"net_pnl", t.net}, {"realized_pnl", t.realized}, {"pnl", t.pnl}});
        // The trade was added behind the pool's back, so the cached answer of the previous round
        // has to go first.
        database_pool::test::forget_cached_answers(*pool_);
        realized += t.adds_realized;
        unrealized += t.adds_unrealized;
        EXPECT_EQ(call("get_live_pnl_stats"), sums(realized, unrealized));
    }
}

TEST_F(LivePnlTest, WithoutAPoolOrWithAClosedOne) {
    with_pool_ = false;
    EXPECT_EQ(call("get_live_pnl_stats"), "error: Database not available");
    // The pool has to be found again, or closing it would only repeat the error of a missing one.
    with_pool_ = true;
    pool_->close();
    EXPECT_EQ(call("get_live_pnl_stats"), "error: Database pool disconnected");
}

}  // namespace
}  // namespace vexarin::balances
