// Opening a trade under the limits, the live re-pricing of open trades, the
// due take-profit steps, and the one-row reads of a trade.
#include "database/trade_opening.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "database/sql.hpp"
#include "database/trade_single_reads.hpp"
#include "trade_write_fixtures.hpp"

namespace vexarin::database::test::trade_writes {
namespace {

// Checks how trades are stored, re-priced and read back, with exact values and exact error texts.
// The calls being checked go through db(), while rows are seeded, altered and read back through
// side(), so a result counts when it has reached the database and not just the store's own
// connection. Refusals are checked by comparing row counts or a snapshot of the file from before
// and after the call. Loops over case tables clear the trades or the cached token first where rows
// or signals of an earlier case would change the next result.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A record with every stored field set, so a column bound to the wrong
// parameter shows up as a mismatch on read-back.
model::TradeRecord full_trade(const std::string& id, const std::string& mint) {
    model::TradeRecord t;
    t.id = id;
    t.mint = mint;
    t.symbol = "PEPE";
    t.name = "Pepe Coin";
    t.amount_sol = 0.25;
    t.buy_price = 0.0000123;
    t.sell_price = 0.0000456;
    t.open_date = kOpenDate + 1;
    t.close_date = kOpenDate + 2;
    t.status = model::TradeStatus::partial;
    t.mode = model::TradeMode::real;
    t.signature = "5igSig";
    t.max_change_pct = 12.5;
    t.is_auto = true;
    t.auto_sell_forbidden = true;
    t.strategy = "rsi";
    t.image = "https://img/pepe.png";
    t.buy_fees_breakdown = R"({"base":0.000005})";
    t.sell_fees_breakdown = R"({"base":0.000006})";
    t.effective_buy_price = 0.0000125;
    t.effective_sell_price = 0.0000450;
    t.total_fees_sol = 0.0021;
    t.net_pnl = -0.003;
    t.take_profit_mode = "partial_steps";
    // The amounts agree with each other: 0.25 SOL at 0.0000123 buys about 20325.2 tokens, and the
    // 5324.7 sold by the executed first step leave 15000.5.
    t.original_token_amount = 20325.2;
    t.remaining_token_amount = 15000.5;
    t.total_sold_sol = 0.07;
    t.realized_pnl = 0.011;
    t.steps = {step("tp1", 15.0, "executed"), step("tp2", 35.0)};
    t.steps[0].sell_token_amount = 5324.7;
    t.token_image_url = "https://img/pepe-large.png";
    t.buy_response_raw = R"({"sig":"buy"})";
    t.sell_response_raw = R"({"sig":"sell"})";
    t.buy_snapshot = R"({"at":"buy"})";
    t.sell_snapshot = R"({"at":"sell"})";
    // Never stored: the cache's values of the moment win.
    t.comprehensive_score_at_buy = 1.0;
    t.macd_signal_at_buy = "from-record";
    return t;
}

// An ordinary open trade for cases where only the limits or the id matter; whatever is not set
// here keeps the record's default.
model::TradeRecord plain_trade(const std::string& id, const std::string& mint) {
    model::TradeRecord t;
    t.id = id;
    t.mint = mint;
    t.symbol = "SYM";
    t.name = "Token";
    t.amount_sol = 0.1;
    t.buy_price = 0.001;
    t.open_date = kOpenDate;
    t.status = model::TradeStatus::open;
    t.mode = model::TradeMode::simulation;
    t.take_profit_mode = "sell_all";
    return t;
}

class TradeInsertTest : public TradeStoreTest {
protected:
    // Writes the limit through side(), so an insert sees it only by reading the table at the time
    // of the call. With the global row deleted the UPDATE matches nothing, so call this before any
    // such DELETE.
    void set_max_concurrent(std::int64_t max) {
        side().exec("UPDATE global_trading_config SET max_concurrent_trades = " + std::to_string(max));
    }
};

TEST_F(TradeInsertTest, StoresEveryFieldAndTheCacheSignalsOfTheMoment) {
    cache_->put(token("MintP", 77.5, "bullish"));
    const model::TradeRecord t = full_trade("T1", "MintP");
    ASSERT_TRUE(insert_trade_with_limit_check(db(), t, 5).ok());

    // Starts from the record that was passed in and changes just what the insert decides itself:
    // the 1.0 and "from-record" of full_trade must have given way to the cached 77.5 and
    // "bullish".
    model::TradeRecord expected = t;
    expected.comprehensive_score_at_buy = 77.5;
    expected.macd_signal_at_buy = "bullish";
    // The rest is what the table's defaults give a new row.
    expected.current_price = 0.0;
    expected.change_pct = 0.0;
    expected.pnl = 0.0;
    EXPECT_EQ(stored_trade(side(), "T1"), expected);
    // A transaction left open would keep its lock and make the next BEGIN on this connection fail,
    // so success and refusal alike must end it.
    EXPECT_FALSE(in_transaction(db()));
}

TEST_F(TradeInsertTest, SignalsAreNullWhatTheCacheDoesNotKnow) {
    struct Case {
        std::optional<model::LiveTokenData> cached;
        SqlValue score;
        SqlValue macd;
    };
    // An unknown token gives two nulls, and a token without a MACD signal still gives its score.
    // The last case keeps a score of 0.0 apart from null: zero is a real value and must be stored
    // as such.
    const Case cases[] = {
        {std::nullopt, nullptr, nullptr},
        {token("MintQ", 12.0, std::nullopt), 12.0, nullptr},
        {token("MintQ", 0.0, "bearish"), 0.0, std::string("bearish")},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Drops the token of the previous case, otherwise the case without a cached token would
        // depend on its place in the list.
        cache_->remove("MintQ");
        if (c.cached) cache_->put(*c.cached);
        const std::string id = "Q" + std::to_string(++n);
        // The rows pile up on one mint and are partial, which counts as held, so the per-token
        // limit is set far above the three inserts.
        ASSERT_TRUE(insert_trade_with_limit_check(db(), full_trade(id, "MintQ"), 100).ok());
        EXPECT_EQ(cell(side(), id, "comprehensive_score_at_buy"), c.score) << id;
        EXPECT_EQ(cell(side(), id, "macd_signal_at_buy"), c.macd) << id;
    }
}

TEST_F(TradeInsertTest, AnExistingIdIsRefusedAndTheRowKept) {
    ASSERT_TRUE(insert_trade_with_limit_check(db(), plain_trade("T1", "MintA"), 5).ok());
    // Gives the stored row values that neither record carries, so a replace or an upsert in place
    // of a plain insert would show up in the snapshot.
    side().exec("UPDATE trades SET status = 'closed', pnl = 0.5, close_reason = 'manual'");
    const auto before = snapshot(file());

    auto st = insert_trade_with_limit_check(db(), full_trade("T1", "MintB"), 5);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("UNIQUE constraint failed: trades.id"), std::string::npos) << st.error();
    EXPECT_EQ(snapshot(file()), before);
    EXPECT_FALSE(in_transaction(db()));
}

TEST_F(TradeInsertTest, LimitsAreCheckedInOrderAndARefusalLeavesNothingBehind) {
    struct Existing {
        const char* mint;
        const char* status;
    };
    struct Case {
        const char* name;
        std::int64_t max_concurrent;
        std::vector<Existing> existing;
        std::uint64_t per_token;
        const char* error;  // nullptr: the insert goes through
    };
    // Both limits refuse once the held count has reached the maximum, before the new trade is
    // added: three held of three is refused, two of three goes through. Zero therefore refuses
    // even an empty table, while a negative concurrent maximum switches that limit off. With both
    // reached, the concurrent message wins. In the closed-trades case one open row remains, which
    // is below both limits of 2.
    const std::vector<Case> cases = {
        {"three of three", 3, {{"M1", "open"}, {"M2", "partial"}, {"M3", "open"}}, 5,
         "Max concurrent trades reached (3/3)"},
        {"zero allows nothing", 0, {}, 5, "Max concurrent trades reached (0/0)"},
        {"negative never limits", -1, {{"M1", "open"}, {"M2", "open"}, {"M3", "open"}, {"M4", "partial"}}, 5,
         nullptr},
        {"per token, partial counts", 10, {{"MintA", "partial"}}, 1, "Max trades per token reached (1/1)"},
        {"per token zero", 10, {}, 0, "Max trades per token reached (0/0)"},
        {"both reached: concurrent first", 1, {{"MintA", "open"}}, 1, "Max concurrent trades reached (1/1)"},
        {"closed trades do not count", 2,
         {{"MintA", "closed"}, {"MintA", "closed"}, {"M2", "closed"}, {"MintA", "open"}}, 2, nullptr},
        {"one below both limits", 3, {{"MintA", "open"}, {"M2", "open"}}, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        side().exec("DELETE FROM trades");
        set_max_concurrent(c.max_concurrent);
        int n = 0;
        for (const auto& e : c.existing) {
            // Numbered ids keep the seeded rows clear of each other and of "NEW", so a refusal can
            // come from the limits but not from the primary key.
            put_trade(side(), "old" + std::to_string(++n), {{"mint", std::string(e.mint)}, {"status", std::string(e.status)}});
        }
        const auto before = count("SELECT COUNT(*) FROM trades");

        auto st = insert_trade_with_limit_check(db(), plain_trade("NEW", "MintA"), c.per_token);
        if (c.error) {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error(), c.error);
            // The refusal has to leave the seeded rows alone as well as keep the new one out.
            EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), before);
        } else {
            ASSERT_TRUE(st.ok()) << st.error();
            EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE id = 'NEW'"), 1);
        }
        EXPECT_FALSE(in_transaction(db()));
    }
}

TEST_F(TradeInsertTest, ARecoveredTradeIsStoredWhateverTheLimitsAndARepeatedIdIsStillRefused) {
    // Both limits reached, and no global row at all: the swap happened, the
    // record must exist.
    set_max_concurrent(1);
    put_trade(side(), "held", {{"mint", std::string("MintA")}, {"status", std::string("open")}});
    // Proves that the limits really do refuse this trade, so the later success shows that the
    // recovery path passes them by.
    ASSERT_FALSE(insert_trade_with_limit_check(db(), plain_trade("NEW", "MintA"), 1).ok());
    // The limit-checked insert fails without this row, so success below also shows that recovery
    // does not depend on reading the configuration.
    side().exec("DELETE FROM global_trading_config");
    cache_->put(token("MintA", 33.0, "bullish"));

    auto st = insert_recovered_trade(db(), full_trade("NEW", "MintA"));
    ASSERT_TRUE(st.ok()) << st.error();
    // The held trade plus the recovered one. Signals are still taken from the cache, as in an
    // ordinary insert.
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE mint = 'MintA'"), 2);
    EXPECT_EQ(cell(side(), "NEW", "comprehensive_score_at_buy"), SqlValue(33.0));
    EXPECT_EQ(cell(side(), "NEW", "macd_signal_at_buy"), SqlValue(std::string("bullish")));

    // Skipping the limits does not skip the primary key: recovering the same trade twice must not
    // produce a second row or overwrite the first.
    auto again = insert_recovered_trade(db(), full_trade("NEW", "MintA"));
    ASSERT_FALSE(again.ok());
    EXPECT_NE(again.error().find("UNIQUE constraint failed: trades.id"), std::string::npos) << again.error();
    EXPECT_FALSE(in_transaction(db()));
}

// A missing configuration is an error, not "no limit": the read of the maximum fails with the
// no-rows error and the trade is not stored.
TEST_F(TradeInsertTest, MissingGlobalRowFailsWithoutInserting) {
    side().exec("DELETE FROM global_trading_config");
    auto st = insert_trade_with_limit_check(db(), plain_trade("T1", "MintA"), 5);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), sql::NO_ROWS_ERROR);
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);
    EXPECT_FALSE(in_transaction(db()));
}

// A cache that notes whether the store's connection was inside a
// transaction when it was asked.
class WatchingCache final : public TokenCacheView {
public:
    // Filled in after the store is opened, because the cache has to be handed over in the options
    // before a connection exists. While it is null, lookups are counted but not checked for a
    // transaction.
    sqlite3* store = nullptr;
    // Mutable because the lookup that counts is a const method of the interface.
    mutable int asked = 0;
    mutable int asked_inside_transaction = 0;

    std::optional<model::LiveTokenData> get_cached_token_mem(std::string_view mint) const override {
        ++asked;
        // SQLite reports autocommit as 0 between BEGIN and the matching COMMIT or ROLLBACK, so 0
        // means that the lookup happened inside a transaction.
        if (store && ::sqlite3_get_autocommit(store) == 0) ++asked_inside_transaction;
        return token(std::string(mint), 5.0, "neutral");
    }
};

// SQLite allows one writer at a time, so a lookup made under the write lock would keep other
// writers waiting for as long as the cache takes.
TEST_F(TradeInsertTest, TheCacheIsAskedBeforeTheWriteLockIsTaken) {
    auto watching = std::make_shared<WatchingCache>();
    OpenOptions options;
    options.token_cache = watching;
    Database store = open_ok(options);
    watching->store = store.connection().getHandle();

    ASSERT_TRUE(insert_trade_with_limit_check(store, plain_trade("T1", "MintA"), 5).ok());
    // T1 now fills the limit, so T2 is refused. The count of two lookups shows that the cache is
    // asked even for a trade that is then turned away, since the limits are checked later, under
    // the lock.
    set_max_concurrent(1);
    ASSERT_FALSE(insert_trade_with_limit_check(store, plain_trade("T2", "MintA"), 5).ok());
    EXPECT_EQ(watching->asked, 2);
    EXPECT_EQ(watching->asked_inside_transaction, 0);
}

// ---------------------------------------------------------------- live update

class LiveUpdateTest : public TradeStoreTest {};

// C1 has the right mint but is closed, and O1 is open but of another mint, so neither qualifies.
// The call must then return 0 without a cache lookup or a write.
TEST_F(LiveUpdateTest, ATokenWithoutOpenTradesIsNotTouched) {
    put_trade(side(), "C1", {{"status", std::string("closed")}});
    put_trade(side(), "O1", {{"mint", std::string("MintB")}});
    const auto before = snapshot(file());

    auto n = update_open_trades_live_data(db(), "MintA", 0.002);
    ASSERT_TRUE(n.ok()) << n.error();
    EXPECT_EQ(*n, 0u);
    EXPECT_EQ(cache_->lookups(), 0);
    EXPECT_EQ(snapshot(file()), before);
}

// The result is realized profit plus the value of the held tokens minus their share of the cost.
// In the first case half of 1,000,000 tokens is held: 0.3 + 500,000 * 0.000002 - 1.0 * 0.5 = 0.8.
// Without an original amount the total is 1.0 / 0.000001 = 1,000,000, and the held amount is kept
// between zero and that total.
TEST_F(LiveUpdateTest, PnlCountsRealisedAndHeldTokensAtTheirShareOfTheCost) {
    struct Case {
        const char* name;
        double buy, amount, original, remaining, realized, price;
        double pnl, change;
    };
    // In the last case nothing was paid, so the derived total is zero. Capping the held amount at
    // that total would wipe out the 100 tokens; instead they count in full with no cost, 100 *
    // 0.002 = 0.2.
    const Case cases[] = {
        {"half the tokens held", 0.000001, 1.0, 1'000'000, 500'000, 0.3, 0.000002, 0.8, 100.0},
        {"no original amount: total from amount / price", 0.000001, 1.0, 0, 500'000, 0.0, 0.000002, 0.5, 100.0},
        {"remaining above the total counts as the total", 0.000001, 1.0, 0, 2'000'000, 0.0, 0.000002, 1.0, 100.0},
        {"negative remaining counts as nothing held", 0.000001, 1.0, 0, -5, 0.25, 0.000002, 0.25, 100.0},
        {"falling price", 0.002, 0.5, 250, 250, 0.0, 0.001, -0.25, -50.0},
        {"nothing paid: held tokens at full value", 0.001, 0.0, 0, 100, 0.0, 0.002, 0.2, 100.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        side().exec("DELETE FROM trades");
        put_trade(side(), "T", {{"buy_price", c.buy},
                                {"amount_sol", c.amount},
                                {"original_token_amount", c.original},
                                {"remaining_token_amount", c.remaining},
                                {"realized_pnl", c.realized}});
        auto n = update_open_trades_live_data(db(), "MintA", c.price);
        ASSERT_TRUE(n.ok()) << n.error();
        EXPECT_EQ(*n, 1u);
        EXPECT_NEAR(real_cell(side(), "T", "pnl"), c.pnl, 1e-9);
        EXPECT_NEAR(real_cell(side(), "T", "change_pct"), c.change, 1e-9);
        // The price is stored as given, so it is compared exactly; the two derived figures carry
        // rounding and need a tolerance.
        EXPECT_EQ(real_cell(side(), "T", "current_price"), c.price);
    }
}

TEST_F(LiveUpdateTest, MaximumChangeOnlyRises) {
    struct Case {
        double stored_max;
        double price;  // bought at 0.001
        double expected_max;
    };
    // The stored value becomes the larger of itself and the current change: (0.0018 - 0.001) /
    // 0.001 is 80 percent, which replaces 50. Zero is not a floor, so -70 rises to -50.
    const Case cases[] = {
        {50.0, 0.0012, 50.0},   // change 20
        {50.0, 0.0018, 80.0},   // change 80
        {0.0, 0.0005, 0.0},     // change -50
        {-70.0, 0.0005, -50.0}, // a falling trade's maximum still follows it up
    };
    for (const auto& c : cases) {
        side().exec("DELETE FROM trades");
        put_trade(side(), "T", {{"max_change_pct", c.stored_max}});
        ASSERT_TRUE(update_open_trades_live_data(db(), "MintA", c.price).ok());
        EXPECT_NEAR(real_cell(side(), "T", "max_change_pct"), c.expected_max, 1e-9) << c.stored_max << " @ " << c.price;
    }
}

// The trade named "free" is open and of the right mint but has a buy price of zero. A percentage
// change would divide by that price, so the row is passed over and left out of the returned count.
TEST_F(LiveUpdateTest, OpenAndPartialTradesOfTheMintAreUpdatedOthersNot) {
    put_trade(side(), "open", {});
    put_trade(side(), "partial", {{"status", std::string("partial")}});
    put_trade(side(), "closed", {{"status", std::string("closed")}});
    put_trade(side(), "free", {{"buy_price", 0.0}});
    put_trade(side(), "other", {{"mint", std::string("MintB")}});

    auto n = update_open_trades_live_data(db(), "MintA", 0.002);
    ASSERT_TRUE(n.ok()) << n.error();
    EXPECT_EQ(*n, 2u);
    for (const char* id : {"open", "partial"}) EXPECT_EQ(real_cell(side(), id, "current_price"), 0.002) << id;
    for (const char* id : {"closed", "free", "other"}) EXPECT_EQ(real_cell(side(), id, "current_price"), 0.0) << id;
}

TEST_F(LiveUpdateTest, RefusalsWriteNothing) {
    put_trade(side(), "good", {});
    const auto before_bad = snapshot(file());
    // NaN and both infinities must be stopped before they reach a row, where they would spoil the
    // price and the figures derived from it.
    for (double price : {kNaN, kInf, -kInf}) {
        auto n = update_open_trades_live_data(db(), "MintA", price);
        ASSERT_FALSE(n.ok());
        EXPECT_NE(n.error().find("Current price must be a finite number"), std::string::npos);
    }
    EXPECT_EQ(snapshot(file()), before_bad);

    // A buy price that is not a number fails the call before any row moves.
    put_trade(side(), "bad", {{"buy_price", std::string("abc")}});
    const auto before = snapshot(file());
    auto n = update_open_trades_live_data(db(), "MintA", 0.002);
    ASSERT_FALSE(n.ok());
    // The index is the column's zero-based place in the query, so reordering the selected columns
    // changes this message.
    EXPECT_EQ(n.error(), "Invalid column type Text at index: 1, name: buy_price");
    EXPECT_EQ(snapshot(file()), before);
}

// ---------------------------------------------------------------- due steps

class PendingStepsTest : public TradeStoreTest {};

// A step is due when it is pending and its target is not above the change. The executed step at 15
// and the cancelled one at 5 stay out even at a change of 1000.
TEST_F(PendingStepsTest, PendingStepsAtOrBelowTheChangeAreDueInStoredOrder) {
    const std::vector<model::TradeStep> steps = {step("a", 15.0), step("done", 15.0, "executed"), step("b", 25.0),
                                          step("c", 35.0), step("gone", 5.0, "cancelled")};
    put_trade(side(), "T", {{"steps_json", model::steps_to_json_text(steps)}});
    struct Case {
        double change;
        std::vector<std::string> due;
    };
    // 25.0 takes in the step whose target is exactly 25, and 24.99 does not. NaN compares false
    // with everything, so the check has to be written as "target <= change"; the negated form "not
    // above" would make all pending steps due. Positive infinity is accepted and reaches every
    // pending step.
    const Case cases[] = {
        {25.0, {"a", "b"}},
        {24.99, {"a"}},
        {14.0, {}},
        {1000.0, {"a", "b", "c"}},
        {kNaN, {}},
        {kInf, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        // The same trade is asked repeatedly and the same steps come back, so reading the due
        // steps must not mark them as taken.
        auto due = get_pending_steps_for_execution(db(), "T", c.change);
        ASSERT_TRUE(due.ok()) << due.error();
        std::vector<std::string> ids;
        for (const auto& s : *due) ids.push_back(s.id);
        EXPECT_EQ(ids, c.due) << c.change;
    }
    auto due = get_pending_steps_for_execution(db(), "T", 25.0);
    ASSERT_TRUE(due.ok());
    // The second due step is the third stored one, because the executed step lies between them and
    // is left out.
    EXPECT_EQ(due->at(1), steps[2]);  // whole steps, not just ids
}

// A list that cannot be read must be an error rather than an empty result, which would look the
// same as "nothing due" and quietly hold back take-profit steps. One case is not JSON at all, the
// other is valid JSON whose step cannot be read.
TEST_F(PendingStepsTest, UnknownTradesAndUnreadableListsFail) {
    put_trade(side(), "text", {{"steps_json", std::string("not json")}});
    put_trade(side(), "bad-step", {{"steps_json", std::string(R"([{"id":"a","profit_pct_target":1}])")}});
    put_trade(side(), "null", {{"steps_json", nullptr}});

    auto missing = get_pending_steps_for_execution(db(), "nope", 10.0);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), sql::NO_ROWS_ERROR);

    for (const char* id : {"text", "bad-step"}) {
        auto r = get_pending_steps_for_execution(db(), id, 10.0);
        ASSERT_FALSE(r.ok()) << id;
        // rfind with position 0 is a prefix test; the parser's own detail follows the colon and is
        // left open. A null column has no such detail, so its message below is compared whole.
        EXPECT_EQ(r.error().rfind("Invalid column type Text at index: 0, name: steps_json: ", 0), 0u) << r.error();
    }
    auto null = get_pending_steps_for_execution(db(), "null", 10.0);
    ASSERT_FALSE(null.ok());
    EXPECT_EQ(null.error(), "Invalid column type Null at index: 0, name: steps_json");
}

// ---------------------------------------------------------------- one-row reads

TEST_F(TradeStoreTest, OneRowReadsOfATrade) {
    put_trade(side(), "T", {{"mint", std::string("MintZ")},
                            {"open_date", std::int64_t{kOpenDate + 7}},
                            {"amount_sol", 0.75},
                            {"buy_price", 0.004},
                            {"original_token_amount", 1200.0},
                            {"remaining_token_amount", 900.0},
                            {"max_change_pct", 33.0}});
    // Null token amounts read as 0.0 in the step figures instead of failing.
    put_trade(side(), "N", {{"original_token_amount", nullptr}, {"remaining_token_amount", nullptr}});

    // The fallbacks differ from the stored values, so a failed read shows up as a mismatch instead
    // of passing unnoticed.
    EXPECT_EQ(get_trade_mint(db(), "T").value_or(""), "MintZ");
    EXPECT_EQ(get_trade_open_date(db(), "T").value_or(0), kOpenDate + 7);
    EXPECT_EQ(get_trade_amount_sol(db(), "T").value_or(0.0), 0.75);

    auto f = get_trade_step_figures(db(), "T");
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(f->buy_price, 0.004);
    EXPECT_EQ(f->amount_sol, 0.75);
    EXPECT_EQ(f->original_token_amount, 1200.0);
    EXPECT_EQ(f->remaining_token_amount, 900.0);
    EXPECT_EQ(f->max_change_pct, 33.0);

    auto n = get_trade_step_figures(db(), "N");
    ASSERT_TRUE(n.ok()) << n.error();
    EXPECT_EQ(n->original_token_amount, 0.0);
    EXPECT_EQ(n->remaining_token_amount, 0.0);

    // Generic because the reads return results of different types. An unexpected success becomes
    // "ok", which then fails the comparison with a readable message.
    auto error_of = [](const auto& r) { return r.ok() ? std::string("ok") : r.error(); };
    EXPECT_EQ(error_of(get_trade_mint(db(), "nope")), sql::NO_ROWS_ERROR);
    EXPECT_EQ(error_of(get_trade_open_date(db(), "nope")), sql::NO_ROWS_ERROR);
    EXPECT_EQ(error_of(get_trade_amount_sol(db(), "nope")), sql::NO_ROWS_ERROR);
    EXPECT_EQ(error_of(get_trade_step_figures(db(), "nope")), sql::NO_ROWS_ERROR);

    // The same bad cell is reported at index 0 by the single-column read and at index 1 by the
    // step figures, where the buy price comes first.
    put_trade(side(), "bad", {{"amount_sol", std::string("abc")}});
    EXPECT_EQ(error_of(get_trade_amount_sol(db(), "bad")), "Invalid column type Text at index: 0, name: amount_sol");
    EXPECT_EQ(error_of(get_trade_step_figures(db(), "bad")), "Invalid column type Text at index: 1, name: amount_sol");
}

}  // namespace
}  // namespace vexarin::database::test::trade_writes
