/*
 * Checks how a stored trade row turns into a trade record, or into an error text when a cell that
 * must be readable is not. The mapping tests start from full_values, one filled row, and row_with
 * swaps chosen cells before trade_record_from_cells reads the result. row_of pairs values with
 * column names by position alone, so full_values has to follow the order of TRADE_COLUMNS. The
 * StatementRows fixture stores the same values in an in-memory SQLite table, which lets the
 * statement reader be compared with the cell reader.
 */
#include "database/trade_row.hpp"

#include "database/trade_list.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexarin::database {
namespace {

using Null = std::monostate;
using I = std::int64_t;

// Agrees with the token amounts in full_values: the executed step sells 25 percent of 1000, which
// leaves 750. The pending step has no step_pnl, so a full row also covers a step without that key.
const std::string kStepsText =
    R"([{"id":"tp1","profit_pct_target":15.0,"sell_percentage":25.0,"status":"executed","step_pnl":0.01},)"
    R"({"id":"tp2","profit_pct_target":35.0,"sell_percentage":25.0,"status":"pending"}])";

// A stored partial trade with every column filled, in selection order.
std::vector<CellValue> full_values() {
    // The position of each value decides its column. A value added or moved here without the same
    // change in TRADE_COLUMNS shifts the cells after it under wrong names.
    return {
        std::string("trade-1"), std::string("Mint111"), std::string("PEPE"), std::string("Pepe"),
        0.1,                    // amount_sol
        0.002,                  // buy_price
        0.0031,                 // sell_price
        I{1'700'000'000'000},   // open_date
        I{1'700'000'600'000},   // close_date
        std::string("partial"), std::string("real"), std::string("sig"),
        61.5,                   // max_change_pct
        I{1}, I{0},             // auto, auto_sell_forbidden
        std::string("rsi"), std::string("https://img"),
        0.003, 50.0, 0.05,      // current_price, change_pct, pnl
        std::string(R"({"at":"buy"})"), std::string(R"({"debug":{}})"),
        std::string("partial_steps"),
        1000.0, 750.0, 0.02,    // token amounts, total_sold_sol
        kStepsText,
        0.01,                   // realized_pnl
        49.0, 0.049, 61.0,      // final_change_pct, final_pnl, final_max_change_pct
        std::string("https://img2"),
        40.0, 37.5,             // comprehensive scores at buy, at sell
        std::string("neutral"), std::string("bullish"),
        std::string("Take Profit"),
        std::string(R"({"b":1})"), std::string(R"({"s":1})"),
        0.00201, 0.00309, 0.0002, 0.048,
        std::string("{buy raw}"), std::string("{sell raw}"),
    };
}

// Fewer values than columns give a row of the leading columns only, which the shorter selections
// rely on. More values than columns make at() throw.
CellRow row_of(std::vector<CellValue> values) {
    std::vector<CellRow::Cell> cells;
    for (std::size_t i = 0; i < values.size(); ++i) {
        cells.push_back({std::string(TRADE_COLUMNS.at(i)), std::move(values[i])});
    }
    return CellRow(std::move(cells));
}

// A failed lookup can't use ASSERT, because that needs a void function. ADD_FAILURE marks the test
// as failed and the code goes on with index 0, so after a misspelt column name the id cell is the
// one replaced.
int position_of(std::string_view column) {
    for (std::size_t i = 0; i < TRADE_COLUMNS.size(); ++i) {
        if (TRADE_COLUMNS[i] == column) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no column " << column;
    return 0;
}

// The full row with some cells replaced.
CellRow row_with(std::vector<std::pair<std::string_view, CellValue>> changes) {
    auto values = full_values();
    // Changes apply in list order, so the last one wins if a column is named twice.
    for (auto& [column, value] : changes) values.at(position_of(column)) = std::move(value);
    return row_of(std::move(values));
}

TEST(TradeColumns, ListFollowsTheSelectionOrder) {
    // A new column has to be added to the column table, to full_values and to this count together.
    EXPECT_EQ(TRADE_COLUMNS.size(), 45u);
    const std::string all = trade_column_list();
    EXPECT_TRUE(all.starts_with("id, mint, symbol, name, amount_sol, buy_price, sell_price, open_date")) << all;
    EXPECT_TRUE(all.ends_with("net_pnl, buy_response_raw, sell_response_raw")) << all;
    // The first argument is put before each name with a dot, and the second limits how many
    // leading columns are listed.
    EXPECT_EQ(trade_column_list("t", 3), "t.id, t.mint, t.symbol");
    // The cache selection stops before the two raw response columns, so it holds 43 of the 45. An
    // empty prefix leaves the names bare, without a dot.
    EXPECT_TRUE(trade_column_list({}, TRADE_CACHE_COLUMN_COUNT).ends_with("total_fees_sol, net_pnl"));
}

TEST(TradeRowMapping, FullRowMapsEveryField) {
    const auto t = trade_record_from_cells(row_of(full_values()));
    // ASSERT rather than EXPECT, since the lines below dereference the result, which holds a
    // record only on success.
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(t->id, "trade-1");
    EXPECT_EQ(t->amount_sol, 0.1);
    EXPECT_EQ(t->sell_price, 0.0031);
    EXPECT_EQ(t->open_date, 1'700'000'000'000);
    EXPECT_EQ(t->close_date, 1'700'000'600'000);
    EXPECT_EQ(t->status, model::TradeStatus::partial);
    EXPECT_EQ(t->signature, "sig");
    EXPECT_TRUE(t->is_auto);
    EXPECT_FALSE(t->auto_sell_forbidden);
    EXPECT_EQ(t->current_price, 0.003);
    // Snapshots come back as the stored text, character for character, not as parsed JSON.
    EXPECT_EQ(t->buy_snapshot, R"({"at":"buy"})");
    EXPECT_EQ(t->sell_snapshot, R"({"debug":{}})");
    EXPECT_EQ(t->take_profit_mode, "partial_steps");
    EXPECT_EQ(t->remaining_token_amount, 750.0);
    ASSERT_EQ(t->steps.size(), 2u);
    EXPECT_EQ(t->steps[0].status, model::StepStatus::executed);
    EXPECT_EQ(t->steps[0].step_pnl, 0.01);
    EXPECT_EQ(t->steps[1].id, "tp2");
    EXPECT_EQ(t->final_max_change_pct, 61.0);
    // The row holds two image addresses that differ only in their ending, so a mix-up of image and
    // token_image_url shows here.
    EXPECT_EQ(t->token_image_url, "https://img2");
    EXPECT_EQ(t->comprehensive_score_at_buy, 40.0);
    // The plain score takes the value at the sell, 37.5, and not the 40.0 at the buy. The MACD
    // signal below follows the same rule: "bullish" from the sell, not "neutral" from the buy.
    EXPECT_EQ(t->comprehensive_score, 37.5);
    EXPECT_EQ(t->macd_signal, "bullish");
    EXPECT_EQ(t->close_reason, "Take Profit");
    EXPECT_EQ(t->sell_fees_breakdown, R"({"s":1})");
    EXPECT_EQ(t->effective_buy_price, 0.00201);
    EXPECT_EQ(t->net_pnl, 0.048);
    EXPECT_EQ(t->sell_response_raw, "{sell raw}");
    EXPECT_FALSE(t->is_expanded);
}

TEST(TradeRowMapping, UnreadableStepsGiveNoSteps) {
    // The first step is complete and only the second lacks its status. The expected result is
    // still an empty list, so one bad step discards the good ones too.
    const std::string second_lacks_status =
        R"([{"id":"a","profit_pct_target":1,"sell_percentage":1,"status":"pending"},)"
        R"({"id":"b","profit_pct_target":2,"sell_percentage":1}])";
    const std::vector<CellValue> cases = {Null{}, std::string("[]"), std::string("not json"), second_lacks_status,
                                          I{5}, std::string("{}")};
    // Unreadable steps must not fail the row: the record is still ok and just has no steps. The
    // trace prints the variant index, which tells the kind of the cell, so the text cases share
    // one number.
    for (const auto& value : cases) {
        SCOPED_TRACE(value.index());
        const auto t = trade_record_from_cells(row_with({{"steps_json", value}}));
        ASSERT_TRUE(t.ok()) << t.error();
        EXPECT_TRUE(t->steps.empty());
    }
}

TEST(TradeRowMapping, LenientColumnsFallBack) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string_view, CellValue>> changes;
        std::function<void(const model::TradeRecord&)> check;
    };
    // The replaced cells are chosen so that a fallback is visible. With current_price at 0.003 and
    // buy_price at 0.002, reading 0.002 can only come from the fallback.
    const std::vector<Case> cases = {
        {"current price falls back to the buy price",
         {{"current_price", Null{}}, {"buy_price", 0.002}},
         [](const model::TradeRecord& t) { EXPECT_EQ(t.current_price, 0.002); }},
        {"effective buy price falls back to the buy price",
         {{"effective_buy_price", Null{}}},
         [](const model::TradeRecord& t) { EXPECT_EQ(t.effective_buy_price, 0.002); }},
        {"net P&L falls back to P&L",
         {{"net_pnl", Null{}}, {"pnl", 0.5}},
         [](const model::TradeRecord& t) { EXPECT_EQ(t.net_pnl, 0.5); }},
        {"net P&L and P&L both missing",
         {{"net_pnl", Null{}}, {"pnl", Null{}}},
         [](const model::TradeRecord& t) {
             // Two fallbacks in a row: the missing net P&L takes the P&L, which is itself missing
             // and reads as zero.
             EXPECT_EQ(t.pnl, 0.0);
             EXPECT_EQ(t.net_pnl, 0.0);
         }},
        {"take-profit mode missing",
         {{"take_profit_mode", Null{}}},
         [](const model::TradeRecord& t) { EXPECT_EQ(t.take_profit_mode, "sell_all"); }},
        {"take-profit mode of the wrong kind",
         {{"take_profit_mode", I{3}}},
         [](const model::TradeRecord& t) { EXPECT_EQ(t.take_profit_mode, "sell_all"); }},
        {"numbers stored as text read as zero",
         {{"change_pct", std::string("abc")}, {"total_fees_sol", std::string("1")}, {"realized_pnl", Null{}}},
         [](const model::TradeRecord& t) {
             // Text is not converted, even when it looks like a number: total_fees_sol stored as
             // "1" reads as 0.0, not 1.0.
             EXPECT_EQ(t.change_pct, 0.0);
             EXPECT_EQ(t.total_fees_sol, 0.0);
             EXPECT_EQ(t.realized_pnl, 0.0);
         }},
        {"integers read as reals",
         {{"amount_sol", I{2}}, {"original_token_amount", I{1000}}},
         [](const model::TradeRecord& t) {
             EXPECT_EQ(t.amount_sol, 2.0);
             EXPECT_EQ(t.original_token_amount, 1000.0);
         }},
        {"optional values of the wrong kind are empty",
         {{"final_pnl", std::string("x")}, {"close_reason", I{1}}, {"token_image_url", BlobCell{}}},
         [](const model::TradeRecord& t) {
             EXPECT_FALSE(t.final_pnl.has_value());
             EXPECT_FALSE(t.close_reason.has_value());
             EXPECT_FALSE(t.token_image_url.has_value());
         }},
        {"no score at the sell",
         {{"comprehensive_score_at_sell", Null{}}},
         [](const model::TradeRecord& t) {
             // The same missing cell feeds two members. The plain score can't be empty and becomes
             // zero, while the optional one keeps the difference between no score and a score of
             // zero.
             EXPECT_EQ(t.comprehensive_score, 0.0);
             EXPECT_FALSE(t.comprehensive_score_at_sell.has_value());
         }},
        {"no MACD signal at the sell",
         {{"macd_signal_at_sell", Null{}}},
         [](const model::TradeRecord& t) { EXPECT_FALSE(t.macd_signal.has_value()); }},
        {"fee breakdowns are kept as text",
         {{"buy_fees_breakdown", std::string("not even json")}, {"sell_fees_breakdown", Null{}}},
         [](const model::TradeRecord& t) {
             EXPECT_EQ(t.buy_fees_breakdown, "not even json");
             EXPECT_FALSE(t.sell_fees_breakdown.has_value());
         }},
        {"auto stored as 2",
         {{"auto", I{2}}, {"auto_sell_forbidden", I{-1}}},
         [](const model::TradeRecord& t) {
             // Neither 2 nor -1 equals 1, yet both read as true, so the flags must not be compared
             // with 1.
             EXPECT_TRUE(t.is_auto);
             EXPECT_TRUE(t.auto_sell_forbidden);
         }},
        {"optional required-kind columns may be NULL",
         {{"sell_price", Null{}}, {"close_date", Null{}}, {"signature", Null{}}, {"buy_snapshot", Null{}}},
         [](const model::TradeRecord& t) {
             // NULL is accepted in these columns, but a value of the wrong kind is not: the next
             // test expects text in sell_price to fail the whole row.
             EXPECT_FALSE(t.sell_price.has_value());
             EXPECT_FALSE(t.close_date.has_value());
             EXPECT_FALSE(t.signature.has_value());
             EXPECT_FALSE(t.buy_snapshot.has_value());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the full row, so changes don't carry over from one case to
        // the next.
        const auto t = trade_record_from_cells(row_with(c.changes));
        ASSERT_TRUE(t.ok()) << t.error();
        c.check(*t);
    }
}

TEST(TradeRowMapping, RequiredColumnsFailTheRowWithTheFirstReadError) {
    struct Case {
        std::vector<std::pair<std::string_view, CellValue>> changes;
        const char* error;
    };
    // The kind of the cell counts, not its value: a close_date of 2.0 is refused although it is a
    // whole number. In the case with two NULLs, status is replaced first, but mint is reported
    // because it is read first, at index 1 against 9.
    const std::vector<Case> cases = {
        {{{"id", Null{}}}, "Invalid column type Null at index: 0, name: id"},
        {{{"sell_price", std::string("abc")}}, "Invalid column type Text at index: 6, name: sell_price"},
        {{{"open_date", 1.5}}, "Invalid column type Real at index: 7, name: open_date"},
        {{{"close_date", 2.0}}, "Invalid column type Real at index: 8, name: close_date"},
        {{{"auto", std::string("yes")}}, "Invalid column type Text at index: 13, name: auto"},
        {{{"max_change_pct", Null{}}}, "Invalid column type Null at index: 12, name: max_change_pct"},
        {{{"strategy", I{1}}}, "Invalid column type Integer at index: 15, name: strategy"},
        {{{"sell_snapshot", BlobCell{}}}, "Invalid column type Blob at index: 21, name: sell_snapshot"},
        // Several bad columns: the first in read order, where the snapshots come after the image.
        {{{"status", Null{}}, {"mint", Null{}}}, "Invalid column type Null at index: 1, name: mint"},
        {{{"buy_snapshot", I{1}}, {"image", I{2}}}, "Invalid column type Integer at index: 16, name: image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto t = trade_record_from_cells(row_with(c.changes));
        ASSERT_FALSE(t.ok());
        // The whole message is compared, so the wording, the zero-based index and the column name
        // are all fixed by this test.
        EXPECT_EQ(t.error(), c.error);
    }
}

TEST(TradeRowMapping, ShorterSelections) {
    auto values = full_values();
    // Cuts the row to the cache selection, which drops just the two raw responses. They must then
    // read as empty instead of failing the row.
    values.resize(TRADE_CACHE_COLUMN_COUNT);
    const auto cache_row = trade_record_from_cells(row_of(values));
    ASSERT_TRUE(cache_row.ok()) << cache_row.error();
    EXPECT_FALSE(cache_row->buy_response_raw.has_value());
    EXPECT_FALSE(cache_row->sell_response_raw.has_value());
    EXPECT_EQ(cache_row->net_pnl, 0.048);
    EXPECT_EQ(cache_row->steps.size(), 2u);

    // Past the optional tail, missing required columns fail the row.
    values.resize(10);
    // Ten values fill indexes 0 to 9, so index 10 is the first column the reader asks for and
    // doesn't find.
    EXPECT_EQ(trade_record_from_cells(row_of(values)).error(), "Invalid column index: 10");
}

// Both readers take their columns from the one table; the list's reader
// selects them in an order of its own. A full row in that order must read as
// the same record, member for member.
TEST(TradeRowMapping, TheListReaderReadsAFullRowAsTheSharedReaderDoes) {
    const auto values = full_values();
    std::vector<CellRow::Cell> listed;
    // LIST_TRADE_COLUMN_ORDER holds positions in TRADE_COLUMNS. Taking name and value from the
    // same position keeps them paired while the order changes.
    for (const std::size_t column : LIST_TRADE_COLUMN_ORDER) {
        listed.push_back({std::string(TRADE_COLUMNS.at(column)), values.at(column)});
    }
    const auto from_list = list_trade_record_from_cells(CellRow(std::move(listed)));
    const auto shared = trade_record_from_cells(row_of(values));
    ASSERT_TRUE(from_list.ok()) << from_list.error();
    ASSERT_TRUE(shared.ok()) << shared.error();
    // Equality only shows that the two readers agree. That the values are right is checked field
    // by field in FullRowMapsEveryField.
    EXPECT_EQ(*from_list, *shared);
}

// ---------------------------------------------------------------- on a live statement

class StatementRows : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one starts with its own database
    // holding one full row, and an UPDATE in one test can't reach another.
    StatementRows() : db_(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) {
        std::string columns;
        for (const auto column : TRADE_COLUMNS) {
            if (!columns.empty()) columns += ", ";
            columns += column;
        }
        // The columns are declared without types, so SQLite stores each value in the kind it was
        // bound with. A declared type could convert values on insert and hide the kind errors
        // these tests look for.
        db_.exec("CREATE TABLE trades (" + columns + ")");
        std::string marks;
        // Builds one placeholder per column, for example "?, ?, ?" for three.
        for (std::size_t i = 0; i < TRADE_COLUMNS.size(); ++i) marks += i == 0 ? "?" : ", ?";
        SQLite::Statement insert(db_, "INSERT INTO trades (" + trade_column_list() + ") VALUES (" + marks + ")");
        const auto values = full_values();
        for (std::size_t i = 0; i < values.size(); ++i) {
            // SQLite counts parameters from 1, while the values are counted from 0.
            const int index = static_cast<int>(i) + 1;
            std::visit(
                [&](const auto& v) {
                    using V = std::decay_t<decltype(v)>;
                    // bind with an index alone stores NULL, so a blob cell would also be stored as
                    // NULL here. The check is made at compile time because bind has no overload
                    // for the empty alternative.
                    if constexpr (std::is_same_v<V, Null> || std::is_same_v<V, BlobCell>) {
                        insert.bind(index);
                    } else {
                        insert.bind(index, v);
                    }
                },
                values[i]);
        }
        insert.exec();
    }

    // An in-memory database lasts only as long as its connection, so the table disappears with the
    // fixture.
    SQLite::Database db_;
};

TEST_F(StatementRows, MapsTheCurrentRowOfAStatement) {
    SQLite::Statement query(db_, "SELECT " + trade_column_list("t") + " FROM trades t");
    // The reader maps the row the statement stands on, so the statement must be stepped first.
    ASSERT_TRUE(query.executeStep());
    const auto from_statement = build_trade_record_from_row(query);
    const auto from_values = trade_record_from_cells(row_of(full_values()));
    ASSERT_TRUE(from_statement.ok()) << from_statement.error();
    ASSERT_TRUE(from_values.ok());
    EXPECT_EQ(*from_statement, *from_values);
}

TEST_F(StatementRows, ReadErrorsNameTheStatementColumn) {
    // The text stays text in the untyped column, so the reader meets the wrong kind. The expected
    // message has the same form as for in-memory cells.
    db_.exec("UPDATE trades SET open_date = 'yesterday'");
    SQLite::Statement query(db_, "SELECT " + trade_column_list() + " FROM trades");
    ASSERT_TRUE(query.executeStep());
    EXPECT_EQ(build_trade_record_from_row(query).error(), "Invalid column type Text at index: 7, name: open_date");
}

TEST_F(StatementRows, KeepsTextWithNulBytesWhole) {
    SQLite::Statement update(db_, "UPDATE trades SET sell_response_raw = ?1");
    // The length is given because a string built from the literal alone would end at the NUL byte,
    // as "a". The reader must likewise go by the stored byte count.
    update.bind(1, std::string("a\0b", 3));
    update.exec();
    SQLite::Statement query(db_, "SELECT " + trade_column_list() + " FROM trades");
    ASSERT_TRUE(query.executeStep());
    const auto t = build_trade_record_from_row(query);
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(t->sell_response_raw, std::string("a\0b", 3));
}

TEST_F(StatementRows, AStatementWithoutARowIsAnErrorNotAThrow) {
    SQLite::Statement query(db_, "SELECT " + trade_column_list() + " FROM trades WHERE id = 'none'");
    // The step returns false when no row matches, which leaves the statement without a current
    // row. The reader must report this through its result, since an escaping exception would fail
    // the test.
    EXPECT_FALSE(query.executeStep());
    EXPECT_FALSE(build_trade_record_from_row(query).ok());
}

}  // namespace
}  // namespace vexarin::database
