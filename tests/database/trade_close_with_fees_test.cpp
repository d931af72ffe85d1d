// The fee-aware close of a sold trade: the row it writes, the sell snapshot,
// the closure category, the printed summary, and what it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/wall_clock.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "database/close_summary.hpp"
#include "database/sell_snapshot.hpp"
#include "database/sql.hpp"
#include "database/trade_closing.hpp"
#include "database/trade_closing_fixtures.hpp"

namespace vexarin::database::test::trade_closing {
namespace {

// Figures that are not finite are fed in on purpose: they must end up as null in JSON, as
// break-even in the summary, and be ignored when the highest change is chosen.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Builds the closing line of the summary. The character takes several bytes in UTF-8, so it is
// appended as a string and cannot be given as a single char with a repeat count.
std::string rule() {
    std::string out;
    for (int i = 0; i < 40; ++i) out += "\u2500";
    return out + "\n";
}

// The figures a sell hands to the close. On the seed's trade (1 SOL in, no
// fees yet) the defaults settle at realised 1.5 − 1 = 0.5 and net
// 0.5 − 0.002 = 0.498.
struct Sale {
    std::string reason = "take_profit";
    double sell_price = 2.0;
    double change_pct = 50.0;
    double proceeds_sol = 1.5;
    // Differs slightly from sell_price so that a mix-up of the two columns would show.
    double effective_sell_price = 1.98;
    double fees_sol = 0.002;
    // The two parts add up to fees_sol, 0.000005 + 0.001995 = 0.002, but the close is handed the
    // total separately and the text is compared unchanged.
    std::optional<std::string> breakdown = R"({"network":0.000005,"priority":0.001995})";
    std::optional<std::string> response = R"({"txid":"abc"})";
};

// Holds the status and the printed text together, since a refused or failed close must also print
// nothing.
struct Outcome {
    core::Status status;
    std::string printed;
};

// Runs one close with standard output captured. The capture ends on success and failure alike, so
// tests can call this repeatedly and use ASSERT on the result.
Outcome close_sale(Database& db, const std::string& id, const Sale& s) {
    ::testing::internal::CaptureStdout();
    auto st = close_trade_sync_with_fees(db, SaleClose{.trade_id = id,
                                                       .close_reason = s.reason,
                                                       .sell_price = s.sell_price,
                                                       .change_pct = s.change_pct,
                                                       .sale_proceeds_sol = s.proceeds_sol,
                                                       .sale_fees_sol = s.fees_sol,
                                                       .effective_sell_price = s.effective_sell_price,
                                                       .sell_fees_breakdown = s.breakdown,
                                                       .sell_response_raw = s.response});
    return {st, ::testing::internal::GetCapturedStdout()};
}

// A list with one executed and two pending steps. The amount on the executed step lets a test see
// that closing changes the pending ones and leaves the finished one as it was.
std::string steps_e_p_p() {
    model::TradeStep done = step("tp1", "executed");
    done.sell_amount_sol = 0.3;
    return model::steps_to_json_text({done, step("tp2", "pending"), step("tp3", "pending")});
}

// ---------------------------------------------------------------- what the snapshot is made of

TEST(ClosureCategory, CaseSensitiveTestsFirstMatchWins) {
    struct Case {
        const char* reason;
        const char* category;
    };
    // The rows with two keywords fix the order of the tests: stop loss comes before take profit,
    // trailing before manual, and manual before automated. Fully upper-case text such as "STOP
    // LOSS" matches none of the spellings and ends in OTHER.
    const Case cases[] = {
        {"Stop Loss triggered at -20%", "STOP LOSS"},
        {"stop_loss", "STOP LOSS"},
        {"stop_loss after take_profit", "STOP LOSS"},
        {"Take Profit Completed", "TAKE PROFIT"},
        {"take_profit", "TAKE PROFIT"},
        {"take_profit+manual", "TAKE PROFIT"},
        {"trailing stop hit", "TRAILING STOP"},
        {"trailing, manual", "TRAILING STOP"},
        {"TRAILING STOP", "OTHER"},
        {"STOP LOSS", "OTHER"},
        {"Manual Close (User Action)", "MANUAL"},
        {"manual", "MANUAL"},
        {"manual auto", "MANUAL"},
        {"auto sell", "AUTOMATED"},
        {"strategy exit", "AUTOMATED"},
        {"Auto", "OTHER"},
        {"", "OTHER"},
    };
    for (const auto& c : cases) EXPECT_EQ(closure_category(c.reason), c.category) << c.reason;
}

TEST(SellSnapshotTokenObject, CopiesTheCachedFiguresUnderTheirKeys) {
    model::LiveTokenData t = cached_token("MintAAA", 61.5, "bullish");
    t.activity_score = 1.5;
    t.buy_volume = 12.0;
    t.sell_volume = 3.0;
    t.total_volume = 15.0;
    // A value that is present but not a number, as opposed to bot_activity_ratio, which is left
    // unset; both must come out as null.
    t.explosion_score = kNaN;
    t.behavior_score = 0.7;
    t.buy_sell_ratio = 4.0;
    t.risk_level = "low";
    t.last_transaction = 1'700'000'123'456;

    const core::Json o = token_cache_data_object(t);
    // Fixing the number of keys makes an added or dropped key fail here even if no other line
    // looks at it.
    EXPECT_EQ(o.size(), 25u);
    EXPECT_EQ(o.at("comprehensive_score"), 61.5);
    // One figure appears under two keys, market_cap and current_market_cap, and the price is
    // doubled in the same way. Readers may use either name, so both have to stay equal.
    EXPECT_EQ(o.at("market_cap"), 45'000.0);
    EXPECT_EQ(o.at("current_market_cap"), 45'000.0);
    EXPECT_EQ(o.at("price"), 0.0021);
    EXPECT_EQ(o.at("current_price"), 0.0021);
    EXPECT_EQ(o.at("transaction_count"), 321);
    EXPECT_EQ(o.at("last_transaction"), 1'700'000'123'456);
    EXPECT_EQ(o.at("behavior_score"), 0.7);
    EXPECT_EQ(o.at("risk_level"), "low");
    EXPECT_EQ(o.at("zone_category"), "hot");
    // Absent optionals and non-finite figures are null, never a bogus number.
    EXPECT_TRUE(o.at("explosion_score").is_null());
    EXPECT_TRUE(o.at("bot_activity_ratio").is_null());
    EXPECT_TRUE(o.at("top_wallet_ratio").is_null());
    // Null and absent are different answers: unset figures keep their key with null, while these
    // two keys must not be in the object at all.
    EXPECT_FALSE(o.contains("macd_signal"));
    EXPECT_FALSE(o.contains("mint"));

    // A token that is not cached gives JSON null, not an empty object.
    EXPECT_TRUE(token_cache_data_or_null(std::nullopt).is_null());
    EXPECT_EQ(token_cache_data_or_null(t), o);
}

// ---------------------------------------------------------------- the printed summary

TEST(CloseSummaryText, ResultFeeAndDurationLines) {
    const std::int64_t closed = 1'700'000'090'000;
    struct Case {
        const char* name;
        // The values are given by position: net result in SOL, change in percent, category, fees,
        // gross amount, opening time, closing time. Swapping two of the numbers would still
        // compile.
        CloseSummary summary;
        std::vector<std::string> head;  // every line before "Opened"
    };
    // The sign of the net result picks the wording, never the change, so a profit may show −5.00%.
    // Minutes are cut to whole ones: 90,000 ms give 1 minute and 59,999 ms give 0. The fee share
    // is fees over gross, 0.002 / 0.1 = 2.00%, and shows 0.00% when gross is zero.
    const Case cases[] = {
        {"profit",
         {0.0123, 12.5, "TAKE PROFIT", 0.0, 0.1, closed - 90'000, closed},
         {"   Result: PROFIT (+0.012300000 SOL, +12.50%)", "   Win! Strategy: TAKE PROFIT",
          "   Trade Duration: 1 minutes (0.0 hours)"}},
        {"profit although the price fell",
         {0.01, -5.0, "MANUAL", 0.0, 0.1, closed, closed},
         {"   Result: PROFIT (+0.010000000 SOL, -5.00%)", "   Win! Strategy: MANUAL",
          "   Trade Duration: 0 minutes (0.0 hours)"}},
        {"loss",
         {-0.05, -25.0, "STOP LOSS", 0.002, 0.1, closed - 150 * 60'000, closed},
         {"   Result: LOSS (-0.050000000 SOL, -25.00%)", "   Loss. Strategy: STOP LOSS",
          "   Fees paid: 0.002000 SOL (2.00% of gross)", "   Trade Duration: 150 minutes (2.5 hours)"}},
        {"exactly zero whatever the change",
         {0.0, 15.0, "OTHER", 0.0, 0.1, closed - 59'999, closed},
         {"   Result: BREAKEVEN (0.000000000 SOL, 0.00%)", "   Even. Strategy: OTHER",
          "   Trade Duration: 0 minutes (0.0 hours)"}},
        {"not a number",
         {kNaN, 3.0, "AUTOMATED", 0.0, 0.1, closed, closed},
         {"   Result: BREAKEVEN (0.000000000 SOL, 0.00%)", "   Even. Strategy: AUTOMATED",
          "   Trade Duration: 0 minutes (0.0 hours)"}},
        {"zero gross amount shows no share",
         {-0.001, -1.0, "OTHER", 0.004, 0.0, closed, closed},
         {"   Result: LOSS (-0.001000000 SOL, -1.00%)", "   Loss. Strategy: OTHER",
          "   Fees paid: 0.004000 SOL (0.00% of gross)", "   Trade Duration: 0 minutes (0.0 hours)"}},
        {"fees that are not positive print nothing",
         {-0.001, -1.0, "OTHER", kNaN, 0.1, closed, closed},
         {"   Result: LOSS (-0.001000000 SOL, -1.00%)", "   Loss. Strategy: OTHER",
          "   Trade Duration: 0 minutes (0.0 hours)"}},
        {"opening time far outside any date",
         {-0.001, -1.0, "OTHER", -1.0, 0.1, std::numeric_limits<std::int64_t>::min(), closed},
         {"   Result: LOSS (-0.001000000 SOL, -1.00%)", "   Loss. Strategy: OTHER",
          "   Trade Duration: 0 minutes (0.0 hours)"}},
    };
    // The extreme opening time in the last case would overflow a plain subtraction from the
    // closing time; the expected duration for it is 0 minutes.
    for (const auto& c : cases) {
        std::string expected;
        for (const auto& line : c.head) expected += line + "\n";
        expected += "   Opened: " + core::format_timestamp(c.summary.opened_at) + "\n";
        expected += "   Closed: " + core::format_timestamp(c.summary.closed_at) + "\n";
        expected += rule();
        EXPECT_EQ(close_summary_text(c.summary), expected) << c.name;
    }
}

// ---------------------------------------------------------------- the close

using FeeCloseTest = ClosingTest;

TEST_F(FeeCloseTest, WritesTheSaleFiguresFeesAndSignals) {
    cache_->put(cached_token("MintAAA", 61.5, "bullish"));
    // The stored close reason is there to be overwritten, and the high of 35 lies below the sale's
    // change of 50 so that the two maximum columns checked later end up different.
    seed({.id = "t1", .amount_sol = 1.0, .max_change_pct = 35.0, .steps_json = steps_e_p_p(),
          .image = "https://img/t1.png", .close_reason = "old reason"});

    // The close is given no time of its own, so the date it writes can only be checked to lie
    // between two clock readings taken around the call.
    const std::int64_t before = core::now_millis();
    const Sale sale;
    auto out = close_sale(db(), "t1", sale);
    const std::int64_t after = core::now_millis();
    ASSERT_TRUE(out.status) << out.status.error();

    const model::TradeRecord t = trade("t1");
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    ASSERT_TRUE(t.close_date);
    EXPECT_GE(*t.close_date, before);
    EXPECT_LE(*t.close_date, after);
    EXPECT_EQ(t.sell_price, 2.0);
    // These three columns hold the result before fees, 1.5 − 1 = 0.5. Fees are taken off in
    // net_pnl alone, 0.5 − 0.002 = 0.498.
    EXPECT_EQ(t.pnl, 0.5);
    EXPECT_EQ(t.realized_pnl, 0.5);
    EXPECT_EQ(t.final_pnl, 0.5);
    EXPECT_EQ(t.change_pct, 50.0);
    EXPECT_EQ(t.final_change_pct, 50.0);
    // The final high is the larger of the stored 35 and the sale's 50, while max_change_pct itself
    // keeps its 35.
    EXPECT_EQ(t.final_max_change_pct, 50.0);
    EXPECT_EQ(t.token_image_url, "https://img/t1.png");
    // Both signals come from the cached token, as the sale passes neither of them in.
    EXPECT_EQ(t.comprehensive_score_at_sell, 61.5);
    EXPECT_EQ(t.macd_signal_at_sell, "bullish");
    EXPECT_EQ(t.close_reason, "take_profit");
    EXPECT_EQ(t.sell_fees_breakdown, sale.breakdown);
    EXPECT_EQ(t.effective_sell_price, 1.98);
    EXPECT_EQ(t.total_fees_sol, 0.002);
    EXPECT_EQ(t.net_pnl, 0.498);
    EXPECT_EQ(t.sell_response_raw, sale.response);
    EXPECT_EQ(step_statuses(t), (std::vector<std::string>{"executed", "cancelled", "cancelled"}));
    // The executed step keeps its 0.3, and that is not added to the proceeds again: the total sold
    // is 1.5 and not 1.8.
    EXPECT_EQ(t.steps[0].sell_amount_sol, 0.3);
    // Every sale's SOL, and nothing left to sell.
    EXPECT_EQ(t.total_sold_sol, 1.5);
    EXPECT_EQ(t.remaining_token_amount, 0.0);
    // A closed trade's price is the one it was sold at.
    EXPECT_EQ(t.current_price, 2.0);
    // Left as the sell found it.
    EXPECT_EQ(t.max_change_pct, 35.0);
    EXPECT_FALSE(transaction_open(db()));
    // The summary shows the result after fees, 0.498, although the stored pnl is 0.5; the
    // percentage is the sale's own change.
    EXPECT_NE(out.printed.find("   Result: PROFIT (+0.498000000 SOL, +50.00%)\n   Win! Strategy: TAKE PROFIT\n"),
              std::string::npos)
        << out.printed;
}

TEST_F(FeeCloseTest, FinalHighestChangeAndAbsentTexts) {
    struct Case {
        const char* name;
        double stored_max;
        double change;
        double final_max;
    };
    // A value that is not finite is left out of the comparison instead of winning or spoiling it:
    // with an infinite high the change of 20 is used, and with a NaN change the high of 35 stays.
    const Case cases[] = {
        {"change above the high", 35.0, 50.0, 50.0},
        {"change below the high", 35.0, -10.0, 35.0},
        {"high not finite", kInf, 20.0, 20.0},
        {"change not a number", 35.0, kNaN, 35.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::string("fm-") + c.name;
        seed({.id = id, .max_change_pct = c.stored_max});
        Sale sale;
        sale.change_pct = c.change;
        sale.breakdown = std::nullopt;
        sale.response = std::nullopt;
        auto out = close_sale(db(), id, sale);
        ASSERT_TRUE(out.status) << out.status.error();
        EXPECT_EQ(trade(id).final_max_change_pct, c.final_max);
        // The cell text carries the storage type in front of the value, so "null:" tells a real
        // NULL from an empty text.
        EXPECT_EQ(cell(id, "sell_fees_breakdown"), "null:");
        EXPECT_EQ(cell(id, "sell_response_raw"), "null:");
    }
}

TEST_F(FeeCloseTest, SnapshotIsTheTokensPictureAndTheSaleSummary) {
    const model::LiveTokenData token = cached_token("MintAAA", 61.5, "bullish");
    struct Case {
        const char* name;
        bool cached;
        Sale sale;
    };
    // JSON has no infinity or NaN, so these two figures test how the snapshot writes them. The
    // upper-case reason matches no category, which also makes the category OTHER.
    Sale odd_figures;
    odd_figures.reason = "TRAILING STOP";
    odd_figures.sell_price = kInf;
    odd_figures.change_pct = kNaN;
    odd_figures.proceeds_sol = 0.75;  // realised −0.25
    const Case cases[] = {
        {"cached token", true, Sale{}},
        {"token not cached", false, Sale{}},
        {"figures that are not finite", true, odd_figures},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::string("snap-") + c.name;
        // The cache is shared by all the cases and the first one fills it, so the uncached case
        // has to remove the token again.
        if (c.cached) cache_->put(token); else cache_->remove("MintAAA");
        seed({.id = id});
        auto out = close_sale(db(), id, c.sale);
        ASSERT_TRUE(out.status) << out.status.error();

        // The snapshot's timestamp must be the same instant as the stored close date, so the
        // expected text takes it from the row instead of reading the clock.
        const std::int64_t closed_at = *trade(id).close_date;
        // The snapshot's final_pnl is the result before fees on the seed's 1 SOL: 1.5 − 1.0 = 0.5
        // with the default sale and 0.75 − 1.0 = −0.25 with the odd figures.
        core::Json expected = {
            {"mem_cache_data", c.cached ? token_cache_data_object(token) : core::Json(nullptr)},
            {"price", core::json_number(c.sale.sell_price)},
            {"timestamp", closed_at},
            {"trade_summary",
             {{"close_reason", c.sale.reason},
              {"closure_category", std::string(closure_category(c.sale.reason))},
              {"final_change_pct", core::json_number(c.sale.change_pct)},
              {"final_pnl", core::json_number(c.sale.proceeds_sol - 1.0)}}},
        };
        // The debug part is built from the cached token, so without one the key is missing
        // altogether.
        if (c.cached) expected["debug"] = fake_debug_snapshot(token);
        // Compact, keys in byte order at every level.
        EXPECT_EQ(trade(id).sell_snapshot, core::dump_json(expected));
    }
}

TEST_F(FeeCloseTest, SnapshotLeavesDebugOutWithoutAWorkingBuilder) {
    struct Case {
        const char* name;
        DebugSnapshotBuilder builder;
    };
    // Having no builder and having one that throws must look the same from outside: the exception
    // may neither escape nor stop the close.
    const Case cases[] = {
        {"no builder", nullptr},
        {"builder that throws", [](const model::LiveTokenData&) -> core::Json { throw std::runtime_error("no candles"); }},
    };
    cache_->put(cached_token("MintAAA", 1.0, std::nullopt));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The builder is chosen when a database is opened, so each case opens its own. The token
        // cache is the fixture's, which keeps the rest of the snapshot filled.
        OpenOptions options;
        options.token_cache = cache_;
        options.debug_snapshot = c.builder;
        Database plain = open_ok(options);
        const std::string id = std::string("t-") + c.name;
        seed({.id = id});
        auto out = close_sale(plain, id, Sale{});
        ASSERT_TRUE(out.status) << out.status.error();

        auto snapshot = core::parse_json(*trade(id).sell_snapshot);
        ASSERT_TRUE(snapshot);
        EXPECT_FALSE(snapshot->contains("debug"));
        // The token's figures have to survive a failed builder, because they do not depend on it.
        EXPECT_TRUE(snapshot->at("mem_cache_data").is_object());
        EXPECT_EQ(cell(id, "comprehensive_score_at_sell"), "real:1.0");
    }
}

TEST_F(FeeCloseTest, PrintsTheSummaryWithTheStoredAmountAndOpeningTime) {
    struct Case {
        const char* name;
        TradeSeed seed;
        const char* fee_share;
        bool open_date_readable;
    };
    // The fee share is 0.002 over the stored amount: 2.00% of 0.1 and 0.50% of 0.4. With an
    // unreadable amount the line still shows 2.00%, the share that a base of 0.1 gives, even
    // though the result counts that amount as 0.
    const Case cases[] = {
        {"amount 0.1", {.id = "a", .amount_sol = 0.1}, "2.00", true},
        {"amount 0.4", {.id = "b", .amount_sol = 0.4}, "0.50", true},
        {"unreadable amount", {.id = "c", .amount_sql = "'abc'"}, "2.00", true},
        {"unreadable opening time", {.id = "d", .amount_sol = 0.1, .open_date_sql = "'yesterday'"}, "2.00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seed(c.seed);
        // The proceeds are chosen to give one net result in all the cases. For an amount of 0.1
        // they are 0.0815, so the trade realises −0.0185 and, less 0.002 in fees, −0.0205.
        Sale sale;
        sale.reason = "Stop Loss";
        sale.change_pct = -20.0;
        // Net −0.0205 whatever the amount (an unreadable one counts as 0).
        sale.proceeds_sol = (c.seed.amount_sql ? 0.0 : c.seed.amount_sol) - 0.0185;
        auto out = close_sale(db(), c.seed.id, sale);
        ASSERT_TRUE(out.status) << out.status.error();

        // The cell reads "integer:" followed by the number, so eight characters are skipped before
        // parsing.
        const std::int64_t closed_at = std::stoll(cell(c.seed.id, "close_date").substr(8));
        // An unreadable opening time is replaced by the closing time, which makes both printed
        // dates equal and the duration 0 minutes.
        const std::int64_t opened_at = c.open_date_readable ? c.seed.open_date : closed_at;
        const std::int64_t minutes = (closed_at - opened_at) / 60'000;
        const std::string expected = "   Result: LOSS (-0.020500000 SOL, -20.00%)\n"
                                     "   Loss. Strategy: STOP LOSS\n"
                                     "   Fees paid: 0.002000 SOL (" + std::string(c.fee_share) + "% of gross)\n"
                                     "   Trade Duration: " + std::to_string(minutes) + " minutes (" +
                                     core::format_fixed(static_cast<double>(minutes) / 60.0, 1) + " hours)\n"
                                     "   Opened: " + core::format_timestamp(opened_at) + "\n"
                                     "   Closed: " + core::format_timestamp(closed_at) + "\n" + rule();
        EXPECT_EQ(out.printed, expected);
    }
}

TEST_F(FeeCloseTest, RefusesWithoutChangingOrPrintingAnything) {
    seed({.id = "closed-1", .status = "closed", .steps_json = steps_e_p_p(), .close_reason = "Stop Loss"});
    // An open trade with pending steps that neither call names; the file comparison would show it
    // if a refusal touched the wrong row.
    seed({.id = "open-1", .steps_json = steps_e_p_p()});
    struct Case {
        std::string id;
        std::string error;
    };
    const Case cases[] = {
        {"closed-1", "Trade closed-1 is already closed"},
        {"no-such-trade", std::string(sql::NO_ROWS_ERROR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Comparing the whole file covers the steps as well, which a look at the status alone
        // would miss.
        const auto before = snapshot(file());
        auto out = close_sale(db(), c.id, Sale{});
        ASSERT_FALSE(out.status);
        EXPECT_EQ(out.status.error(), c.error);
        EXPECT_EQ(out.printed, "");
        EXPECT_EQ(snapshot(file()), before);
        // A refusal that left its transaction open would block later writers and make the next
        // BEGIN on this connection fail.
        EXPECT_FALSE(transaction_open(db()));
    }
}

TEST_F(FeeCloseTest, SecondCloseIsRefusedAndKeepsTheFirst) {
    seed({.id = "t1"});
    ASSERT_TRUE(close_sale(db(), "t1", Sale{}).status);
    const std::string first = row_text(file(), "t1");

    Sale again;
    // The reason and the price differ from the first sale, so a second write that got through
    // would change the row's text.
    again.reason = "manual";
    again.sell_price = 0.5;
    auto out = close_sale(db(), "t1", again);
    ASSERT_FALSE(out.status);
    EXPECT_EQ(out.status.error(), "Trade t1 is already closed");
    EXPECT_EQ(out.printed, "");
    EXPECT_EQ(row_text(file(), "t1"), first);
}

TEST_F(FeeCloseTest, FailedCloseLeavesStepsPendingAndTheTradeOpen) {
    seed({.id = "t1", .steps_json = steps_e_p_p()});
    const std::string before = row_text(file(), "t1");
    // The trigger fires only when a status turns to "closed", so it stops the close itself and
    // lets other updates pass. RAISE(ABORT) undoes just the failing statement and leaves the
    // transaction open, so the close has to roll back for itself; the check for an open
    // transaction below depends on that.
    exec_raw(file(),
             "CREATE TRIGGER block_close BEFORE UPDATE OF status ON trades WHEN NEW.status = 'closed' "
             "BEGIN SELECT RAISE(ABORT, 'close blocked'); END");

    auto out = close_sale(db(), "t1", Sale{});
    ASSERT_FALSE(out.status);
    EXPECT_NE(out.status.error().find("close blocked"), std::string::npos) << out.status.error();
    EXPECT_EQ(out.printed, "");
    EXPECT_FALSE(transaction_open(db()));
    EXPECT_EQ(row_text(file(), "t1"), before);
    // Read through the model as well as the raw row: the steps must not be cancelled for a close
    // that did not happen.
    EXPECT_EQ(step_statuses(trade("t1")), (std::vector<std::string>{"executed", "pending", "pending"}));
}

TEST_F(FeeCloseTest, UnreadableStepListIsLoggedKeptAndDoesNotBlockTheClose) {
    struct Case {
        const char* name;
        // A step list can be seeded as text or as a raw SQL expression; the second form is needed
        // to store a value that is not text. With neither set, the column is expected to be
        // unreadable as well.
        std::optional<std::string> steps_json;
        std::optional<std::string> steps_sql;
    };
    const Case cases[] = {
        {"null", std::nullopt, std::nullopt},
        {"not json", "[{", std::nullopt},
        {"a blob", std::nullopt, "x'5b5d'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::string("bad-steps-") + c.name;
        seed({.id = id, .steps_json = c.steps_json, .steps_sql = c.steps_sql});
        // Kept with its storage type, so the later comparison also notices a blob rewritten as
        // text or a NULL turned into an empty list.
        const std::string before = cell(id, "steps_json");

        core::LogCapture log;
        auto out = close_sale(db(), id, Sale{});
        ASSERT_TRUE(out.status) << out.status.error();
        EXPECT_EQ(cell(id, "status"), "text:closed");
        EXPECT_EQ(cell(id, "steps_json"), before);
        // The close succeeds in spite of the bad list, so the log is the one place where the
        // problem shows up.
        EXPECT_TRUE(log.contains("step list")) << "no warning logged";
        EXPECT_NE(out.printed.find("Result: PROFIT"), std::string::npos);
    }
}

// A lookup made inside the write transaction would hold the database lock for as long as the cache
// takes, so all lookups have to be finished before it begins.
TEST_F(FeeCloseTest, AsksTheTokenCacheBeforeTakingTheWriteLock) {
    auto probe = std::make_shared<TransactionProbeCache>();
    probe->token = cached_token("MintAAA", 12.0, "bullish");
    OpenOptions options;
    options.token_cache = probe;
    options.debug_snapshot = fake_debug_snapshot;
    Database probed = open_ok(options);
    // The connection handle exists only after opening, while the options need the probe
    // beforehand, so the handle is filled in afterwards and before the close.
    probe->watched = probed.connection().getHandle();
    seed({.id = "t1"});

    auto out = close_sale(probed, "t1", Sale{});
    ASSERT_TRUE(out.status) << out.status.error();
    // Without this check the loop would pass on an empty list, that is, even if the cache had not
    // been asked at all.
    ASSERT_FALSE(probe->asked_inside_transaction.empty());
    for (bool inside : probe->asked_inside_transaction) EXPECT_FALSE(inside);
    // Shows that the answer obtained before the lock is what reached the row.
    EXPECT_EQ(cell("t1", "macd_signal_at_sell"), "text:bullish");
}

}  // namespace
}  // namespace vexarin::database::test::trade_closing
