/*
 * Pins what the trade queries return: order, filters, paging, errors, and the text they print or
 * log. Rows are written straight into the database file through the fixtures and then read through
 * the Database opened in SetUp, so a test can plant cells of a wrong kind. Where cases bring their
 * own rows, the trades table is emptied before each one. Two readers are set against each other:
 * list_trades has its own, which fails on some cells that the shared reader of the other queries
 * replaces with a fallback.
 */
#include "database/trade_queries.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "database/trade_list.hpp"
#include "database/trade_queries_fixtures.hpp"

namespace vexarin::database::test::queries {
namespace {

using Ids = std::vector<std::string>;

// Opens a database for each test. db_ is an optional because there is nothing to open until the
// base SetUp has run; db() must not be called before that.
class TradeQueriesTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        db_.emplace(open_ok());
    }
    Database& db() { return *db_; }

    std::optional<Database> db_;
};

// ---------------------------------------------------------------- empty table

TEST_F(TradeQueriesTest, EmptyTableGivesEmptyAnswers) {
    auto list = list_trades(db());
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_TRUE(list->empty());
    auto open = get_open_trades(db());
    ASSERT_TRUE(open.ok()) << open.error();
    EXPECT_TRUE(open->empty());
    auto one = get_trade_by_id(db(), "any");
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_FALSE(one->has_value());
    for (const auto days : {std::optional<std::int32_t>{}, std::optional<std::int32_t>{1}}) {
        auto closed = get_closed_trades(db(), days);
        ASSERT_TRUE(closed.ok()) << closed.error();
        EXPECT_TRUE(closed->empty());
    }
    auto count = get_open_trades_count(db());
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, 0);
    auto for_token = get_open_trades_for_token(db(), "MintA");
    ASSERT_TRUE(for_token.ok()) << for_token.error();
    EXPECT_TRUE(for_token->empty());

    ::testing::internal::CaptureStdout();
    // This call prints its progress to stdout, so it runs inside a capture whose text is dropped;
    // CountsByModeAndPrintsTheCount checks the words.
    auto closed_count = get_closed_trades_count_filtered(db(), std::nullopt);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(closed_count.ok()) << closed_count.error();
    EXPECT_EQ(*closed_count, 0);
    auto page = get_closed_trades_paginated_filtered(db(), 0, 20, std::nullopt);
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_TRUE(page->empty());
}

// ---------------------------------------------------------------- list_trades

struct ListOrderCase {
    const char* name;
    std::vector<TradeSpec> trades;  // inserted in this order
    Ids expected;
};

// The list has three groups: open by newest opening, partial, then closed by newest close time,
// with a missing close time last. In the second case closed7 opened at 100 and closed at 7, while
// closed8 opened at 1 and closed at 8; sorting by opening would put closed7 first, but closed8 is
// expected.
TEST_F(TradeQueriesTest, ListTradesOrder) {
    const std::vector<ListOrderCase> cases = {
        {"open by opening, then partial, then closed by close",
         {{.id = "closed400", .status = "closed", .open_date = 50, .close_date = 400},
          {.id = "open100", .status = "open", .open_date = 100},
          {.id = "closed500", .status = "closed", .open_date = 10, .close_date = 500},
          {.id = "partial200", .status = "partial", .open_date = 200},
          {.id = "open300", .status = "open", .open_date = 300}},
         {"open300", "open100", "partial200", "closed500", "closed400"}},
        {"closed trades by close time, not by opening",
         {{.id = "open5", .status = "open", .open_date = 5},
          {.id = "open9", .status = "open", .open_date = 9},
          {.id = "partial", .status = "partial", .open_date = 1},
          {.id = "closed7", .status = "closed", .open_date = 100, .close_date = 7},
          {.id = "closed8", .status = "closed", .open_date = 1, .close_date = 8}},
         {"open9", "open5", "partial", "closed8", "closed7"}},
        {"a closed trade without close time comes last",
         {{.id = "no-close", .status = "closed", .open_date = 999},
          {.id = "closed1", .status = "closed", .open_date = 1, .close_date = 1},
          {.id = "closed2", .status = "closed", .open_date = 2, .close_date = 2}},
         {"closed2", "closed1", "no-close"}},
        {"a partial trade opened later still follows every open trade",
         {{.id = "partial-new", .status = "partial", .open_date = 1'000},
          {.id = "open-old", .status = "open", .open_date = 1}},
         {"open-old", "partial-new"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so rows of the previous case must go or they would turn up
        // in the next list.
        exec_raw(file(), "DELETE FROM trades");
        insert_trades(file(), c.trades);
        auto list = list_trades(db());
        ASSERT_TRUE(list.ok()) << list.error();
        EXPECT_EQ(ids_of(*list), c.expected);
    }
}

// Works on records in memory, with no database. The sort must be stable: c-a, c-b and c-c all
// closed at 7 and keep their input order although they opened at 1, 9 and 0, so the opening time
// is no tie-break for closed trades. c-none stands before c-c in the input and still ends up last.
TEST(TradeListOrder, EqualTradesKeepTheirOrderAndOpenTradesLoseSaleFigures) {
    auto trade = [](std::string id, std::string status, std::int64_t open, std::optional<std::int64_t> close) {
        model::TradeRecord t;
        t.id = std::move(id);
        t.status = model::parse_trade_status(status).value();
        t.open_date = open;
        t.close_date = close;
        // Given to each trade alike, so the loop below shows that sort_trade_list itself resets
        // the score to 0 and drops the signal on open and partial trades.
        t.comprehensive_score = 42.0;
        t.macd_signal = "bullish";
        return t;
    };
    std::vector<model::TradeRecord> trades = {
        trade("c-a", "closed", 1, 7), trade("o-a", "open", 5, std::nullopt), trade("c-b", "closed", 9, 7),
        trade("p-a", "partial", 3, std::nullopt), trade("o-b", "open", 5, std::nullopt),
        trade("c-none", "closed", 2, std::nullopt), trade("c-c", "closed", 0, 7),
    };
    sort_trade_list(trades);
    EXPECT_EQ(ids_of(trades), (Ids{"o-a", "o-b", "p-a", "c-a", "c-b", "c-c", "c-none"}));
    for (const auto& t : trades) {
        SCOPED_TRACE(t.id);
        if (t.status == model::TradeStatus::closed) {
            EXPECT_EQ(t.comprehensive_score, 42.0);
            EXPECT_EQ(t.macd_signal, "bullish");
        } else {
            EXPECT_EQ(t.comprehensive_score, 0.0);
            EXPECT_FALSE(t.macd_signal.has_value());
        }
    }
}

// The score and signal shown come from comprehensive_score_at_sell and macd_signal_at_sell. The
// list reports them for the closed trade alone, though all three rows hold the same values.
TEST_F(TradeQueriesTest, ListTradesShowsScoreAndSignalOnlyForClosedTrades) {
    const std::vector<std::pair<std::string, std::string>> sale = {{"comprehensive_score_at_sell", "42"},
                                                                   {"macd_signal_at_sell", "'bearish cross'"}};
    insert_trades(file(), {{.id = "open", .status = "open", .raw = sale},
                           {.id = "partial", .status = "partial", .raw = sale},
                           {.id = "closed", .status = "closed", .close_date = 5, .raw = sale}});
    auto list = list_trades(db());
    ASSERT_TRUE(list.ok()) << list.error();
    ASSERT_EQ(ids_of(*list), (Ids{"open", "partial", "closed"}));
    for (int i : {0, 1}) {
        SCOPED_TRACE((*list)[i].id);
        EXPECT_EQ((*list)[i].comprehensive_score, 0.0);
        EXPECT_FALSE((*list)[i].macd_signal.has_value());
        EXPECT_EQ((*list)[i].comprehensive_score_at_sell, 42.0);  // the stored value itself stays
    }
    EXPECT_EQ((*list)[2].comprehensive_score, 42.0);
    EXPECT_EQ((*list)[2].macd_signal, "bearish cross");

    // The other queries use the shared reader, which keeps them on open trades.
    auto open = get_open_trades(db());
    ASSERT_TRUE(open.ok()) << open.error();
    ASSERT_FALSE(open->empty());
    // Both open trades share the default opening time, so either may come first; they hold equal
    // figures, so the check works for both.
    EXPECT_EQ(open->front().comprehensive_score, 42.0);
    EXPECT_EQ(open->front().macd_signal, "bearish cross");
}

// One odd cell, seen by list_trades (its own reader) and by get_open_trades
// (the shared reader). A failing row must fail the whole list, so a sound
// trade sits beside it.
struct ReaderCase {
    const char* name;
    std::string column;
    std::string literal;
    std::optional<std::string> list_error;  // a fragment of the error; nullopt when the list reads
    // Called on the odd trade only when the list reads; cases with a list_error put a do-nothing
    // function here.
    std::function<void(const model::TradeRecord&)> check_list;
    // Called in each case, because the shared reader gets through all of these cells and falls
    // back where it can't use one.
    std::function<void(const model::TradeRecord&)> check_shared;
};

TEST_F(TradeQueriesTest, ListReaderIsStricterThanTheSharedReader) {
    const auto none = [](const model::TradeRecord&) {};
    // The numbers tell the fallbacks apart. The odd trade is bought at 0.002 while its current
    // price is stored as 0.001, so a current price of 0.002 is the buy price standing in. A NULL
    // net P&L reads as 0.25, the value put into pnl. For a NULL current price the list gives 0.0
    // and the shared reader the buy price.
    const std::vector<ReaderCase> cases = {
        {"NULL realized P&L", "realized_pnl", "NULL", "Invalid column type Null at index: 28, name: realized_pnl",
         none, [](const model::TradeRecord& t) { EXPECT_EQ(t.realized_pnl, 0.0); }},
        {"NULL take-profit mode", "take_profit_mode", "NULL",
         "Invalid column type Null at index: 22, name: take_profit_mode", none,
         [](const model::TradeRecord& t) { EXPECT_EQ(t.take_profit_mode, "sell_all"); }},
        {"NULL original token amount", "original_token_amount", "NULL",
         "Invalid column type Null at index: 23, name: original_token_amount", none,
         [](const model::TradeRecord& t) { EXPECT_EQ(t.original_token_amount, 0.0); }},
        {"current price as text", "current_price", "'abc'",
         "Invalid column type Text at index: 17, name: current_price", none,
         [](const model::TradeRecord& t) { EXPECT_EQ(t.current_price, 0.002); }},
        {"close reason read from its own position", "close_reason", "'Stop Loss'", std::nullopt,
         [](const model::TradeRecord& t) { EXPECT_EQ(t.close_reason, "Stop Loss"); },
         [](const model::TradeRecord& t) { EXPECT_EQ(t.close_reason, "Stop Loss"); }},
        {"close reason of the wrong kind", "close_reason", "x'07'",
         "Invalid column type Blob at index: 27, name: close_reason", none,
         [](const model::TradeRecord& t) { EXPECT_FALSE(t.close_reason.has_value()); }},
        {"NULL current price", "current_price", "NULL", std::nullopt,
         [](const model::TradeRecord& t) { EXPECT_EQ(t.current_price, 0.0); },
         [](const model::TradeRecord& t) { EXPECT_EQ(t.current_price, 0.002); }},
        {"NULL effective buy price", "effective_buy_price", "NULL", std::nullopt,
         [](const model::TradeRecord& t) { EXPECT_EQ(t.effective_buy_price, 0.002); },
         [](const model::TradeRecord& t) { EXPECT_EQ(t.effective_buy_price, 0.002); }},
        {"NULL net P&L", "net_pnl", "NULL", std::nullopt,
         [](const model::TradeRecord& t) { EXPECT_EQ(t.net_pnl, 0.25); },
         [](const model::TradeRecord& t) { EXPECT_EQ(t.net_pnl, 0.25); }},
        {"NULL steps", "steps_json", "NULL", std::nullopt,
         [](const model::TradeRecord& t) { EXPECT_TRUE(t.steps.empty()); },
         [](const model::TradeRecord& t) { EXPECT_TRUE(t.steps.empty()); }},
        {"steps that are not JSON", "steps_json", "'not json'", std::nullopt,
         [](const model::TradeRecord& t) { EXPECT_TRUE(t.steps.empty()); },
         [](const model::TradeRecord& t) { EXPECT_TRUE(t.steps.empty()); }},
        {"steps of another kind", "steps_json", "x'5b5d'",
         "Invalid column type Blob at index: 26, name: steps_json", none,
         [](const model::TradeRecord& t) { EXPECT_TRUE(t.steps.empty()); }},
        {"fee breakdown of another kind", "buy_fees_breakdown", "x'05'", std::nullopt,
         [](const model::TradeRecord& t) { EXPECT_FALSE(t.buy_fees_breakdown.has_value()); },
         [](const model::TradeRecord& t) { EXPECT_FALSE(t.buy_fees_breakdown.has_value()); }},
        {"integer P&L reads as a number", "pnl", "1", std::nullopt,
         [](const model::TradeRecord& t) { EXPECT_EQ(t.pnl, 1.0); },
         [](const model::TradeRecord& t) { EXPECT_EQ(t.pnl, 1.0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec_raw(file(), "DELETE FROM trades");
        // Open, so it sorts ahead of the closed sound trade and is the only row get_open_trades
        // returns. It carries one executed step, so an empty steps vector in a check comes from
        // the overwritten cell and not from a row that had none.
        TradeSpec odd{.id = "odd", .status = "open", .open_date = 2, .buy_price = 0.002,
                      .steps_json = steps_json({{25, "executed", 0.1}})};
        // pnl comes first: the last case sets pnl itself, and its 1 has to overwrite the 0.25.
        odd.raw = {{"pnl", "0.25"}, {c.column, c.literal}};
        insert_trades(file(), {odd, {.id = "sound", .status = "closed", .open_date = 1, .close_date = 1}});

        auto list = list_trades(db());
        if (c.list_error) {
            // The message is built only when the assertion fails, that is when the list did read,
            // so list->size() is reached only with a value present.
            ASSERT_FALSE(list.ok()) << "list read " << list->size() << " trades";
            EXPECT_NE(list.error().find(*c.list_error), std::string::npos) << list.error();
        } else {
            ASSERT_TRUE(list.ok()) << list.error();
            ASSERT_EQ(ids_of(*list), (Ids{"odd", "sound"}));
            c.check_list(list->front());
        }
        auto open = get_open_trades(db());
        ASSERT_TRUE(open.ok()) << open.error();
        ASSERT_EQ(ids_of(*open), Ids{"odd"});
        c.check_shared(open->front());
    }
}

// A stored status or mode the agent does not know fails the row wherever it
// is read, naming the column and the text: such a trade is never shown or
// acted on as if it were open, closed or of a mode.
TEST_F(TradeQueriesTest, AnUnknownStatusOrModeFailsTheRowNamingIt) {
    struct Case {
        TradeSpec spec;
        std::string error;
        bool listed = true;  // the trade list selects known statuses only
    };
    const std::string statuses = "expected one of `open`, `partial`, `closed`, `stemps`";
    // The rows with a bad status never reach the list, whose selection leaves them out; a bad mode
    // or step sits in a row with a known status, so it is selected and fails the whole list.
    const std::vector<Case> cases = {
        {{.id = "odd", .status = "Closed"}, "Invalid value in column status: unknown variant `Closed`, " + statuses,
         false},
        {{.id = "odd", .status = ""}, "Invalid value in column status: unknown variant ``, " + statuses, false},
        {{.id = "odd", .status = "open", .mode = "REAL"},
         "Invalid value in column mode: unknown variant `REAL`, expected one of `simulation`, `real`"},
        // One step of another spelling: the list is neither read as no steps
        // nor is that step taken for one that did not sell.
        {{.id = "odd", .status = "partial", .steps_json = steps_json({{25, "executed", 0.1}, {25, "Executed", 0.2}})},
         "Invalid value in column steps_json: unknown variant `Executed`, expected one of `pending`, `executed`, "
         "`cancelled`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        exec_raw(file(), "DELETE FROM trades");
        insert_trades(file(), {c.spec, {.id = "sound", .status = "open", .open_date = 1}});

        auto list = list_trades(db());
        if (c.listed) {
            ASSERT_FALSE(list.ok()) << "list read " << list->size() << " trades";
            EXPECT_NE(list.error().find(c.error), std::string::npos) << list.error();
        } else {
            ASSERT_TRUE(list.ok()) << list.error();
            EXPECT_EQ(ids_of(*list), Ids{"sound"});
        }
        // Looking up by id doesn't filter on status, so here all four odd rows fail, including the
        // two that the list passes over.
        auto one = get_trade_by_id(db(), "odd");
        ASSERT_FALSE(one.ok());
        EXPECT_NE(one.error().find(c.error), std::string::npos) << one.error();
        auto sound = get_trade_by_id(db(), "sound");
        ASSERT_TRUE(sound.ok()) << sound.error();
        ASSERT_TRUE(sound->has_value());
        EXPECT_EQ((*sound)->status, model::TradeStatus::open);
    }
}

// Gives the checked columns different values, so two that are swapped in the list reader show up
// as a wrong number or text rather than passing by chance.
TEST_F(TradeQueriesTest, ListTradesReadsEveryColumnInItsOwnOrder) {
    insert_trades(file(), {{.id = "full", .status = "closed", .close_date = 77, .realized_pnl = 0.4,
                            .steps_json = steps_json({{50, "executed", 0.2}, {50, "pending", std::nullopt}}),
                            .raw = {{"close_reason", "'Manual'"},
                                    {"final_change_pct", "12.5"},
                                    {"final_pnl", "0.125"},
                                    {"final_max_change_pct", "30"},
                                    {"token_image_url", "'https://img'"},
                                    {"comprehensive_score_at_buy", "61"},
                                    {"macd_signal_at_buy", "'neutral'"},
                                    {"sell_fees_breakdown", "'{\"f\":1}'"},
                                    {"effective_sell_price", "0.003"},
                                    {"total_fees_sol", "0.01"},
                                    {"sell_response_raw", "'{sell}'"}}}});
    auto list = list_trades(db());
    ASSERT_TRUE(list.ok()) << list.error();
    ASSERT_EQ(list->size(), 1u);
    const model::TradeRecord& t = list->front();
    EXPECT_EQ(t.close_date, 77);
    EXPECT_EQ(t.close_reason, "Manual");
    EXPECT_EQ(t.realized_pnl, 0.4);
    EXPECT_EQ(t.final_change_pct, 12.5);
    EXPECT_EQ(t.final_pnl, 0.125);
    EXPECT_EQ(t.final_max_change_pct, 30.0);
    EXPECT_EQ(t.token_image_url, "https://img");
    EXPECT_EQ(t.comprehensive_score_at_buy, 61.0);
    EXPECT_EQ(t.macd_signal_at_buy, "neutral");
    EXPECT_EQ(t.sell_fees_breakdown, R"({"f":1})");
    EXPECT_EQ(t.effective_sell_price, 0.003);
    EXPECT_EQ(t.total_fees_sol, 0.01);
    EXPECT_EQ(t.sell_response_raw, "{sell}");
    // Nothing was written to this column, so a value here would mean it was filled from another
    // one, such as sell_response_raw.
    EXPECT_FALSE(t.buy_response_raw.has_value());
    ASSERT_EQ(t.steps.size(), 2u);
    // Exact comparison works because 0.2 goes through the JSON as 0.200000 and parses back to the
    // same double.
    EXPECT_EQ(t.steps[0].step_pnl, 0.2);
    // The whole record equals what the shared reader makes of the same row.
    auto shared = get_trade_by_id(db(), "full");
    ASSERT_TRUE(shared.ok() && shared->has_value());
    // This equality depends on the trade being closed: for an open one with sale figures,
    // list_trades clears the score and signal and the shared reader keeps them.
    EXPECT_EQ(t, **shared);
}

// ---------------------------------------------------------------- open trades

TEST_F(TradeQueriesTest, OpenTradesByStatusMintAndOpening) {
    insert_trades(file(), {{.id = "a-old", .status = "open", .mint = "MintA", .open_date = 10},
                           {.id = "a-new", .status = "partial", .mint = "MintA", .open_date = 30},
                           {.id = "a-closed", .status = "closed", .mint = "MintA", .open_date = 40, .close_date = 50},
                           {.id = "b-open", .status = "open", .mint = "MintB", .open_date = 20},
                           {.id = "c-closed", .status = "closed", .mint = "MintC", .open_date = 5, .close_date = 6}});
    auto open = get_open_trades(db());
    ASSERT_TRUE(open.ok()) << open.error();
    EXPECT_EQ(ids_of(*open), (Ids{"a-new", "b-open", "a-old"}));

    auto count = get_open_trades_count(db());
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, 3);

    struct Case {
        const char* mint;
        Ids expected;
    };
    // The last mint holds quotes. It is compared as plain text and matches no row; placed into the
    // SQL itself it would turn the condition into one that is true for each trade.
    for (const Case& c : {Case{"MintA", {"a-new", "a-old"}}, Case{"MintB", {"b-open"}}, Case{"MintC", {}},
                          Case{"MintA' OR '1'='1", {}}}) {
        SCOPED_TRACE(c.mint);
        auto trades = get_open_trades_for_token(db(), c.mint);
        ASSERT_TRUE(trades.ok()) << trades.error();
        EXPECT_EQ(ids_of(*trades), c.expected);
    }
}

// The mints of one mode's open and partial trades, each once.
TEST_F(TradeQueriesTest, OpenTradeMintsOfOneMode) {
    insert_trades(file(), {{.id = "b-open", .status = "open", .mint = "MintB", .mode = "real"},
                           {.id = "a-open", .status = "open", .mint = "MintA", .mode = "real"},
                           {.id = "a-partial", .status = "partial", .mint = "MintA", .mode = "real"},
                           {.id = "c-closed", .status = "closed", .mint = "MintC", .mode = "real", .close_date = 6},
                           {.id = "d-simulated", .status = "open", .mint = "MintD", .mode = "simulation"}});
    auto real = get_open_trade_mints(db(), model::TradeMode::real);
    ASSERT_TRUE(real.ok()) << real.error();
    EXPECT_EQ(*real, (Ids{"MintA", "MintB"}));
    auto simulated = get_open_trade_mints(db(), model::TradeMode::simulation);
    ASSERT_TRUE(simulated.ok()) << simulated.error();
    EXPECT_EQ(*simulated, (Ids{"MintD"}));
}

// Three outcomes are kept apart: a trade, success with an empty optional for an unknown id, and an
// error for a row that can't be read.
TEST_F(TradeQueriesTest, TradeById) {
    // The trade bad keeps the default status open, which puts it into get_open_trades below.
    // SQLite stores text that isn't a number as text even in a numeric column, hence the Text in
    // the error.
    insert_trades(file(), {{.id = "t1", .status = "closed", .close_date = 9, .realized_pnl = 0.3},
                           {.id = "bad", .raw = {{"amount_sol", "'abc'"}}}});
    auto found = get_trade_by_id(db(), "t1");
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->status, model::TradeStatus::closed);
    EXPECT_EQ((*found)->realized_pnl, 0.3);

    auto missing = get_trade_by_id(db(), "t2");
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_FALSE(missing->has_value());

    auto bad = get_trade_by_id(db(), "bad");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Invalid column type Text at index: 4, name: amount_sol");
    // The unreadable row also fails every list that holds it.
    auto open = get_open_trades(db());
    ASSERT_FALSE(open.ok());
    EXPECT_EQ(open.error(), bad.error());
}

// ---------------------------------------------------------------- closed trades by age

TEST_F(TradeQueriesTest, ClosedTradesByAge) {
    const std::int64_t now = core::now_millis();
    // The query finds the current time itself, a little later than this; the 23h and 25h trades
    // lie an hour to either side of the one-day limit, so that gap doesn't matter.
    insert_trades(file(), {{.id = "23h", .status = "closed", .close_date = now - 23 * kHour},
                           {.id = "25h", .status = "closed", .close_date = now - 25 * kHour},
                           {.id = "future", .status = "closed", .close_date = now + kHour},
                           {.id = "no-close", .status = "closed"},
                           {.id = "open", .status = "open"}});
    struct Case {
        std::optional<std::int32_t> days;
        Ids expected;
    };
    // A limit of 0 puts the cutoff at the present, so only the future close passes; -1 puts it a
    // day ahead, beyond the close one hour from now. The largest limit is about 1.86e17 ms, which
    // needs 64-bit arithmetic. A trade without a close time appears only when there is no limit,
    // and then last.
    const std::vector<Case> cases = {
        {std::nullopt, {"future", "23h", "25h", "no-close"}},
        {1, {"future", "23h"}},
        {2, {"future", "23h", "25h"}},
        {0, {"future"}},
        {-1, {}},
        {std::numeric_limits<std::int32_t>::max(), {"future", "23h", "25h"}},
        {std::numeric_limits<std::int32_t>::min(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days ? std::to_string(*c.days) : "no limit");
        auto closed = get_closed_trades(db(), c.days);
        ASSERT_TRUE(closed.ok()) << closed.error();
        EXPECT_EQ(ids_of(*closed), c.expected);
    }
}

// ---------------------------------------------------------------- closed trades by mode and page

class ClosedTradePagesTest : public TradeQueriesTest {
protected:
    // 45 closed trades closed at 1..45 ms: odd ones simulated, even ones
    // real; plus an open trade of each mode that no closed query may show.
    void SetUp() override {
        // Base first: it opens the database, and the rows go into that database's file.
        TradeQueriesTest::SetUp();
        std::vector<TradeSpec> trades;
        // 45 numbers starting and ending odd give 23 simulation and 22 real trades, the counts
        // checked below. Each id repeats its close time, so c7 closed at 7.
        for (int i = 1; i <= 45; ++i) {
            trades.push_back({.id = "c" + std::to_string(i), .status = "closed",
                              .mode = i % 2 ? "simulation" : "real", .close_date = i});
        }
        trades.push_back({.id = "open-sim", .status = "open"});
        trades.push_back({.id = "open-real", .status = "partial", .mode = "real"});
        insert_trades(file(), trades);
    }

    // Turns close times into ids, {45, 43} into c45 and c43, so the cases can list plain numbers.
    static Ids closed_ids(std::vector<int> dates) {
        Ids ids;
        for (int d : dates) ids.push_back("c" + std::to_string(d));
        return ids;
    }
};

// Pages count from 0, and the mode filter applies before the page is cut: real trades run 44, 42,
// 40, 38, 36 on page 0, so page 1 of size 5 begins at 34.
TEST_F(ClosedTradePagesTest, PagesNewestCloseFirst) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Both ends are included: descending(45, 26) gives 20 numbers, one full page.
    auto descending = [](int from, int to) {
        std::vector<int> v;
        for (int i = from; i >= to; --i) v.push_back(i);
        return v;
    };
    struct Case {
        const char* name;
        std::uint64_t page;
        std::uint64_t size;
        std::optional<std::string_view> mode;
        std::vector<int> expected;
    };
    // SQLite's integers are signed 64-bit; it reads a negative LIMIT as no limit and a negative
    // OFFSET as 0. A size of 2^63 passed on as a signed number would thus return all trades, and
    // page 2^62 of size 2, offset 2^63, the first page. Page 2^63 of size 2 multiplies to 2^64,
    // which wraps to 0 and would also give the first page. An empty page is expected for all of
    // these.
    const std::vector<Case> cases = {
        {"first page", 0, 20, std::nullopt, descending(45, 26)},
        {"third page skips the 40 newest", 2, 20, std::nullopt, descending(5, 1)},
        {"beyond the last trade", 3, 20, std::nullopt, {}},
        {"page size 0", 0, 0, std::nullopt, {}},
        {"simulation only", 0, 5, "simulation", {45, 43, 41, 39, 37}},
        {"real only, second page", 1, 5, "real", {34, 32, 30, 28, 26}},
        {"a mode no trade has", 0, 50, "paper", {}},
        {"a mode with a quote is only a mode", 0, 50, "real' OR '1'='1", {}},
        {"largest signed size reads everything", 0, kInt64Max, std::nullopt, descending(45, 1)},
        {"size above the signed range", 0, kInt64Max + 1, std::nullopt, {}},
        {"offset that wraps in 64 bits", std::uint64_t{1} << 63, 2, std::nullopt, {}},
        {"offset above the signed range", std::uint64_t{1} << 62, 2, std::nullopt, {}},
        {"largest page", kMax, 20, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = get_closed_trades_paginated_filtered(db(), c.page, c.size, c.mode);
        ASSERT_TRUE(page.ok()) << page.error();
        EXPECT_EQ(ids_of(*page), closed_ids(c.expected));
    }
}

// The count is also printed, with the filter shown as None or as Some around the quoted mode. The
// lines are searched for one at a time, so their order and any further output are not checked.
TEST_F(ClosedTradePagesTest, CountsByModeAndPrintsTheCount) {
    struct Case {
        std::optional<std::string_view> mode;
        std::int64_t expected;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 45,
         {"🔍 [DB-COUNT] Counting all closed trades (no mode filter)\n",
          "🔍 [DB-COUNT] Count SQL: SELECT COUNT(*) FROM trades WHERE status = 'closed'\n",
          "✅ [DB-COUNT] Found 45 closed trades (filter: None)\n"}},
        {"simulation", 23,
         {"🔍 [DB-COUNT] Counting closed trades by mode: 'simulation'\n",
          "✅ [DB-COUNT] Found 23 closed trades (filter: Some(\"simulation\"))\n"}},
        {"real", 22, {"✅ [DB-COUNT] Found 22 closed trades (filter: Some(\"real\"))\n"}},
        {"real' OR '1'='1", 0, {"✅ [DB-COUNT] Found 0 closed trades (filter: Some(\"real' OR '1'='1\"))\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode ? std::string(*c.mode) : "no mode");
        ::testing::internal::CaptureStdout();
        auto count = get_closed_trades_count_filtered(db(), c.mode);
        // Taken before the assertions: an ASSERT that returned early would leave the capture open,
        // and GoogleTest allows only one stdout capture at a time.
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(count.ok()) << count.error();
        EXPECT_EQ(*count, c.expected);
        for (const auto& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << out;
    }
}

// Ids longer than 20 characters are cut in the log, so the 26 letters end at t, while short stays
// whole. The steps line appears for the trade in partial_steps mode; the sell_all trade gets just
// its summary.
TEST_F(TradeQueriesTest, ClosedTradePageLogsEachTrade) {
    const std::string long_id = "abcdefghijklmnopqrstuvwxyz";
    insert_trades(file(),
                  {{.id = long_id, .status = "closed", .close_date = 2, .take_profit_mode = "partial_steps",
                    .steps_json = steps_json({{25, "executed", 0.01, 15}, {25, "pending", std::nullopt, 35}}),
                    .symbol = "PEPE"},
                   {.id = "short", .status = "closed", .close_date = 1, .symbol = "DOGE"}});
    core::LogCapture log;
    auto page = get_closed_trades_paginated_filtered(db(), 0, 10, std::nullopt);
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_TRUE(log.contains(
        "🔍 [DB-CLOSED-TRADE-ALL] Trade PEPE (abcdefghijklmnopqrst): mode=partial_steps, steps_count=2, status=closed"));
    EXPECT_TRUE(log.contains(
        R"x(  → PARTIAL_STEPS Trade! Steps: ["target=15%, status=executed, pnl=Some(0.01)", "target=35%, status=pending, pnl=None"])x"));
    EXPECT_TRUE(
        log.contains("🔍 [DB-CLOSED-TRADE-ALL] Trade DOGE (short): mode=sell_all, steps_count=0, status=closed"));
    // A search for the text can't tell one match from two, so the records are counted: one steps
    // line for two trades.
    int steps_lines = 0;
    for (const auto& r : log.records()) {
        if (r.message.find("PARTIAL_STEPS") != std::string::npos) ++steps_lines;
        if (r.message.find("DB-CLOSED-TRADE-ALL") != std::string::npos) {
            EXPECT_EQ(r.level, core::LogLevel::Info);
        }
    }
    EXPECT_EQ(steps_lines, 1);
}

// ---------------------------------------------------------------- failures

TEST_F(TradeQueriesTest, StatementErrorsComeBackUnchanged) {
    // Dropping a column that the trade queries select makes their statements fail to prepare,
    // which gives a real SQLite error without touching the code under test.
    exec_raw(file(), "ALTER TABLE trades DROP COLUMN sell_response_raw");
    // get_open_trades and the paged query read the table under the alias t, which SQLite repeats
    // in its message; get_trade_by_id names the column without an alias, so its text below has
    // none.
    const std::string expected = "no such column: t.sell_response_raw";
    auto list = list_trades(db());
    ASSERT_FALSE(list.ok());
    EXPECT_NE(list.error().find("sell_response_raw"), std::string::npos) << list.error();
    auto open = get_open_trades(db());
    ASSERT_FALSE(open.ok());
    EXPECT_EQ(open.error(), expected);
    auto by_id = get_trade_by_id(db(), "x");
    ASSERT_FALSE(by_id.ok());
    EXPECT_EQ(by_id.error(), "no such column: sell_response_raw");
    auto page = get_closed_trades_paginated_filtered(db(), 0, 1, "real");
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error(), expected);
    // Queries that do not read that column still work.
    auto count = get_open_trades_count(db());
    EXPECT_TRUE(count.ok());
}

}  // namespace
}  // namespace vexarin::database::test::queries
