// The closed_money aggregate over small sets of values: what each NULL
// leaves out, wins, losses and even values, the extremes, and no row at all.
#include "database/closed_money_aggregate.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vexarin::database {
namespace {

// One input row; an empty optional is stored as NULL.
struct Row {
    std::optional<double> pnl;
    std::optional<std::int64_t> duration_ms;
    std::optional<double> fees;
    std::optional<double> amount;
};

// Each call builds its own in-memory database, so no rows carry over, and registers the aggregate
// on that connection before the query names it.
std::optional<ClosedMoney> aggregate(const std::vector<Row>& rows) {
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    EXPECT_TRUE(register_closed_money_aggregate(db));
    db.exec("CREATE TABLE t (pnl REAL, duration INTEGER, fees REAL, amount REAL)");
    SQLite::Statement insert(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4)");
    for (const auto& r : rows) {
        // The one-argument bind sets NULL. It is needed because reset() keeps the old bindings:
        // without it, an empty field would repeat the value of the row before.
        if (r.pnl) insert.bind(1, *r.pnl); else insert.bind(1);
        if (r.duration_ms) insert.bind(2, *r.duration_ms); else insert.bind(2);
        if (r.fees) insert.bind(3, *r.fees); else insert.bind(3);
        if (r.amount) insert.bind(4, *r.amount); else insert.bind(4);
        insert.exec();
        insert.reset();
    }
    // Without GROUP BY an aggregate query gives one row even over an empty table, so the step
    // succeeds for no input as well, and the result is then NULL.
    SQLite::Statement q(db, "SELECT closed_money(pnl, duration, fees, amount) FROM t");
    EXPECT_TRUE(q.executeStep());
    return closed_money_of(q.getColumn(0));
}

TEST(ClosedMoneyAggregate, SumsCountsAndExtremes) {
    const auto m = aggregate({{0.5, 60'000, 0.01, 1.0},
                              {-0.25, 120'000, 0.02, 2.0},
                              {0.0, std::nullopt, std::nullopt, 0.5},
                              {std::nullopt, 30'000, 0.03, std::nullopt}});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->trades, 4);
    EXPECT_EQ(m->priced, 3);  // the NULL P&L counts the trade only
    EXPECT_EQ(m->wins, 1);
    EXPECT_EQ(m->losses, 1);  // 0 is neither
    // 0.5 - 0.25 + 0 = 0.25; gross_loss holds the size of the loss, without its sign.
    EXPECT_DOUBLE_EQ(m->pnl, 0.25);
    EXPECT_DOUBLE_EQ(m->gross_profit, 0.5);
    EXPECT_DOUBLE_EQ(m->gross_loss, 0.25);
    EXPECT_EQ(m->best, 0.5);
    EXPECT_EQ(m->worst, -0.25);
    // Durations, fees and amounts are summed apart from the P&L: the fourth row has no P&L, yet
    // its 30'000 ms and 0.03 of fees are in the sums, 60'000 + 120'000 + 30'000 = 210'000 and 0.01
    // + 0.02 + 0.03 = 0.06.
    EXPECT_EQ(m->dated, 3);
    EXPECT_DOUBLE_EQ(m->duration_ms, 210'000.0);
    EXPECT_DOUBLE_EQ(m->fees_sol, 0.06);
    EXPECT_DOUBLE_EQ(m->volume_sol, 3.5);
}

TEST(ClosedMoneyAggregate, ExtremesOfOnlyLossesAndOfNoPnl) {
    const auto losses = aggregate({{-0.5, {}, {}, {}}, {-0.75, {}, {}, {}}});
    ASSERT_TRUE(losses);
    EXPECT_EQ(losses->best, -0.5);  // not a 0 the block started with
    EXPECT_EQ(losses->worst, -0.75);
    const auto unpriced = aggregate({{std::nullopt, {}, {}, {}}});
    ASSERT_TRUE(unpriced);
    EXPECT_EQ(unpriced->trades, 1);
    EXPECT_EQ(unpriced->priced, 0);
}

TEST(ClosedMoneyAggregate, NoRowIsNull) { EXPECT_FALSE(aggregate({})); }

}  // namespace
}  // namespace vexarin::database
