// Buy/sell counts of stored trades: the one-minute window and its ratio, the
// all-time counts, the refresh pass into token_features, the developer-sell
// check and the bundle count with its log lines.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "database/trade_flow_metrics.hpp"
#include "trade_flow_fixtures.hpp"

namespace vexarin::database::test {
namespace {

using trade_flow::Metadata;
using trade_flow::Rows;
using trade_flow::Trade;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 3'600'000;
constexpr const char* kMint = "MintAAAAAAAAAAAAAAAA";
constexpr const char* kTarget = "vexarin::database::trade_flow";

class TradeFlowMetricsTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        db_.emplace(open_ok());
        rows_.emplace(file());
    }
    Database& db() { return *db_; }
    Rows& rows() { return *rows_; }

    void trades(const std::vector<Trade>& list) {
        for (const auto& t : list) rows().trade(t);
    }

    // token_features rows as "mint|buys|sells|ratio|total buys|total sells|updated" with storage classes.
    std::vector<std::string> features() { return rows_of(rows().db(), "token_features"); }

    std::optional<Database> db_;
    std::optional<Rows> rows_;
};

Trade buy(std::int64_t at, std::string mint = kMint) { return {.mint = std::move(mint), .tx_type = "buy", .timestamp = at}; }
Trade sell(std::int64_t at, std::string mint = kMint) { return {.mint = std::move(mint), .tx_type = "sell", .timestamp = at}; }
Trade side(std::string tx_type, std::int64_t at) { return {.tx_type = std::move(tx_type), .timestamp = at}; }

// ------------------------------------------------------------ one minute

TEST_F(TradeFlowMetricsTest, OneMinuteCountsAndRatio) {
    struct Case {
        std::string name;
        std::vector<Trade> trades;
        BuySellMetrics1m expected;
    };
    const std::vector<Case> cases{
        {"NoTrades", {}, {0, 0, 0.0}},
        {"OneBuyNoSell", {buy(kNow - 1000)}, {1, 0, 1.0}},
        {"ThreeBuysTwoSells",
         {buy(kNow - 1), buy(kNow - 2), buy(kNow - 3), sell(kNow - 4), sell(kNow - 5)},
         {3, 2, 1.5}},
        {"SellsOnly", {sell(kNow - 10), sell(kNow - 20)}, {0, 2, 0.0}},
        {"FiveBuysNoSellRatioIsTheBuys", {buy(kNow), buy(kNow), buy(kNow), buy(kNow), buy(kNow)}, {5, 0, 5.0}},
        // The cut-off itself is outside the window, one millisecond later inside.
        {"CutOffExcluded", {sell(kNow - kMinute), buy(kNow - kMinute)}, {0, 0, 0.0}},
        {"JustInside", {sell(kNow - kMinute + 1), buy(kNow - kMinute + 1)}, {1, 1, 1.0}},
        // Sides are compared as stored: other spellings count nowhere.
        {"OtherSpellingsIgnored", {side("BUY", kNow), side("Sell", kNow), side("transfer", kNow), buy(kNow)}, {1, 0, 1.0}},
        {"OtherMintsIgnored", {buy(kNow, "Other"), sell(kNow, "Other"), sell(kNow)}, {0, 1, 0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec_raw(file(), "DELETE FROM raw_transactions");
        trades(c.trades);
        auto got = calculate_buy_sell_metrics_1m_at(db(), kMint, kNow);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, c.expected);
    }
}

TEST_F(TradeFlowMetricsTest, AllTimeCounts) {
    struct Case {
        std::string name;
        std::vector<Trade> trades;
        BuySellCounts expected;
    };
    const std::vector<Case> cases{
        {"Empty", {}, {0, 0}},
        {"OldAndNew", {buy(1), buy(kNow), sell(kNow - 30 * 86'400'000LL), sell(kNow)}, {2, 2}},
        {"UpperCaseNotCounted", {side("BUY", kNow), side("SELL", kNow), buy(kNow)}, {1, 0}},
        {"OtherMint", {buy(kNow, "Other"), sell(kNow)}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec_raw(file(), "DELETE FROM raw_transactions");
        trades(c.trades);
        auto got = calculate_total_buy_sell_counts(db(), kMint);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, c.expected);
    }
}

TEST_F(TradeFlowMetricsTest, CountingFailsOnlyWhenItsStatementCannotBePrepared) {
    db().connection().exec("DROP TABLE raw_transactions");
    auto minute = calculate_buy_sell_metrics_1m_at(db(), kMint, kNow);
    ASSERT_FALSE(minute.ok());
    EXPECT_NE(minute.error().find("no such table: raw_transactions"), std::string::npos) << minute.error();
    auto total = calculate_total_buy_sell_counts(db(), kMint);
    ASSERT_FALSE(total.ok());
    EXPECT_NE(total.error().find("no such table: raw_transactions"), std::string::npos) << total.error();
}

// ------------------------------------------------------------ refresh pass

TEST_F(TradeFlowMetricsTest, PassUpdatesExistingRowsAndInsertsNewOnes) {
    exec_raw(file(),
             "INSERT INTO token_features (mint, buy_count_1m, sell_count_1m, buy_sell_ratio_1m, total_buy_count,"
             " total_sell_count, last_updated) VALUES ('Known', 9, 9, 9.0, 9, 9, 1)");
    // Known: 2 buys and 1 sell this minute, 1 older buy; New: 3 buys and 2
    // sells this minute, one older sell.
    trades({buy(kNow - 10, "Known"), buy(kNow - 20, "Known"), sell(kNow - 30, "Known"), buy(kNow - 30 * kMinute, "Known"),
            buy(kNow - 1, "New"), buy(kNow - 2, "New"), buy(kNow - 3, "New"), sell(kNow - 4, "New"),
            sell(kNow - 5, "New"), sell(kNow - 2 * kMinute, "New"),
            // Active only before the last hour (the cut-off itself excluded).
            buy(kNow - kHour, "Dormant"), buy(kNow - 2 * kHour, "Dormant")});

    core::LogCapture log;
    ASSERT_TRUE(update_all_buy_sell_metrics_1m_at(db(), kNow).ok());

    const std::string now = std::to_string(kNow);
    EXPECT_EQ(features(), (std::vector<std::string>{
                              "mint=t:Known;buy_count_1m=i:2;sell_count_1m=i:1;buy_sell_ratio_1m=r:2.000000;"
                              "total_buy_count=i:3;total_sell_count=i:1;last_updated=i:" + now + ";",
                              "mint=t:New;buy_count_1m=i:3;sell_count_1m=i:2;buy_sell_ratio_1m=r:1.500000;"
                              "total_buy_count=i:3;total_sell_count=i:3;last_updated=i:" + now + ";",
                          }));
    EXPECT_TRUE(log.contains("Buy/sell metrics: 2 tokens updated (from 2 with recent activity)"));
    for (const auto& r : log.records()) {
        if (r.message.starts_with("Buy/sell metrics:")) {
            EXPECT_EQ(r.level, core::LogLevel::Debug);
            EXPECT_EQ(r.target, kTarget);
        }
    }
}

TEST_F(TradeFlowMetricsTest, PassWithoutRecentTradesWritesAndLogsNothing) {
    trades({buy(kNow - kHour), sell(kNow - 5 * kHour)});
    core::LogCapture log;
    ASSERT_TRUE(update_all_buy_sell_metrics_1m_at(db(), kNow).ok());
    EXPECT_TRUE(features().empty());
    EXPECT_TRUE(log.records().empty());
}

TEST_F(TradeFlowMetricsTest, PassReportsOnlyTheRowsItWrote) {
    trades({buy(kNow - 1, "Good"), buy(kNow - 1, "Refused"), sell(kNow - 1, "Good2")});
    db().connection().exec(
             "CREATE TRIGGER refuse BEFORE INSERT ON token_features WHEN NEW.mint = 'Refused' "
             "BEGIN SELECT RAISE(ABORT, 'row refused'); END");
    core::LogCapture log;
    ASSERT_TRUE(update_all_buy_sell_metrics_1m_at(db(), kNow).ok());
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM token_features"), 2);
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM token_features WHERE mint = 'Refused'"), 0);
    EXPECT_TRUE(log.contains("Buy/sell metrics: 2 tokens updated (from 3 with recent activity)"));
    EXPECT_TRUE(log.contains("Buy/sell metrics: 1 of 3 tokens could not be written: row refused"));
}

TEST_F(TradeFlowMetricsTest, PassFailsOnlyWhenTheMintListCannotBeQueried) {
    db().connection().exec("DROP TABLE raw_transactions");
    auto st = update_all_buy_sell_metrics_1m_at(db(), kNow);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("no such table: raw_transactions"), std::string::npos) << st.error();

    // No place to write: the pass still succeeds.
    db().connection().exec("ALTER TABLE token_features RENAME TO token_features_gone");
    db().connection().exec("CREATE TABLE raw_transactions (mint TEXT, tx_type TEXT, timestamp INTEGER)");
    exec_raw(file(), "INSERT INTO raw_transactions VALUES ('A', 'buy', " + std::to_string(kNow) + ")");
    core::LogCapture log;
    EXPECT_TRUE(update_all_buy_sell_metrics_1m_at(db(), kNow).ok());
    EXPECT_TRUE(log.contains("could not be written: no such table: token_features"));
}

// The pass in steps visits the same tokens as the whole pass, in mint
// order, each step bounded both by the tokens it returns and by the stored
// mints it looks at (dormant ones included).
TEST_F(TradeFlowMetricsTest, StepsVisitTheActiveMintsInOrderWithinTheirBounds) {
    trades({buy(kNow - 1, "A"), sell(kNow - 2 * kMinute, "A"), buy(kNow - 2 * kHour, "B"), buy(kNow - 1, "C"),
            buy(kNow - 2 * kHour, "D"), buy(kNow - 2 * kHour, "E"), sell(kNow - 1, "F")});
    struct Case {
        const char* name;
        std::size_t limit;
        std::size_t looks;
        std::vector<std::vector<std::string>> steps;  // each step's mints, then its `next`
    };
    const Case cases[] = {
        {"one step", 10, 10, {{"A", "C", "F", ""}}},
        {"two per step", 2, 10, {{"A", "C", "C"}, {"F", ""}}},
        {"three looks per step", 10, 3, {{"A", "C", "C"}, {"F", "F"}, {""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string after;
        std::vector<std::vector<std::string>> seen;
        for (int guard = 0; guard < 10; ++guard) {
            auto step = compute_buy_sell_step(db(), after, kNow, c.limit, c.looks);
            ASSERT_TRUE(step) << step.error();
            std::vector<std::string> names;
            for (const auto& f : step->features) names.push_back(f.mint);
            names.push_back(step->next);
            seen.push_back(names);
            if (step->next.empty()) break;
            after = step->next;
        }
        EXPECT_EQ(seen, c.steps);
    }
    auto first = compute_buy_sell_step(db(), "", kNow, 1, 10);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->features.size(), 1u);
    EXPECT_EQ(first->features[0], (BuySellFeatures{"A", BuySellMetrics1m{1, 0, 1.0}, BuySellCounts{1, 1}}));

    ASSERT_TRUE(write_buy_sell_features(db(), first->features, kNow).ok());
    EXPECT_EQ(features(), (std::vector<std::string>{"mint=t:A;buy_count_1m=i:1;sell_count_1m=i:0;buy_sell_ratio_1m=r:1.000000;"
                                                    "total_buy_count=i:1;total_sell_count=i:1;last_updated=i:" +
                                                    std::to_string(kNow) + ";"}));
}

// ------------------------------------------------------------ developer sells

TEST_F(TradeFlowMetricsTest, DeveloperSoldWithinTheWindow) {
    const std::string dev = "DevWallet";
    struct Case {
        std::string name;
        Trade trade;
        std::int64_t minutes;
        bool expected;
    };
    const std::vector<Case> cases{
        {"RecentSell", {.tx_type = "sell", .timestamp = kNow - 4 * kMinute, .trader = dev}, 5, true},
        {"SellOlderThanWindow", {.tx_type = "sell", .timestamp = kNow - 6 * kMinute, .trader = dev}, 5, false},
        {"SellAtCutOff", {.tx_type = "sell", .timestamp = kNow - 5 * kMinute, .trader = dev}, 5, false},
        {"SellOneMsInside", {.tx_type = "sell", .timestamp = kNow - 5 * kMinute + 1, .trader = dev}, 5, true},
        {"OtherTrader", {.tx_type = "sell", .timestamp = kNow - 1000, .trader = "Someone"}, 5, false},
        {"DeveloperBuy", {.tx_type = "buy", .timestamp = kNow - 1000, .trader = dev}, 5, false},
        {"OtherMint", {.mint = "Other", .tx_type = "sell", .timestamp = kNow - 1000, .trader = dev}, 5, false},
        {"ZeroMinutes", {.tx_type = "sell", .timestamp = kNow - 1, .trader = dev}, 0, false},
        // Windows beyond the clock's range: all time, or nothing.
        {"HugeWindowCoversAllTime", {.tx_type = "sell", .timestamp = 1, .trader = dev},
         std::numeric_limits<std::int64_t>::max(), true},
        {"NegativeWindowIsEmpty", {.tx_type = "sell", .timestamp = kNow + kMinute, .trader = dev},
         std::numeric_limits<std::int64_t>::min(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec_raw(file(), "DELETE FROM raw_transactions");
        rows().trade(c.trade);
        auto got = has_dev_sold_recently_at(db(), kMint, dev, c.minutes, kNow);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, c.expected);
    }
}

TEST_F(TradeFlowMetricsTest, DeveloperCheckOnTheClockAndItsErrors) {
    const std::int64_t now = core::now_millis();
    rows().trade({.tx_type = "sell", .timestamp = now - kMinute, .trader = "Dev"});
    auto recent = has_dev_sold_recently(db(), kMint, "Dev", 10);
    ASSERT_TRUE(recent.ok()) << recent.error();
    EXPECT_TRUE(*recent);

    db().connection().exec("DROP TABLE raw_transactions");
    auto failed = has_dev_sold_recently(db(), kMint, "Dev", 10);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("no such table: raw_transactions"), std::string::npos) << failed.error();
}

// ------------------------------------------------------------ bundle count

class BundleCountTest : public TradeFlowMetricsTest {
protected:
    std::int64_t stored_bundle_count(const std::string& mint) {
        return count_of(file(), "SELECT bundle_count FROM tokens_metadata WHERE mint = '" + mint + "'");
    }
    std::vector<core::LogCapture::Record> own_lines(const core::LogCapture& log) {
        std::vector<core::LogCapture::Record> out;
        for (auto& r : log.records()) {
            if (r.target == kTarget) out.push_back(r);
        }
        return out;
    }
};

TEST_F(BundleCountTest, CountIsStoredAndLoggedByItsSize) {
    struct Case {
        std::int64_t buys;
        std::optional<core::LogLevel> level;
        std::string line;  // empty: nothing logged
    };
    const std::vector<Case> cases{
        {100, core::LogLevel::Warn,
         "🚨 EXTREME bundle count detected for token Bundle01: 100 BUY transactions in block 777 (MASSIVE SNIPER/RUG ATTACK)"},
        {99, core::LogLevel::Warn,
         "⚠️ HIGH bundle count for token Bundle01: 99 BUY transactions in block 777 (likely coordinated attack)"},
        {50, core::LogLevel::Warn,
         "⚠️ HIGH bundle count for token Bundle01: 50 BUY transactions in block 777 (likely coordinated attack)"},
        {49, core::LogLevel::Info,
         "📊 Moderate bundle count for token Bundle01: 49 BUY transactions in block 777 (suspicious)"},
        {20, core::LogLevel::Info,
         "📊 Moderate bundle count for token Bundle01: 20 BUY transactions in block 777 (suspicious)"},
        {19, core::LogLevel::Info, "ℹ️ Low bundle count for token Bundle01: 19 BUY transactions in block 777"},
        {10, core::LogLevel::Info, "ℹ️ Low bundle count for token Bundle01: 10 BUY transactions in block 777"},
        {9, std::nullopt, ""},
        {0, std::nullopt, ""},
    };
    const std::string mint = "Bundle01XYZ";
    rows().metadata({.mint = mint, .creation_block = 777, .bundle_count = 55});
    // Never counted: sells in the block, buys in other blocks or of other mints.
    rows().trade({.mint = mint, .tx_type = "sell", .block = 777});
    rows().trade({.mint = mint, .tx_type = "buy", .block = 778});
    rows().trade({.mint = "Elsewhere", .tx_type = "buy", .block = 777});
    rows().trade({.mint = mint, .tx_type = "buy"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buys);
        exec_raw(file(), "DELETE FROM raw_transactions WHERE block = 777 AND tx_type <> 'sell' AND mint = '" + mint + "'");
        rows().db().exec("BEGIN");
        // Any letter case of "buy" counts here.
        const char* spellings[] = {"buy", "BUY", "Buy"};
        for (std::int64_t i = 0; i < c.buys; ++i) {
            rows().trade({.mint = mint, .tx_type = spellings[i % 3], .timestamp = i, .block = 777});
        }
        rows().db().exec("COMMIT");

        core::LogCapture log;
        ASSERT_TRUE(calculate_bundle_count(db(), mint).ok());
        EXPECT_EQ(stored_bundle_count(mint), c.buys);
        const auto lines = own_lines(log);
        if (!c.level) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, *c.level);
        EXPECT_EQ(lines[0].message, c.line);
    }
}

TEST_F(BundleCountTest, LogNamesTheFirstEightCharactersOfTheMint) {
    struct Case {
        std::string mint;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"ABCDEFGHIJKLMNOP", "ABCDEFGH"},
        {"short", "short"},
        {"ABCDEFGH", "ABCDEFGH"},
        // Characters, not bytes: eight two-byte letters.
        {"ééééééééé", "éééééééé"},
    };
    std::int64_t block = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mint);
        ++block;
        rows().metadata({.mint = c.mint, .creation_block = block});
        for (int i = 0; i < 10; ++i) rows().trade({.mint = c.mint, .tx_type = "buy", .block = block});
        core::LogCapture log;
        ASSERT_TRUE(calculate_bundle_count(db(), c.mint).ok());
        EXPECT_TRUE(log.contains("for token " + c.shown + ": 10 BUY transactions in block " + std::to_string(block)));
    }
}

TEST_F(BundleCountTest, TokensWithoutCreationBlockAreLeftAlone) {
    rows().metadata({.mint = "NoBlock", .bundle_count = 7});
    rows().metadata({.mint = "TextBlock", .creation_block = 5, .bundle_count = 8});
    exec_raw(file(), "UPDATE tokens_metadata SET creation_block = 'five' WHERE mint = 'TextBlock'");
    for (int i = 0; i < 12; ++i) {
        rows().trade({.mint = "NoBlock", .tx_type = "buy"});
        rows().trade({.mint = "TextBlock", .tx_type = "buy", .block = 5});
    }
    core::LogCapture log;
    for (const char* mint : {"NoBlock", "TextBlock", "NoMetadataRow"}) {
        SCOPED_TRACE(mint);
        EXPECT_TRUE(calculate_bundle_count(db(), mint).ok());
    }
    EXPECT_EQ(stored_bundle_count("NoBlock"), 7);
    EXPECT_EQ(stored_bundle_count("TextBlock"), 8);
    EXPECT_TRUE(own_lines(log).empty());
}

TEST_F(BundleCountTest, FailuresKeepTheStoredCount) {
    rows().metadata({.mint = "M", .creation_block = 3, .bundle_count = 42});
    for (int i = 0; i < 15; ++i) rows().trade({.mint = "M", .tx_type = "buy", .block = 3});

    // The store refuses the update: its error is the result.
    db().connection().exec("CREATE TRIGGER frozen BEFORE UPDATE ON tokens_metadata BEGIN SELECT RAISE(ABORT, 'frozen'); END");
    auto refused = calculate_bundle_count(db(), "M");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "frozen");
    EXPECT_EQ(stored_bundle_count("M"), 42);
    db().connection().exec("DROP TRIGGER frozen");

    // The buys cannot be counted: no 0 is written over the stored count.
    db().connection().exec("ALTER TABLE raw_transactions RENAME TO raw_transactions_away");
    db().connection().exec("CREATE TABLE raw_transactions (mint TEXT, tx_type TEXT)");
    core::LogCapture log;
    auto uncounted = calculate_bundle_count(db(), "M");
    ASSERT_FALSE(uncounted.ok());
    EXPECT_NE(uncounted.error().find("no such column: block"), std::string::npos) << uncounted.error();
    EXPECT_EQ(stored_bundle_count("M"), 42);
    EXPECT_TRUE(own_lines(log).empty());
}

}  // namespace
}  // namespace vexarin::database::test
