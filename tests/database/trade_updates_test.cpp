// Writing a trade from a record and from the live price, raising its highest
// change, removing trades, and closing the trades of tokens that are no
// longer watched.
#include "database/trade_updates.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/wall_clock.hpp"
#include "trade_write_fixtures.hpp"

namespace vexarin::database::test::trade_writes {
namespace {

class TradeUpdatesTest : public TradeStoreTest {};

// Every column of a trade row except those named, as text, for "nothing else
// changed" checks.
std::map<std::string, SqlValue> row_without(SQLite::Database& db, const std::string& id,
                                            const std::vector<std::string>& left_out) {
    std::vector<std::string> columns;
    SQLite::Statement q(db, "SELECT name FROM pragma_table_info('trades')");
    while (q.executeStep()) columns.push_back(q.getColumn(0).getString());
    std::map<std::string, SqlValue> out;
    for (const auto& column : columns) {
        if (std::find(left_out.begin(), left_out.end(), column) == left_out.end()) out[column] = cell(db, id, column);
    }
    return out;
}

TEST_F(TradeUpdatesTest, UpdateWritesTheChangingFiguresAndNothingElse) {
    put_trade(side(), "T", {{"status", std::string("partial")},
                            {"sell_price", 0.002},
                            {"close_date", std::int64_t{kOpenDate + 10}},
                            {"close_reason", std::string("kept")},
                            {"total_fees_sol", 0.003},
                            {"original_token_amount", 1000.0}});
    const std::vector<std::string> written = {"sell_price",     "close_date",     "status",
                                              "pnl",            "change_pct",     "realized_pnl",
                                              "remaining_token_amount", "total_sold_sol", "steps_json"};
    const auto untouched = row_without(side(), "T", written);

    model::TradeRecord r = stored_trade(side(), "T");
    r.sell_price.reset();
    r.close_date.reset();
    r.status = model::TradeStatus::closed;
    r.pnl = -0.125;
    r.change_pct = -12.5;
    r.realized_pnl = 0.0625;
    r.remaining_token_amount = 250.0;
    r.total_sold_sol = 0.75;
    r.steps = {step("a", 10.0, "executed"), step("b", 20.0, "cancelled")};
    // Fields outside the nine are ignored, however they differ.
    r.mint = "OtherMint";
    r.close_reason = "changed";
    r.total_fees_sol = 9.0;
    r.original_token_amount = 1.0;
    ASSERT_TRUE(update_trade_record(db(), r).ok());

    EXPECT_TRUE(is_null(side(), "T", "sell_price"));
    EXPECT_TRUE(is_null(side(), "T", "close_date"));
    EXPECT_EQ(text_cell(side(), "T", "status"), "closed");
    EXPECT_EQ(real_cell(side(), "T", "pnl"), -0.125);
    EXPECT_EQ(real_cell(side(), "T", "change_pct"), -12.5);
    EXPECT_EQ(real_cell(side(), "T", "realized_pnl"), 0.0625);
    EXPECT_EQ(real_cell(side(), "T", "remaining_token_amount"), 250.0);
    EXPECT_EQ(real_cell(side(), "T", "total_sold_sol"), 0.75);
    EXPECT_EQ(stored_steps(side(), "T"), r.steps);
    EXPECT_EQ(row_without(side(), "T", written), untouched);

    r.sell_price = 0.004;
    r.close_date = kOpenDate + 99;
    ASSERT_TRUE(update_trade_record(db(), r).ok());
    EXPECT_EQ(real_cell(side(), "T", "sell_price"), 0.004);
    EXPECT_EQ(cell(side(), "T", "close_date"), SqlValue(std::int64_t{kOpenDate + 99}));
}

TEST_F(TradeUpdatesTest, UpdateOfAnUnknownIdChangesNothing) {
    put_trade(side(), "T");
    const auto before = snapshot(file());
    model::TradeRecord r = stored_trade(side(), "T");
    r.id = "ghost";
    r.status = model::TradeStatus::closed;
    EXPECT_TRUE(update_trade_record(db(), r).ok());
    EXPECT_EQ(snapshot(file()), before);
}

TEST_F(TradeUpdatesTest, DeleteRemovesOnceThenFindsNothing) {
    put_trade(side(), "T");
    put_trade(side(), "U");
    auto first = delete_trade_by_id(db(), "T");
    auto second = delete_trade_by_id(db(), "T");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(*first, 1u);
    EXPECT_EQ(*second, 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE id = 'T'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE id = 'U'"), 1);
}

// The live price of a held trade sets its change and P&L on the whole amount
// and keeps the highest change; a closed trade is left alone.
TEST_F(TradeUpdatesTest, CurrentPriceMovesOnlyHeldTrades) {
    put_trade(side(), "T", {{"amount_sol", 2.0}, {"max_change_pct", 30.0}});
    put_trade(side(), "C", {{"status", std::string("closed")}, {"current_price", 0.001}});
    auto open = update_trade_current_price(db(), "T", 0.0015, 50.0);
    auto closed = update_trade_current_price(db(), "C", 0.0015, 50.0);
    ASSERT_TRUE(open.ok() && closed.ok());
    EXPECT_EQ(*open, 1u);
    EXPECT_EQ(*closed, 0u);
    EXPECT_EQ(real_cell(side(), "T", "current_price"), 0.0015);
    EXPECT_EQ(real_cell(side(), "T", "change_pct"), 50.0);
    EXPECT_EQ(real_cell(side(), "T", "pnl"), 1.0);
    EXPECT_EQ(real_cell(side(), "T", "max_change_pct"), 50.0);
    EXPECT_EQ(real_cell(side(), "C", "current_price"), 0.001);

    ASSERT_TRUE(update_trade_current_price(db(), "T", 0.0012, 20.0).ok());
    EXPECT_EQ(real_cell(side(), "T", "max_change_pct"), 50.0);
}

// ---------------------------------------------------------------- auto close

class AutoCloseTest : public TradeStoreTest {
protected:
    void SetUp() override {
        TradeStoreTest::SetUp();
        put_rows();
    }

    void put_rows() {
        // A: open, up 50 %; B: partial, realised some, down 20 %; C: closed;
        // D: open, bought for nothing; E: open, second trade of M1.
        put_trade(side(), "A", {{"mint", std::string("M1")}, {"amount_sol", 0.5}, {"buy_price", 0.002},
                                {"current_price", 0.003}});
        put_trade(side(), "B", {{"mint", std::string("M2")}, {"status", std::string("partial")},
                                {"amount_sol", 1.0}, {"buy_price", 0.001}, {"current_price", 0.0008},
                                {"realized_pnl", 0.2}});
        put_trade(side(), "C", {{"mint", std::string("M1")}, {"status", std::string("closed")},
                                {"current_price", 0.005}, {"pnl", 0.7}, {"close_reason", std::string("manual")}});
        put_trade(side(), "D", {{"mint", std::string("M3")}, {"buy_price", 0.0}, {"current_price", 0.004}});
        put_trade(side(), "E", {{"mint", std::string("M1")}, {"current_price", 0.001}});
    }

    std::vector<std::string> sorted(std::vector<std::string> ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST_F(AutoCloseTest, ClosesTheTradesOfMintsNotKept) {
    struct Case {
        const char* name;
        std::vector<std::string> keep;
        std::vector<std::string> closed;
    };
    const std::vector<Case> cases = {
        {"an empty list keeps none", {}, {"A", "B", "D", "E"}},
        {"every open mint kept", {"M1", "M2", "M3"}, {}},
        {"duplicates do not matter", {"M1", "M1"}, {"B", "D"}},
        {"unknown mints keep nothing", {"M9"}, {"A", "B", "D", "E"}},
        {"one mint kept", {"M2"}, {"A", "D", "E"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        side().exec("DELETE FROM trades");
        put_rows();
        const auto t0 = core::now_millis();
        auto closed = auto_close_blocked_trades(db(), c.keep);
        const auto t1 = core::now_millis();
        ASSERT_TRUE(closed.ok()) << closed.error();
        EXPECT_EQ(sorted(*closed), c.closed);
        for (const auto& id : c.closed) {
            EXPECT_EQ(text_cell(side(), id, "status"), "closed") << id;
            EXPECT_EQ(text_cell(side(), id, "close_reason"), "auto_closed_radar_inactive") << id;
            const double at = real_cell(side(), id, "close_date");
            EXPECT_GE(at, static_cast<double>(t0));
            EXPECT_LE(at, static_cast<double>(t1));
            EXPECT_TRUE(is_null(side(), id, "sell_price")) << id;
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE status IN ('open', 'partial')"),
                  4 - static_cast<std::int64_t>(c.closed.size()));
        // The closed trade is never touched.
        EXPECT_EQ(real_cell(side(), "C", "pnl"), 0.7);
        EXPECT_EQ(text_cell(side(), "C", "close_reason"), "manual");
    }
}

TEST_F(AutoCloseTest, TheHeldTokensAreSoldAtTheCurrentPrice) {
    ASSERT_TRUE(auto_close_blocked_trades(db(), {}).ok());
    EXPECT_DOUBLE_EQ(real_cell(side(), "A", "pnl"), 0.25);   // 0.5 / 0.002 × 0.003 − 0.5
    EXPECT_DOUBLE_EQ(real_cell(side(), "B", "pnl"), -0.2);   // no step sold anything
    EXPECT_DOUBLE_EQ(real_cell(side(), "B", "realized_pnl"), -0.2);
    EXPECT_DOUBLE_EQ(real_cell(side(), "B", "net_pnl"), -0.2);
    EXPECT_EQ(real_cell(side(), "D", "pnl"), -1.0);          // bought at 0: nothing countable held
    EXPECT_DOUBLE_EQ(real_cell(side(), "E", "pnl"), 0.0);    // 1 / 0.001 × 0.001 − 1
    for (const char* id : {"A", "B", "D", "E"}) EXPECT_EQ(real_cell(side(), id, "remaining_token_amount"), 0.0);
}

TEST_F(AutoCloseTest, AnUnreadableRowFailsBeforeAnythingIsClosed) {
    put_trade(side(), "F", {{"mint", std::string("M4")}, {"current_price", nullptr}});
    const auto before = snapshot(file());
    auto closed = auto_close_blocked_trades(db(), {});
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error(), "Invalid column type Null at index: 4, name: current_price");
    EXPECT_EQ(snapshot(file()), before);
}

}  // namespace
}  // namespace vexarin::database::test::trade_writes
