// The score stage as the rebuild calls it: the returned score, the record
// fields it writes, the ones it leaves alone, and its log lines.
#include "cache/comprehensive_score.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cache/comprehensive_score_evaluation.hpp"
#include "cache/comprehensive_score_fixtures.hpp"
#include "core/log.hpp"

namespace vexarin::cache {
namespace {

using score_fixtures::make_trades;
using score_fixtures::MINT;
using score_fixtures::NOW;
using score_fixtures::raw_trade;
using score_fixtures::TokenShape;

// Runs the score stage on trade lists and checks what comes out of it: the returned score, the
// record fields and the log. fresh_record supplies a record with old values already in place, so a
// test can tell a field the stage overwrites from one it leaves as it was.
// calculate_comprehensive_score_with_real_data is used where writes to the record matter, and
// scoring::evaluate_score where intermediate results such as the behaviour score or the scam part
// are needed. The trades come from the shared fixtures, are timed relative to the fixed NOW, and
// pass through the same scoring steps in both cases.
model::LiveTokenData fresh_record() {
    model::LiveTokenData r;
    r.mint = MINT;
    r.buy_sell_ratio = 0.25;  // an earlier stage's value, replaced here
    // 12.5 serves as a marker in both score fields: it must still be there after scoring, because
    // the stage returns its score and does not write it here.
    r.comprehensive_score = 12.5;
    r.frontend_score = 12.5;
    r.last_activity_formatted = "0s";
    return r;
}

// An empty list must end the stage before any field is written. The whole record is compared, so
// even a cleared optional or a reset text would show.
TEST(ScoreStage, EmptyListScoresZeroAndLeavesTheRecordAlone) {
    core::LogCapture capture;
    model::LiveTokenData record = fresh_record();
    // Set before the copy is taken, so that a recomputed or cleared behaviour score would make the
    // two records differ.
    record.behavior_score = 33;
    const model::LiveTokenData before = record;
    EXPECT_EQ(calculate_comprehensive_score_with_real_data(MINT, record, std::vector<model::RawTransaction>{}, NOW), 0.0);
    EXPECT_EQ(record, before);
    EXPECT_TRUE(capture.contains("❌ [SCORE-DEBUG] AbCdEfGh - Empty transactions list, returning 0.0"));
}

// The smallest non-empty input, where there is no sell volume to divide by: the ratio is then 10,
// and the buy pressure percentage is 100 times that.
TEST(ScoreStage, OneTradeIsFlooredAndJudgedRisky) {
    // One buy of 1 SOL just now: BP 20 (ratio 10), V 0, RA 12 + 1, MO 12.5,
    // BASE 45.5. Behaviour 60 − 25 (one trader) − 10 (ratio > 7) − 20 (ratio
    // > 5 with few traders) = 5: multiplier 0.45 → 20.475, minus 60 for a
    // wallet holding all volume → raised to 0 → floor 0.1.
    model::LiveTokenData record = fresh_record();
    const auto trades = make_trades({.buys = 1});
    const double score = calculate_comprehensive_score_with_real_data(MINT, record, trades, NOW);
    EXPECT_DOUBLE_EQ(score, 0.1);
    EXPECT_DOUBLE_EQ(*record.behavior_score, 5);
    EXPECT_DOUBLE_EQ(*record.top_wallet_ratio, 100);
    EXPECT_DOUBLE_EQ(*record.buy_sell_ratio, 10);
    EXPECT_DOUBLE_EQ(*record.buy_pressure_pct, 1000);
    EXPECT_DOUBLE_EQ(record.volume_ratio, 10);
    EXPECT_DOUBLE_EQ(record.momentum_score, 5);
    EXPECT_DOUBLE_EQ(record.activity_score, 13);
    EXPECT_EQ(record.risk_level, "risky");
    // The rebuild stores the returned score itself.
    EXPECT_EQ(record.comprehensive_score, 12.5);
    EXPECT_EQ(record.frontend_score, 12.5);
}

// The opposite extreme: with no buys the ratio is a real 0, not an absent value, and falls in the
// strongest sell-pressure band. 30 trades are too few for the no-bots bonus, which needs 41, so
// only the two bonuses listed below apply.
TEST(ScoreStage, OnlySellsGiveRatioZeroAndSellPressure) {
    // 30 sells of 2 SOL by 30 wallets over 10 minutes, the last just now.
    // BP 0 (ratio 0), V 7 (3 a minute), RA 12 + 3, MO 12.5, ENG 6, VOL 2:
    // BASE 42.5. Behaviour 100 (top wallet 3.3 %, no bots): × 1.05 = 44.625;
    // + 1.5 (spread wallets) + 3 (clean) = 49.125; sell pressure × 0.75.
    model::LiveTokenData record = fresh_record();
    const auto trades = make_trades({.buys = 0, .sells = 30, .sell_sol = 2.0, .age_ms = 600'000});
    const double score = calculate_comprehensive_score_with_real_data(MINT, record, trades, NOW);
    // 49.125 × 0.75 = 36.84375.
    EXPECT_NEAR(score, 49.125 * 0.75, 1e-9);
    EXPECT_DOUBLE_EQ(*record.buy_sell_ratio, 0);
    EXPECT_DOUBLE_EQ(*record.buy_pressure_pct, 0);
    EXPECT_DOUBLE_EQ(record.volume_ratio, 0);
    EXPECT_DOUBLE_EQ(*record.behavior_score, 100);
    EXPECT_EQ(record.risk_level, "healthy");
}

// Evaluates directly because trades per trader is an intermediate measure of the evaluation. At 16
// it is above 15, which costs 40 behaviour points and also makes the token risky by itself.
TEST(ScoreStage, OneWalletChurningHasNoBehaviourLeft) {
    // 16 trades by one wallet: at most 60 − 25 − 40 before the clamp.
    model::LiveTokenData record = fresh_record();
    const auto trades = make_trades({.buys = 8, .sells = 8, .wallets = 1, .age_ms = 600'000});
    const scoring::ScoreEvaluation e = scoring::evaluate_score(MINT, record, trades, NOW);
    EXPECT_DOUBLE_EQ(e.measured.trades_per_trader, 16);
    EXPECT_DOUBLE_EQ(e.behaviour, 0);
    EXPECT_EQ(e.risk_level, "risky");
}

// One case for the record fields. The shape builds the trades, tweak prepares the record before
// scoring, and check looks at it afterwards.
struct FieldRow {
    std::string name;
    TokenShape shape;
    // May be empty, written {} in the rows, when the fresh record needs no preparation.
    std::function<void(model::LiveTokenData&)> tweak;
    std::function<void(const model::LiveTokenData&)> check;
};

// Each row checks only the fields it is about. The idle rows sit on both sides of a change in
// format: below 60,000 ms the text is "< 1m", then whole minutes cut off rather than rounded (59m
// one millisecond before the hour), then hours with one decimal.
TEST(ScoreStage, RecordFields) {
    const std::vector<FieldRow> rows = {
        {"just traded", {.idle_ms = 0}, {}, [](auto& r) { EXPECT_EQ(r.last_activity_formatted, "< 1m"); }},
        {"59,999 ms idle", {.idle_ms = 59'999}, {}, [](auto& r) { EXPECT_EQ(r.last_activity_formatted, "< 1m"); }},
        {"60,000 ms idle", {.idle_ms = 60'000}, {}, [](auto& r) { EXPECT_EQ(r.last_activity_formatted, "1m"); }},
        {"one hour less 1 ms idle", {.idle_ms = 3'599'999}, {},
         [](auto& r) { EXPECT_EQ(r.last_activity_formatted, "59m"); }},
        {"one hour idle", {.idle_ms = 3'600'000}, {}, [](auto& r) { EXPECT_EQ(r.last_activity_formatted, "1.0h"); }},
        {"90 min idle", {.idle_ms = 5'400'000}, {}, [](auto& r) { EXPECT_EQ(r.last_activity_formatted, "1.5h"); }},
        {"a day idle", {.idle_ms = 86'400'000}, {}, [](auto& r) { EXPECT_EQ(r.last_activity_formatted, "24.0h"); }},
        // Freshness: (60 − whole minutes, at least 1) ÷ 60 × 100 within the first hour.
        {"fresh", {.idle_ms = 0}, {}, [](auto& r) { EXPECT_DOUBLE_EQ(r.freshness_score, 59.0 / 60.0 * 100.0); }},
        {"59 minutes old", {.idle_ms = 3'599'999}, {},
         [](auto& r) { EXPECT_DOUBLE_EQ(r.freshness_score, 1.0 / 60.0 * 100.0); }},
        {"an hour old", {.idle_ms = 3'600'000}, {}, [](auto& r) { EXPECT_DOUBLE_EQ(r.freshness_score, 0.0); }},
        {"liquidity against market cap", {},
         [](auto& r) {
             // 5,000 ÷ 20,000 × 100 = 25: the ratio is a percentage, not a fraction.
             r.liquidity_usd = 5'000;
             r.current_market_cap = 20'000;
         },
         [](auto& r) { EXPECT_DOUBLE_EQ(*r.liquidity_market_cap_ratio, 25.0); }},
        {"no liquidity: ratio absent", {},
         [](auto& r) {
             r.current_market_cap = 20'000;
             // An old value that must disappear. Without it the check could not tell a field that
             // was cleared from one that was never touched.
             r.liquidity_market_cap_ratio = 7;
         },
         [](auto& r) { EXPECT_FALSE(r.liquidity_market_cap_ratio); }},
        {"market cap 0: ratio absent", {},
         [](auto& r) {
             // The market cap is not set here, so there is nothing to divide by; the old ratio of
             // 7 must be removed, not kept.
             r.liquidity_usd = 5'000;
             r.liquidity_market_cap_ratio = 7;
         },
         [](auto& r) { EXPECT_FALSE(r.liquidity_market_cap_ratio); }},
        {"lifetime buys over sells", {},
         [](auto& r) {
             r.total_buy_count = 30;
             r.total_sell_count = 12;
         },
         [](auto& r) { EXPECT_DOUBLE_EQ(*r.total_buy_sell_ratio, 2.5); }},
        {"no sells: the buy count itself", {},
         [](auto& r) {
             // Dividing by zero sells is avoided by using the buy count as the ratio, so 30 buys
             // give 30.
             r.total_buy_count = 30;
             r.total_sell_count = 0;
         },
         [](auto& r) { EXPECT_DOUBLE_EQ(*r.total_buy_sell_ratio, 30); }},
        {"a count absent: ratio absent", {},
         [](auto& r) {
             // Only the sell count is known. A missing buy count is not treated as 0, which would
             // give a ratio of 0 instead of none.
             r.total_sell_count = 4;
             r.total_buy_sell_ratio = 7;
         },
         [](auto& r) { EXPECT_FALSE(r.total_buy_sell_ratio); }},
        {"velocity and prices",
         {.buys = 6, .age_ms = 120'000, .oldest_price = 2.0, .newest_price = 5.0},
         {},
         [](auto& r) {
             // 6 trades over 2 minutes make 3 a minute and 180 an hour. The price sum of 15 is
             // five trades at 2 and one at 5, and the rise from 2 to 5 is the +150 % behind the
             // momentum score.
             EXPECT_DOUBLE_EQ(r.tx_velocity_per_minute, 3.0);
             EXPECT_DOUBLE_EQ(r.tx_velocity_per_hour, 180.0);
             EXPECT_DOUBLE_EQ(r.avg_price, 15.0 / 6.0);
             EXPECT_DOUBLE_EQ(r.max_price, 5.0);
             EXPECT_DOUBLE_EQ(r.min_price, 2.0);
             EXPECT_DOUBLE_EQ(r.momentum_score, 10.0);  // +150 %
         }},
    };
    for (const FieldRow& row : rows) {
        // Adds the row name to any failure reported inside check, whose lambdas do not know which
        // row they belong to.
        SCOPED_TRACE(row.name);
        model::LiveTokenData record = fresh_record();
        // Calling an empty std::function throws std::bad_function_call, so rows without a tweak
        // are skipped here.
        if (row.tweak) row.tweak(record);
        const auto trades = make_trades(row.shape);
        calculate_comprehensive_score_with_real_data(MINT, record, trades, NOW);
        row.check(record);
    }
}

TEST(ScoreStage, OldCreationTimesInSecondsStillGiveTheRightAge) {
    // The creation trade stored in seconds ten minutes ago; the rest in ms.
    std::vector<model::RawTransaction> trades = make_trades({.buys = 19, .age_ms = 300'000});
    // NOW / 1000 − 600 is ten minutes ago in seconds. Read as milliseconds it would lie far
    // further back, and both velocity and freshness would collapse; ignored, it would leave 19
    // trades over five minutes, or 3.8 a minute instead of 2.
    trades.push_back(raw_trade("dev", "buy", 1, 1, 1, NOW / 1000 - 600));
    model::LiveTokenData record = fresh_record();
    calculate_comprehensive_score_with_real_data(MINT, record, trades, NOW);
    EXPECT_DOUBLE_EQ(record.tx_velocity_per_minute, 2.0);  // 20 trades over 10 minutes
    EXPECT_DOUBLE_EQ(record.freshness_score, 50.0 / 60.0 * 100.0);
}

// Trades that the scam analysis flags: one wallet washing 4 times (100), three
// 8,000 SOL trades (100), two windows of 15 wallets (90). Total 88.5.
std::vector<model::RawTransaction> flagged_trades() {
    std::vector<model::RawTransaction> t;
    for (int i = 0; i < 5; ++i) {
        // Sides alternate buy, sell, buy, sell, buy with equal token amounts one second apart, so
        // five trades form four neighbouring opposite pairs.
        t.push_back(raw_trade("WashWallet000000000000000000000000000000ZZZZ", i % 2 ? "sell" : "buy", 1000, 1, 1,
                              NOW - 500'000 + i * 1'000));
    }
    for (int i = 0; i < 3; ++i) {
        // Token amounts 7, 8 and 9 differ on purpose, so these trades count for their SOL volume
        // without adding to the identical-amount score.
        t.push_back(raw_trade("whale" + std::to_string(i), "buy", 7 + i, 8000, 1, NOW - 400'000 + i * 5'000));
    }
    for (int w = 0; w < 2; ++w) {
        for (int i = 0; i < 15; ++i) {
            // Fifteen different wallets within 14 ms form one group, and the second group starts
            // 10 seconds later, well beyond the 1,000 ms window. The token amount grows with the
            // list, from 108 to 137, so no two of these trades share an amount.
            t.push_back(raw_trade("crowd" + std::to_string(w) + "_" + std::to_string(i), "buy", 100 + t.size(), 0.1, 1,
                                  NOW - 300'000 + w * 10'000 + i));
        }
    }
    return t;
}

TEST(ScoreStage, ScamAnalysisFeedsTheBotRatioAndLogsWhenFlagged) {
    core::LogCapture capture;
    const auto trades = flagged_trades();
    // A temporary record can be passed because evaluate_score does not write to its argument; the
    // results come back in the returned evaluation.
    const scoring::ScoreEvaluation e = scoring::evaluate_score(MINT, fresh_record(), trades, NOW);
    // (0.4 × 100 + 0.25 × 100 + 0.2 × 90 + 0.15 × 0) × 0.3
    EXPECT_NEAR(e.scam_part, 24.9, 1e-9);
    // Logged weights: 0.35 × 100 + 0.25 × 100 + 0.25 × 90 = 82.5.
    EXPECT_TRUE(capture.contains("?? [SCAM-DETECTION] AbCd...pump - Suspicion Level: Critical (Score: 82.5)"));
    EXPECT_TRUE(capture.contains(
        "  ? 🔄 Wash trading detected: Wash...ZZZZ buy 1000 tokens then sell same amount within 1s"));
    EXPECT_TRUE(capture.contains("  ? 📊 Volume spike: whale2 buy 8000.00 SOL in single transaction"));
    EXPECT_TRUE(capture.contains("  ? 🤝 Coordinated trading: 15 wallets traded within 1000ms"));
    std::size_t reason_lines = 0;
    for (const auto& rec : capture.records()) {
        // rfind with position 0 tests for a prefix only, so the heading line with the suspicion
        // level is not counted.
        if (rec.message.rfind("  ? ", 0) == 0) {
            EXPECT_EQ(rec.level, core::LogLevel::Warn);
            ++reason_lines;
        }
    }
    // One line per finding: four wash pairs, three large trades and two crowd windows, nine in
    // all.
    EXPECT_EQ(reason_lines, 4u + 3u + 2u);
}

TEST(ScoreStage, ScamAnalysisUnflaggedAndBelowTenTrades) {
    // Ten equal token amounts: identical-amount score 65, not flagged.
    std::vector<model::RawTransaction> ten;
    for (int i = 0; i < 10; ++i) {
        // Ten wallets trade once each, two seconds apart and for 1 SOL, so only the equal token
        // amount can raise a score.
        ten.push_back(raw_trade("w" + std::to_string(i), "buy", 5000, 1, 1, NOW - i * 2'000));
    }
    {
        core::LogCapture capture;
        const scoring::ScoreEvaluation e = scoring::evaluate_score(MINT, fresh_record(), ten, NOW);
        // 0.15 × 65 × 0.3 = 2.925. The analysis contributes to the bot ratio even when it is too
        // weak to be reported.
        EXPECT_NEAR(e.scam_part, 0.15 * 65 * 0.3, 1e-12);
        EXPECT_FALSE(capture.contains("[SCAM-DETECTION]"));
    }
    // Nine trades: no analysis at all.
    ten.pop_back();
    const scoring::ScoreEvaluation nine = scoring::evaluate_score(MINT, fresh_record(), ten, NOW);
    EXPECT_EQ(nine.scam_part, 0.0);
}

// Age is taken in whole minutes: 15 minutes and 59,999 ms still counts as 15 and is logged, while
// 16 minutes is not.
TEST(ScoreStage, DiagnosticLineOnlyForTokensEightToFifteenMinutesOld) {
    struct Row {
        std::int64_t age_ms;
        bool logged;
    };
    for (const Row& row : {Row{7 * 60'000 + 59'999, false}, Row{8 * 60'000, true}, Row{15 * 60'000 + 59'999, true},
                           Row{16 * 60'000, false}}) {
        // Renewed for each row; otherwise the line logged at 15 minutes would still be found when
        // the 16-minute row expects none.
        core::LogCapture capture;
        const auto trades = make_trades({.buys = 2, .age_ms = row.age_ms});
        scoring::evaluate_score(MINT, fresh_record(), trades, NOW);
        EXPECT_EQ(capture.contains("?? [SCORE_DEBUG] AbCdEfGh ("), row.logged) << row.age_ms;
        // Written on every trade of such a token: a debug line, silent at
        // the default level.
        for (const auto& rec : capture.records()) {
            if (rec.message.find("[SCORE_DEBUG]") != std::string::npos) {
                EXPECT_EQ(rec.level, core::LogLevel::Debug) << rec.message;
            }
        }
    }
}

}  // namespace
}  // namespace vexarin::cache
