// The figures of a trade-closed notice as the store sums them: which trades
// count (both spellings of closed, the mode exactly), that a trade's P&L is
// its net P&L after every fee, how a missing P&L or fee counts, and which of
// equal best or worst trades is taken (the closing order, then the order of
// insertion between equal close dates).
#include "database/closed_trade_figures.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "database/database.hpp"
#include "support/temp_home.hpp"

namespace vexarin::database {
namespace {

constexpr std::int64_t kClose = 1'700'000'600'000;

struct Row {
    std::string id;
    std::string status = "closed";
    std::string mode = "simulation";
    std::optional<double> pnl;  // net: after every fee booked
    std::optional<double> fees;
    // The realised P&L before fees; the net P&L plus the fees when not given.
    std::optional<double> gross;
    bool with_net = true;  // false: a close that wrote no net P&L
    double amount = 1.0;
    std::optional<std::int64_t> close_date = kClose;
};

class ClosedTradeFiguresTest : public ::testing::Test {
protected:
    void SetUp() override {
        forget_schema_setups_for_testing();
        auto db = Database::open(home_.path() / "vexarin.db");
        ASSERT_TRUE(db) << db.error();
        db_.emplace(std::move(*db));
    }

    void put(const Row& r) {
        SQLite::Statement q(db_->connection(),
                            "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, open_date, status, "
                            "mode, pnl, realized_pnl, net_pnl, total_fees_sol, close_date) "
                            "VALUES (?1, 'MintA', 'SYM', 'Token', ?2, 0.001, 1700000000000, ?3, ?4, ?5, ?5, ?8, ?6, "
                            "?7)");
        q.bind(1, r.id);
        q.bind(2, r.amount);
        q.bind(3, r.status);
        q.bind(4, r.mode);
        const std::optional<double> gross =
            r.gross ? r.gross : r.pnl ? std::optional<double>(*r.pnl + r.fees.value_or(0.0)) : std::nullopt;
        if (gross) q.bind(5, *gross);
        if (r.pnl && r.with_net) q.bind(8, *r.pnl);
        if (r.fees) q.bind(6, *r.fees);
        if (r.close_date) q.bind(7, static_cast<std::int64_t>(*r.close_date));
        q.exec();
    }

    ClosedTradeFigures figures(model::TradeMode mode = model::TradeMode::simulation) {
        auto f = closed_trade_figures(*db_, mode);
        EXPECT_TRUE(f) << f.error();
        return f ? *f : ClosedTradeFigures{};
    }

    testing::TempHome home_;
    std::optional<Database> db_;
};

TEST_F(ClosedTradeFiguresTest, NoClosedTradeOfTheModeIsAllZero) {
    EXPECT_EQ(figures(), ClosedTradeFigures{});
    put({.id = "open", .status = "open", .pnl = 1.0, .fees = 0.1, .close_date = std::nullopt});
    put({.id = "real", .mode = "real", .pnl = 2.0, .fees = 0.2});
    EXPECT_EQ(figures(), ClosedTradeFigures{});
}

TEST_F(ClosedTradeFiguresTest, BothClosedSpellingsOfTheExactModeAreSummedAndAMissingValueIsZero) {
    put({.id = "win", .pnl = 0.5, .fees = 0.01, .amount = 2.0});
    put({.id = "loss", .pnl = -0.25, .fees = 0.02, .amount = 0.5});
    put({.id = "stemps", .status = "stemps", .pnl = 0.125, .fees = 0.04});
    // Counted, neither a win nor a sum; not taken as the worst either while
    // a loss exists.
    put({.id = "no-pnl", .pnl = std::nullopt, .fees = std::nullopt});
    // Not this mode, not closed.
    put({.id = "capital", .mode = "Simulation", .pnl = 9.0, .fees = 1.0});
    put({.id = "real", .mode = "real", .pnl = -9.0, .fees = 1.0});
    put({.id = "partial", .status = "partial", .pnl = 9.0, .fees = 1.0, .close_date = std::nullopt});

    const ClosedTradeFigures f = figures();
    EXPECT_EQ(f.total, 4);
    EXPECT_EQ(f.wins, 2);
    EXPECT_EQ(f.losses, 1);
    EXPECT_DOUBLE_EQ(f.total_pnl, 0.375);
    EXPECT_NEAR(f.total_fees_sol, 0.07, 1e-12);
    EXPECT_EQ(f.best_pnl, 0.5);
    EXPECT_EQ(f.best_amount_sol, 2.0);
    EXPECT_EQ(f.worst_pnl, -0.25);
    EXPECT_EQ(f.worst_amount_sol, 0.5);
}

// As the balance and the statistics page count them: a trade that gained
// before its fees and lost after them is a loss, one at exactly 0 after them
// neither; a close that wrote no net P&L counts its realised P&L.
TEST_F(ClosedTradeFiguresTest, ATradeCountsByItsNetPnlAfterEveryFee) {
    put({.id = "gross-win", .pnl = -0.001, .fees = 0.003, .amount = 0.5});  // +0.002 before its fees
    put({.id = "even", .pnl = 0.0, .fees = 0.004});
    put({.id = "best-gross", .pnl = 0.05, .fees = 0.3, .amount = 2.0});     // +0.35 before its fees
    put({.id = "win", .pnl = 0.25, .fees = 0.01, .amount = 4.0});
    put({.id = "no-net", .pnl = std::nullopt, .fees = 0.1, .gross = -0.125, .with_net = false});
    const ClosedTradeFigures f = figures();
    EXPECT_EQ(f.total, 5);
    EXPECT_EQ(f.wins, 2);
    EXPECT_EQ(f.losses, 2);
    EXPECT_NEAR(f.total_pnl, -0.001 + 0.05 + 0.25 - 0.125, 1e-12);
    EXPECT_EQ(f.best_pnl, 0.25);
    EXPECT_EQ(f.best_amount_sol, 4.0);
    EXPECT_EQ(f.worst_pnl, -0.125);
}

TEST_F(ClosedTradeFiguresTest, AMissingPnlIsAZeroBestOrWorst) {
    put({.id = "loss", .pnl = -0.5, .amount = 4.0});
    put({.id = "no-pnl", .pnl = std::nullopt, .amount = 3.0});
    const ClosedTradeFigures f = figures();
    EXPECT_EQ(f.total, 2);
    EXPECT_EQ(f.wins, 0);
    EXPECT_EQ(f.total_pnl, -0.5);
    EXPECT_EQ(f.best_pnl, 0.0);
    EXPECT_EQ(f.best_amount_sol, 3.0) << "the trade without P&L is the best at 0";
    EXPECT_EQ(f.worst_amount_sol, 4.0);
}

// The closed-trades list runs newest close first, the later inserted first
// between equal close dates, and a trade without a close date last. Of equal
// P&L the best is the list's last, the worst the list's first.
TEST_F(ClosedTradeFiguresTest, TiesGoByTheListsOrder) {
    struct Case {
        const char* name;
        Row first, second;  // inserted in this order, equal P&L
        double best_amount, worst_amount;
    };
    const Case cases[] = {
        {"closed at different times",
         {.id = "late", .pnl = 0.5, .amount = 1.0, .close_date = kClose + 10},
         {.id = "early", .pnl = 0.5, .amount = 2.0, .close_date = kClose},
         2.0, 1.0},
        {"closed at the same time",
         {.id = "a", .pnl = 0.5, .amount = 1.0},
         {.id = "b", .pnl = 0.5, .amount = 2.0},
         1.0, 2.0},
        {"one without a close date",
         {.id = "undated", .pnl = 0.5, .amount = 1.0, .close_date = std::nullopt},
         {.id = "dated", .pnl = 0.5, .amount = 2.0},
         1.0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SQLite::Statement(db_->connection(), "DELETE FROM trades").exec();
        put(c.first);
        put(c.second);
        const ClosedTradeFigures f = figures();
        EXPECT_EQ(f.total, 2);
        EXPECT_EQ(f.best_amount_sol, c.best_amount);
        EXPECT_EQ(f.worst_amount_sol, c.worst_amount);
    }
}

// The sums and the best and worst trade come from one view of the table: a
// trade closed by another connection between the statements is in all of
// them or in none. The other connection writes when the best-trade query
// starts, through the reader's statement trace.
TEST_F(ClosedTradeFiguresTest, ATradeClosedMeanwhileDoesNotSplitTheFigures) {
    put({.id = "first", .pnl = 0.5, .amount = 1.0});
    auto reader = Database::open(home_.path() / "vexarin.db");
    ASSERT_TRUE(reader) << reader.error();

    std::function<void()> on_best = [this, written = false]() mutable {
        if (written) return;
        written = true;
        put({.id = "meanwhile", .pnl = 9.0, .amount = 3.0});
    };
    const auto trace = [](unsigned, void* context, void* statement, void*) -> int {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql && std::string_view(sql).find("COALESCE(net_pnl, realized_pnl, 0) DESC") != std::string_view::npos) {
            (*static_cast<std::function<void()>*>(context))();
        }
        return 0;
    };
    sqlite3_trace_v2(reader->connection().getHandle(), SQLITE_TRACE_STMT, trace, &on_best);

    auto f = closed_trade_figures(*reader, model::TradeMode::simulation);
    sqlite3_trace_v2(reader->connection().getHandle(), 0, nullptr, nullptr);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->total, 1);
    EXPECT_EQ(f->best_pnl, 0.5) << "the best trade of the counted ones, not one closed after the count";
    EXPECT_EQ(f->worst_pnl, 0.5);

    // The next reading counts it everywhere.
    auto after = closed_trade_figures(*reader, model::TradeMode::simulation);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->total, 2);
    EXPECT_EQ(after->best_pnl, 9.0);
}

}  // namespace
}  // namespace vexarin::database
