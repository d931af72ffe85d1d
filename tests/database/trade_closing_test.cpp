// Closing trades at a sell price: one trade by id, and the open trades of a
// token with a sell snapshot (with and without a reason).
#include "database/trade_closing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "database/sql.hpp"
#include "database/trade_closing_fixtures.hpp"

namespace vexarin::database::test::trade_closing {
namespace {

// Runs the closes by id and by mint against a SQLite file and judges them by what they left there.
// The usual path is to seed rows over a side connection, call a close on the store, then read the
// rows back over a side connection, which sees committed data only. A close by id succeeds as a
// whole or returns an error and leaves its row as it was. A close by mint picks the token's trades
// with status open and returns their ids; the variant with a reason also goes on past rows it
// cannot handle.
constexpr std::int64_t kCloseDate = 1'700'000'900'000;
const double kInf = std::numeric_limits<double>::infinity();

// Works on its own copy. The closes by mint are compared through it, so the tests do not depend on
// the order in which the ids come back.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Four steps in three states: one executed, two pending, one already cancelled. A close should
// change exactly the two pending ones, and the executed step carries a price, time and signature
// so that a rewrite which lost them would show.
std::string three_steps() {
    model::TradeStep done = step("tp1", "executed");
    done.sell_price = 1.15;
    done.executed_at = 1'700'000'100'000;
    done.signature = "sig-tp1";
    return model::steps_to_json_text({done, step("tp2", "pending"), step("tp3", "pending"), step("tp4", "cancelled")});
}

// ---------------------------------------------------------------- close by id

using CloseByIdTest = ClosingTest;

// The seeds leave remaining_token_amount at 0, so the holding has to follow from amount_sol /
// buy_price. Profit is then holding * sell price - amount_sol.
TEST_F(CloseByIdTest, FiguresComeFromTheStoredBuyPriceAndAmount) {
    struct Case {
        const char* name;
        double buy, amount, stored_max, sell;
        double change, pnl, max_change, final_max;
    };
    // First row: 1.0 SOL at 0.5 buys 2 tokens, sold at 1.0 for 2 SOL, so pnl is 2 - 1 = 1 and the
    // change is 100 %. Third row: 0.5 SOL at 2.0 buys 0.25 tokens, sold at 1.0 for 0.25 SOL, so
    // pnl is -0.25 and the change -50 %. The last two columns differ only for the infinite high:
    // max_change_pct keeps it, while the final value falls back to the change at this sell, 20.
    const Case cases[] = {
        {"sell at twice the buy price", 0.5, 1.0, 0.0, 1.0, 100.0, 1.0, 100.0, 100.0},
        {"stored highest change stays above", 1.0, 2.0, 50.0, 1.2, 20.0, 0.4, 50.0, 50.0},
        {"loss keeps the earlier high", 2.0, 0.5, 10.0, 1.0, -50.0, -0.25, 10.0, 10.0},
        // Neither a bought amount nor a price tells what is held: nothing is
        // sold, and the SOL invested is the loss.
        {"zero buy price: no holding to sell", 0.0, 1.0, 0.0, 3.0, 0.0, -1.0, 0.0, 0.0},
        {"infinite stored high is not trusted", 1.0, 1.0, kInf, 1.2, 20.0, 0.2, kInf, 20.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::string("t-") + c.name;
        seed({.id = id, .amount_sol = c.amount, .buy_price = c.buy, .max_change_pct = c.stored_max,
              .image = "https://img/a.png"});

        auto changed = close_trade_by_id_with_reason(db(), id, c.sell, kCloseDate, "Manual Close (User Action)");
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(*changed, 1u);

        const model::TradeRecord t = trade(id);
        EXPECT_EQ(t.status, model::TradeStatus::closed);
        EXPECT_EQ(t.sell_price, c.sell);
        EXPECT_EQ(t.current_price, c.sell);
        EXPECT_EQ(t.close_date, kCloseDate);
        // Computed figures are compared with a rounding tolerance, since (1.2 - 1.0) * 100 is not
        // exactly 20 in binary. The prices and the date above are stored as passed in and must
        // match exactly.
        EXPECT_DOUBLE_EQ(t.change_pct, c.change);
        EXPECT_DOUBLE_EQ(t.pnl, c.pnl);
        EXPECT_DOUBLE_EQ(t.realized_pnl, c.pnl);
        // Stops the test if one of the three is NULL, because the lines below dereference them.
        ASSERT_TRUE(t.final_pnl && t.final_change_pct && t.final_max_change_pct);
        EXPECT_DOUBLE_EQ(*t.final_pnl, c.pnl);
        EXPECT_DOUBLE_EQ(*t.final_change_pct, c.change);
        EXPECT_DOUBLE_EQ(*t.final_max_change_pct, c.final_max);
        EXPECT_DOUBLE_EQ(t.max_change_pct, c.max_change);
        EXPECT_EQ(t.remaining_token_amount, 0.0);
        EXPECT_EQ(t.token_image_url, "https://img/a.png");
        // A transaction left open here would keep the store's connection out of autocommit and
        // affect the next case, which uses the same store.
        EXPECT_FALSE(transaction_open(db()));
    }
}

// A reason of nothing but spaces counts as blank. The order of choice is the given reason if not
// blank, then the stored one, then the fixed text.
TEST_F(CloseByIdTest, BlankReasonKeepsTheStoredOneOrFallsBackToTakeProfit) {
    struct Case {
        std::optional<std::string> stored;
        std::string given;
        std::string expected;
    };
    // The last row shows that blankness is only tested, not trimmed away: a padded reason is
    // stored with its spaces.
    const Case cases[] = {
        {std::nullopt, "", "Take Profit Completed"},
        {std::nullopt, "   ", "Take Profit Completed"},
        {"Stop Loss", "", "Stop Loss"},
        {"Stop Loss", "  ", "Stop Loss"},
        {"Stop Loss", "Manual Close (User Action)", "Manual Close (User Action)"},
        {std::nullopt, " padded ", " padded "},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "reason-" + std::to_string(n++);
        SCOPED_TRACE(id + " given '" + c.given + "'");
        seed({.id = id, .close_reason = c.stored});
        ASSERT_TRUE(close_trade_by_id_with_reason(db(), id, 1.1, kCloseDate, c.given));
        EXPECT_EQ(trade(id).close_reason, c.expected);
    }
}

TEST_F(CloseByIdTest, PendingStepsAreCancelledOthersKept) {
    // A close by id accepts a partly sold trade as well as an open one; the closes by mint leave
    // partial trades alone.
    for (const char* status : {"open", "partial"}) {
        SCOPED_TRACE(status);
        const std::string id = std::string("steps-") + status;
        seed({.id = id, .status = status, .steps_json = three_steps()});
        ASSERT_TRUE(close_trade_by_id_with_reason(db(), id, 1.3, kCloseDate, "x"));

        const model::TradeRecord t = trade(id);
        EXPECT_EQ(t.status, model::TradeStatus::closed);
        EXPECT_EQ(step_statuses(t), (std::vector<std::string>{"executed", "cancelled", "cancelled", "cancelled"}));
        ASSERT_EQ(t.steps.size(), 4u);
        // The executed step must come through the rewrite of the list with its sale details
        // intact.
        EXPECT_EQ(t.steps[0].sell_price, 1.15);
        EXPECT_EQ(t.steps[0].executed_at, 1'700'000'100'000);
        EXPECT_EQ(t.steps[0].signature, "sig-tp1");
        EXPECT_EQ(t.steps[1].id, "tp2");
    }
}

// The step list is the one part of the row that may be unreadable without failing the close; an
// unreadable buy price does fail it, see UnreadableFiguresFailTheWholeClose.
TEST_F(CloseByIdTest, UnreadableStepListIsLoggedKeptAndDoesNotBlockTheClose) {
    struct Case {
        const char* name;
        std::optional<std::string> steps_json;
        std::optional<std::string> steps_sql;
    };
    // The first four go in through steps_json, where nullopt becomes NULL. The last uses
    // steps_sql, which puts the bare number into the INSERT in place of a bound text.
    const Case cases[] = {
        {"null", std::nullopt, std::nullopt},
        {"not json", "pending, pending", std::nullopt},
        {"an object", R"({"id":"tp1","status":"pending"})", std::nullopt},
        {"a step without status", R"([{"id":"tp1","profit_pct_target":1,"sell_percentage":2}])", std::nullopt},
        {"an integer", std::nullopt, "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::string("bad-steps-") + c.name;
        seed({.id = id, .steps_json = c.steps_json, .steps_sql = c.steps_sql});
        // Holds the storage type along with the value, so replacing NULL by an empty list would
        // show as "null:" turning into "text:[]".
        const std::string before = cell(id, "steps_json");

        // Has to exist before the close, and is made anew for each case so that a warning from an
        // earlier case is not taken for this one's.
        core::LogCapture log;
        auto changed = close_trade_by_id_with_reason(db(), id, 2.0, kCloseDate, "x");
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(trade(id).status, model::TradeStatus::closed);
        EXPECT_EQ(cell(id, "steps_json"), before);
        EXPECT_TRUE(log.contains("step list")) << "no warning logged";
    }
}

// The signals are looked up by the trade's own mint. With no cached token both columns are NULL,
// and a token without a signal still gives its score.
TEST_F(CloseByIdTest, StoresTheTokensSignalsAtTheSell) {
    struct Case {
        const char* name;
        std::optional<model::LiveTokenData> token;
        std::string score;
        std::string macd;
    };
    const Case cases[] = {
        {"cached with a signal", cached_token("MintAAA", 42.5, "bullish"), "real:42.5", "text:bullish"},
        {"cached without a signal", cached_token("MintAAA", 7.0, std::nullopt), "real:7.0", "null:"},
        {"another token cached", cached_token("MintZZZ", 9.0, "bearish"), "null:", "null:"},
        {"not cached", std::nullopt, "null:", "null:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::string("sig-") + c.name;
        // The cache lives as long as the test, so a token put in by an earlier case would
        // otherwise still answer for the later ones.
        cache_->remove("MintAAA");
        cache_->remove("MintZZZ");
        if (c.token) cache_->put(*c.token);
        seed({.id = id});
        ASSERT_TRUE(close_trade_by_id_with_reason(db(), id, 1.0, kCloseDate, "x"));
        // Read as a raw cell because NULL and a score of 0 must stay distinct: "null:" against
        // "real:0.0".
        EXPECT_EQ(cell(id, "comprehensive_score_at_sell"), c.score);
        EXPECT_EQ(cell(id, "macd_signal_at_sell"), c.macd);
    }
}

// A lookup made inside the transaction would keep other writers waiting on the file while the
// cache answers.
TEST_F(CloseByIdTest, AsksTheTokenCacheBeforeTakingTheWriteLock) {
    auto probe = std::make_shared<TransactionProbeCache>();
    probe->token = cached_token("MintAAA", 12.0, "bullish");
    OpenOptions options;
    options.token_cache = probe;
    Database probed = open_ok(options);
    // The handle exists only once the store is open, yet the cache must be handed over at opening,
    // so it is filled in afterwards. Until then the probe notes false. The probe does not own the
    // handle.
    probe->watched = probed.connection().getHandle();
    seed({.id = "t1"});

    ASSERT_TRUE(close_trade_by_id_with_reason(probed, "t1", 1.0, kCloseDate, "x"));
    // Without this the loop below would pass even if the cache had never been asked.
    ASSERT_FALSE(probe->asked_inside_transaction.empty());
    for (bool inside : probe->asked_inside_transaction) EXPECT_FALSE(inside);
    // Shows that the answer obtained before the transaction is the one that gets written.
    EXPECT_EQ(cell("t1", "comprehensive_score_at_sell"), "real:12.0");
}

TEST_F(CloseByIdTest, RefusesWithoutChangingAnything) {
    // This row has pending steps and a reason of its own, so cancelling the steps or replacing the
    // reason before the refusal would show in the comparison.
    seed({.id = "closed-1", .status = "closed", .steps_json = three_steps(), .close_reason = "Stop Loss"});
    // Never named in a close here; it would reveal an update that is not limited to the requested
    // id.
    seed({.id = "open-1", .steps_json = three_steps()});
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
        const auto before = snapshot(file());
        auto changed = close_trade_by_id_with_reason(db(), c.id, 9.0, kCloseDate, "Manual Close (User Action)");
        ASSERT_FALSE(changed);
        EXPECT_EQ(changed.error(), c.error);
        EXPECT_EQ(snapshot(file()), before);
        EXPECT_FALSE(transaction_open(db()));
    }
}

TEST_F(CloseByIdTest, SecondCloseIsRefusedAndKeepsTheFirst) {
    seed({.id = "t1", .buy_price = 1.0});
    ASSERT_TRUE(close_trade_by_id_with_reason(db(), "t1", 2.0, kCloseDate, "first"));
    const std::string first = row_text(file(), "t1");

    // Price, date and reason all differ from the first close, so any column written a second time
    // changes the row text.
    auto again = close_trade_by_id_with_reason(db(), "t1", 0.5, kCloseDate + 1000, "second");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Trade t1 is already closed");
    EXPECT_EQ(row_text(file(), "t1"), first);
}

// RAISE(ABORT) undoes only the statement that hit the trigger and leaves the transaction open.
// Anything written earlier in it, such as cancelled steps, disappears only if the close rolls
// back.
TEST_F(CloseByIdTest, FailedCloseLeavesStepsPendingAndTheTradeOpen) {
    seed({.id = "t1", .steps_json = three_steps()});
    const std::string before = row_text(file(), "t1");
    exec_raw(file(),
             "CREATE TRIGGER block_close BEFORE UPDATE OF status ON trades WHEN NEW.status = 'closed' "
             "BEGIN SELECT RAISE(ABORT, 'close blocked'); END");

    auto changed = close_trade_by_id_with_reason(db(), "t1", 2.0, kCloseDate, "x");
    ASSERT_FALSE(changed);
    EXPECT_NE(changed.error().find("close blocked"), std::string::npos) << changed.error();
    EXPECT_FALSE(transaction_open(db()));
    EXPECT_EQ(row_text(file(), "t1"), before);
    EXPECT_EQ(step_statuses(trade("t1")), (std::vector<std::string>{"executed", "pending", "pending", "cancelled"}));

    // Nothing of the failed attempt lingers: once the obstacle is gone the
    // close goes through.
    exec_raw(file(), "DROP TRIGGER block_close");
    ASSERT_TRUE(close_trade_by_id_with_reason(db(), "t1", 2.0, kCloseDate, "x"));
    EXPECT_EQ(trade("t1").status, model::TradeStatus::closed);
}

TEST_F(CloseByIdTest, UnreadableFiguresFailTheWholeClose) {
    // The text cannot be turned into a number, so SQLite keeps it as text and reading it as a
    // price fails.
    seed({.id = "t1", .steps_json = three_steps(), .buy_price_sql = "'not a price'"});
    const std::string before = row_text(file(), "t1");
    auto changed = close_trade_by_id_with_reason(db(), "t1", 2.0, kCloseDate, "x");
    ASSERT_FALSE(changed);
    // The reader's error reaches the caller unchanged; no default price is put in its place.
    EXPECT_EQ(changed.error(), "Invalid column type Text at index: 0, name: buy_price");
    EXPECT_EQ(row_text(file(), "t1"), before);
    EXPECT_FALSE(transaction_open(db()));
}

// ---------------------------------------------------------------- closes by mint

// Trades around one token: two open ones (one bought at price 0), a partial
// and a closed one of the same token, and an open one of another token.
class CloseByMintTest : public ClosingTest {
protected:
    // The base must run first, since seeding needs its database file. The row texts are taken
    // last, once the rows are complete.
    void SetUp() override {
        ClosingTest::SetUp();
        // The values are chosen to show what a close overwrites: a high of 150 lies above the 100
        // % change at a sell price of 2, and the earlier realized_pnl of 0.05 must be replaced by
        // 1.0, not added to it.
        seed({.id = "open-a", .amount_sol = 1.0, .buy_price = 1.0, .max_change_pct = 150.0, .realized_pnl = 0.05,
              .steps_json = three_steps(), .image = "https://img/a.png", .close_reason = "earlier"});
        seed({.id = "open-zero", .amount_sol = 1.0, .buy_price = 0.0});
        seed({.id = "partial", .status = "partial", .steps_json = three_steps()});
        seed({.id = "closed", .status = "closed"});
        seed({.id = "other-mint", .mint = "MintBBB"});
        for (const char* id : {"partial", "closed", "other-mint"}) untouched_[id] = row_text(file(), id);
    }

    // Compares whole rows, so a change to any column of the partial, closed or other-mint trade
    // counts.
    void expect_bystanders_untouched() {
        for (const auto& [id, text] : untouched_) EXPECT_EQ(row_text(file(), id), text) << id;
    }

    // Row text by trade id, as it stood at the end of SetUp.
    std::map<std::string, std::string> untouched_;
};

// This variant writes fewer columns than a close by id: of the final values only final_pnl is set,
// and current_price does not move to the sell price.
TEST_F(CloseByMintTest, SnapshotCloseSettlesTheMoneyAndLeavesTheRest) {
    const std::string snapshot = R"({"price":2.0,"source":"ui"})";
    auto ids = close_open_trade_by_mint_with_snapshot(db(), "MintAAA", 2.0, kCloseDate, snapshot);
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(sorted(*ids), (std::vector<std::string>{"open-a", "open-zero"}));

    const model::TradeRecord a = trade("open-a");
    EXPECT_EQ(a.status, model::TradeStatus::closed);
    EXPECT_EQ(a.sell_price, 2.0);
    EXPECT_EQ(a.close_date, kCloseDate);
    EXPECT_DOUBLE_EQ(a.change_pct, 100.0);
    EXPECT_EQ(a.sell_snapshot, snapshot);
    // The money of every close: 1 token sold at 2 for 1 SOL invested.
    EXPECT_DOUBLE_EQ(a.pnl, 1.0);
    EXPECT_DOUBLE_EQ(a.realized_pnl, 1.0);
    EXPECT_EQ(a.final_pnl, 1.0);
    EXPECT_DOUBLE_EQ(a.net_pnl, 1.0);
    EXPECT_EQ(a.remaining_token_amount, 0.0);
    EXPECT_EQ(step_statuses(a), (std::vector<std::string>{"executed", "cancelled", "cancelled", "cancelled"}));
    // The other final values, highs and the reason stay as they were.
    EXPECT_EQ(a.final_change_pct, std::nullopt);
    EXPECT_EQ(a.final_max_change_pct, std::nullopt);
    EXPECT_EQ(a.max_change_pct, 150.0);
    EXPECT_EQ(a.current_price, 1.5);
    EXPECT_EQ(a.close_reason, "earlier");

    // Bought at 0 with no recorded amount: nothing countable was held.
    EXPECT_EQ(cell("open-zero", "status"), "text:closed");
    EXPECT_EQ(cell("open-zero", "pnl"), "real:-1.0");
    EXPECT_EQ(cell("open-zero", "change_pct"), "real:0.0");
    expect_bystanders_untouched();
}

TEST_F(CloseByMintTest, AbsentSnapshotIsStoredAsNull) {
    // Puts an old value in first, so the test can tell NULL being written from the column merely
    // being left alone.
    exec_raw(file(), "UPDATE trades SET sell_snapshot = 'old' WHERE id = 'open-a'");
    ASSERT_TRUE(close_open_trade_by_mint_with_snapshot(db(), "MintAAA", 2.0, kCloseDate, std::nullopt));
    EXPECT_EQ(cell("open-a", "sell_snapshot"), "null:");
}

// Unlike the plain snapshot close, this one also sets the final change figures, the token's
// signals and the reason, which replaces the stored "earlier" without trimming.
TEST_F(CloseByMintTest, ReasonCloseUsesExactFiguresAndStoresTheReasonAsGiven) {
    cache_->put(cached_token("MintAAA", 33.0, "bearish"));
    for (const std::string reason : {"", "  Stop Loss  "}) {
        SCOPED_TRACE("reason '" + reason + "'");
        // The second pass needs open trades again and nothing counted as sold. realized_pnl still
        // holds 1.0 from the first pass, so expecting 1.0 again also shows that profits are not
        // added up.
        exec_raw(file(), "UPDATE trades SET status = 'open', total_sold_sol = 0 WHERE id IN ('open-a', 'open-zero')");
        auto ids = close_open_trade_by_mint_with_snapshot_and_reason(db(), "MintAAA", 2.0, kCloseDate, "{}", reason);
        ASSERT_TRUE(ids) << ids.error();
        EXPECT_EQ(sorted(*ids), (std::vector<std::string>{"open-a", "open-zero"}));

        const model::TradeRecord a = trade("open-a");
        EXPECT_EQ(a.status, model::TradeStatus::closed);
        EXPECT_EQ(a.sell_price, 2.0);
        EXPECT_EQ(a.close_date, kCloseDate);
        EXPECT_EQ(a.sell_snapshot, "{}");
        EXPECT_DOUBLE_EQ(a.pnl, 1.0);
        EXPECT_DOUBLE_EQ(a.change_pct, 100.0);
        EXPECT_DOUBLE_EQ(a.realized_pnl, 1.0);
        EXPECT_EQ(a.final_pnl, 1.0);
        EXPECT_EQ(a.final_change_pct, 100.0);
        // The larger of the stored high, 150, and the change at this sell, 100.
        EXPECT_EQ(a.final_max_change_pct, 150.0);
        EXPECT_EQ(a.token_image_url, "https://img/a.png");
        EXPECT_EQ(a.comprehensive_score_at_sell, 33.0);
        EXPECT_EQ(a.macd_signal_at_sell, "bearish");
        EXPECT_EQ(a.close_reason, reason);
        EXPECT_EQ(a.remaining_token_amount, 0.0);
        EXPECT_EQ(step_statuses(a), (std::vector<std::string>{"executed", "cancelled", "cancelled", "cancelled"}));
        // Highs and current price stay.
        EXPECT_EQ(a.max_change_pct, 150.0);
        EXPECT_EQ(a.current_price, 1.5);

        const model::TradeRecord zero = trade("open-zero");
        EXPECT_EQ(zero.status, model::TradeStatus::closed);
        EXPECT_EQ(zero.pnl, -1.0);
        EXPECT_EQ(zero.change_pct, 0.0);
        expect_bystanders_untouched();
    }
}

// One bad trade must not stop the others of the same token. The failures go to the log, not into
// the result.
TEST_F(CloseByMintTest, ReasonCloseSkipsTradesItCannotReadOrWrite) {
    seed({.id = "bad-row", .buy_price_sql = "'abc'"});
    seed({.id = "blocked"});
    // Fires on an update of any column of this one row, so neither its steps nor its status can be
    // written.
    exec_raw(file(),
             "CREATE TRIGGER block_one BEFORE UPDATE ON trades WHEN OLD.id = 'blocked' "
             "BEGIN SELECT RAISE(ABORT, 'blocked by test'); END");

    core::LogCapture log;
    auto ids = close_open_trade_by_mint_with_snapshot_and_reason(db(), "MintAAA", 2.0, kCloseDate, std::nullopt,
                                                                 "Stop Loss");
    ASSERT_TRUE(ids) << ids.error();
    // The result lists the trades found open, including the two that stay open, so an id in it
    // does not prove that the trade was closed.
    EXPECT_EQ(sorted(*ids), (std::vector<std::string>{"bad-row", "blocked", "open-a", "open-zero"}));
    EXPECT_EQ(cell("bad-row", "status"), "text:open");
    EXPECT_EQ(cell("blocked", "status"), "text:open");
    EXPECT_EQ(cell("open-a", "status"), "text:closed");
    EXPECT_EQ(cell("open-zero", "status"), "text:closed");

    bool logged_failure = false;
    for (const auto& r : log.records()) {
        // Level, trade id and cause must all be in the same record; separate messages that each
        // hold a part do not count.
        if (r.level == core::LogLevel::Error && r.message.starts_with("Failed to update trade blocked: ") &&
            r.message.find("blocked by test") != std::string::npos) {
            logged_failure = true;
        }
    }
    EXPECT_TRUE(logged_failure);
    EXPECT_TRUE(log.contains("bad-row"));
}

// Finding nothing to close is a success with an empty list, in both variants.
TEST_F(CloseByMintTest, TokenWithoutOpenTradesGivesNoIdsAndChangesNothing) {
    const auto before = snapshot(file());
    for (const char* mint : {"MintCCC", ""}) {
        auto plain = close_open_trade_by_mint_with_snapshot(db(), mint, 2.0, kCloseDate, "{}");
        auto reasoned = close_open_trade_by_mint_with_snapshot_and_reason(db(), mint, 2.0, kCloseDate, "{}", "x");
        ASSERT_TRUE(plain && reasoned);
        EXPECT_TRUE(plain->empty());
        EXPECT_TRUE(reasoned->empty());
    }
    EXPECT_EQ(snapshot(file()), before);
}

// A failing query must come back as an error, since an empty list would read as a token without
// open trades.
TEST_F(CloseByMintTest, FailingIdQueryIsReturned) {
    exec_raw(file(), "ALTER TABLE trades RENAME TO trades_elsewhere");
    auto plain = close_open_trade_by_mint_with_snapshot(db(), "MintAAA", 2.0, kCloseDate, "{}");
    auto reasoned = close_open_trade_by_mint_with_snapshot_and_reason(db(), "MintAAA", 2.0, kCloseDate, "{}", "x");
    ASSERT_FALSE(plain);
    ASSERT_FALSE(reasoned);
    EXPECT_NE(plain.error().find("no such table: trades"), std::string::npos) << plain.error();
    EXPECT_NE(reasoned.error().find("no such table: trades"), std::string::npos) << reasoned.error();
}

}  // namespace
}  // namespace vexarin::database::test::trade_closing
