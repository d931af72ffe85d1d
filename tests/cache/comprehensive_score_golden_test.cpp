// A 200-trade token built from a fixed formula, with its score, every field
// the score writes, and its diagnostic line worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cache/comprehensive_score.hpp"
#include "cache/comprehensive_score_fixtures.hpp"
#include "core/log.hpp"

namespace vexarin::cache {
namespace {

using score_fixtures::NOW;
using score_fixtures::raw_trade;

const std::string GOLDEN_MINT = "GoLDen7kQ2xWmV9pR4sT8uY3zA6bC1dE5fH2jK9pump";

// Trade i = 0 … 199, oldest to newest (returned newest first):
//   time      now − 30,000 − 3,000 × (199 − i)      (3 s apart; the newest 30 s ago)
//   wallet    i mod 40 for i < 160, then i mod 10  (wallets 0–9 trade 8 times, 10–39 four times)
//   type      "sell" when i mod 4 = 3, else "buy"  (150 buys, 50 sells)
//   SOL       0.5 + 0.25 × (i mod 5)                (0.5 … 1.5)
//   tokens    777,000 when i mod 17 = 0 (12 trades), else 1,000,000 + 1,000 × i
//   price     (1024 + 3 i) × 2^-30                  (exact in binary)
std::vector<model::RawTransaction> golden_trades() {
    std::vector<model::RawTransaction> out;
    for (int i = 199; i >= 0; --i) {
        const int wallet = i < 160 ? i % 40 : i % 10;
        out.push_back(raw_trade("golden-wallet-" + std::to_string(wallet), i % 4 == 3 ? "sell" : "buy",
                                i % 17 == 0 ? 777'000.0 : 1'000'000.0 + 1'000.0 * i, 0.5 + 0.25 * (i % 5),
                                std::ldexp(1024.0 + 3.0 * i, -30), NOW - 30'000 - 3'000 * (199 - i)));
    }
    return out;
}

// The record as the earlier rebuild stages leave it for this token.
model::LiveTokenData golden_record() {
    model::LiveTokenData r;
    r.mint = GOLDEN_MINT;
    r.total_buy_count = 150;
    r.total_sell_count = 50;
    r.buy_count_1m = 14;
    r.sell_count_1m = 6;
    r.buy_sell_ratio_1m = 14.0 / 6.0;
    r.top_10_holders_ratio = 48.0;
    r.liquidity_usd = 12'000.0;
    r.current_market_cap = 48'000.0;
    return r;
}

// Worked by hand (a Python tally of the same formula agreed):
//
// Volumes. Sells are i ≡ 3 (mod 4); over them i mod 5 runs through every
// residue 10 times: sell volume 10 × (0.5 + 0.75 + 1 + 1.25 + 1.5) = 50; all
// 200 trades give 40 × 5 = 200, so buys 150. Volume ratio 150 / 50 = 3.
// Times. Oldest now − 627,000: age 627,000 ms, 10 whole minutes; newest
// 30,000 ms ago. 200 / 10 = 20 trades a minute.
// Prices. Newest (1024 + 597) = 1621, oldest 1024 (× 2^-30): change
// 597 / 1024 × 100 = 58.30078125 %. Mean 1024 + 3 × 99.5 = 1322.5.
// Traders. 40 wallets. A wallet's trades are 40 apart (and 10 apart from
// i = 160), both multiples of 5, so each wallet trades one SOL amount only:
// every trade sits in a repeated group (200). Volumes: wallets 0–9 have 8
// trades, the largest 8 × 1.5 = 12 of 200 → top wallet 6 %. Active (≥ 4
// trades) 40, heavy (≥ 8) 10; trades per trader 5.
// Scam analysis. Same-wallet neighbours are ≥ 30 s apart (no wash), no
// trade reaches 2,000 SOL, one trade per 1 s window; 12 trades share the
// 777,000-token amount: identical score min(8 × 10, 50) + min(15, 50) = 65.
// Scam share 0.15 × 65 × 0.3 = 2.925; not flagged (total 6.5).
// Bot activity: 2.925 + 0.45 × (200/200 × 15 + 40/40 × 20 + 10/40 × 10) + 0
// (150 / 50 = 3 is no imbalance) = 2.925 + 16.875 = 19.8.
// Behaviour: 100 (top wallet ≤ 10) − 10 (bots > 15) = 90 → multiplier 1.05;
// risk "healthy".
// Components: BP 18 (1.5 ≤ 3 < 4), V 16 (20 > 15), RA 12 + 6 = 18,
// MO′ 58.30078125 / 20 + 5 = 7.9150390625, MO 19.78759765625, ENG 6 (40 >
// 25), VOL 3.5 (200 is not > 200), BS1M 10 (20 trades, 2 ≤ 2.33 < 3).
// BASE = 18 + 16 + 18 + 19.78759765625 + 6 + 3.5 + 10 = 91.28759765625.
// Score: × 1.05 = 95.8519775390625; − 5 (top-10 holders 48 > 45) − 3 (bots
// 19.8 > 15) = 87.8519775390625; + 1.5 (top wallet 6 < 8 with 40 ≥ 26
// traders) = 89.3519775390625; + 2 (200 ≥ 101 trades, ratio 3 > 2, age ≥
// 600,000, change > 50) = 91.3519775390625. No time factor applies.
constexpr double GOLDEN_SCORE = 91.3519775390625;

TEST(ScoreGolden, TwoHundredTradeToken) {
    core::LogCapture capture;
    const auto trades = golden_trades();
    ASSERT_EQ(trades.size(), 200u);
    model::LiveTokenData record = golden_record();

    const double score = calculate_comprehensive_score_with_real_data(GOLDEN_MINT, record, trades, NOW);

    EXPECT_NEAR(score, GOLDEN_SCORE, 1e-9);
    EXPECT_NEAR(*record.behavior_score, 90.0, 1e-12);
    EXPECT_NEAR(*record.bot_activity_ratio, 19.8, 1e-12);
    EXPECT_DOUBLE_EQ(*record.top_wallet_ratio, 6.0);
    EXPECT_DOUBLE_EQ(*record.buy_sell_ratio, 3.0);
    EXPECT_DOUBLE_EQ(*record.liquidity_market_cap_ratio, 25.0);
    EXPECT_DOUBLE_EQ(*record.total_buy_sell_ratio, 3.0);
    EXPECT_DOUBLE_EQ(*record.buy_pressure_pct, 300.0);
    EXPECT_EQ(record.risk_level, "healthy");
    EXPECT_DOUBLE_EQ(record.momentum_score, 7.9150390625);
    EXPECT_DOUBLE_EQ(record.volume_ratio, 3.0);
    EXPECT_DOUBLE_EQ(record.activity_score, 18.0);
    EXPECT_DOUBLE_EQ(record.freshness_score, 50.0 / 60.0 * 100.0);
    EXPECT_DOUBLE_EQ(record.tx_velocity_per_minute, 20.0);
    EXPECT_DOUBLE_EQ(record.tx_velocity_per_hour, 1200.0);
    EXPECT_DOUBLE_EQ(record.avg_price, std::ldexp(1322.5, -30));
    EXPECT_DOUBLE_EQ(record.max_price, std::ldexp(1621.0, -30));
    EXPECT_DOUBLE_EQ(record.min_price, std::ldexp(1024.0, -30));
    EXPECT_EQ(record.last_activity_formatted, "< 1m");

    // Ten minutes old: the component line is written. The bracketed figures
    // are BP × 0.2, V × 0.15, RA × 0.15, MO × 0.25, ENG × 0.1, VOL × 0.06
    // and BS1M × 0.25.
    EXPECT_TRUE(capture.contains(
        "?? [SCORE_DEBUG] GoLDen7k (10.0min) - BP:18.0(3.6%) V:16.0(2.4%) RA:18.0(2.7%) MO:19.8(4.9%) "
        "ENG:6.0(0.6%) VOL:3.5(0.2%) BS1M:10.0(2.5%) = BASE:91.3"));
    EXPECT_FALSE(capture.contains("[SCAM-DETECTION]"));
    EXPECT_FALSE(capture.contains("[PENALTY]"));
}

TEST(ScoreGolden, SameResultWhateverRanBeforeOnTheThread) {
    // The stage reuses per-thread tables; a different token scored first
    // must not change the golden result.
    model::LiveTokenData other;
    std::vector<model::RawTransaction> noise;
    for (int i = 0; i < 4000; ++i) {
        noise.push_back(raw_trade("noise" + std::to_string(i % 900), i % 3 ? "buy" : "sell", 10 + i, 0.5 + i % 7,
                                  1e-6, NOW - 1000 * i));
    }
    calculate_comprehensive_score_with_real_data("noise", other, noise, NOW);

    model::LiveTokenData record = golden_record();
    const auto trades = golden_trades();
    EXPECT_NEAR(calculate_comprehensive_score_with_real_data(GOLDEN_MINT, record, trades, NOW), GOLDEN_SCORE, 1e-9);
    EXPECT_NEAR(*record.bot_activity_ratio, 19.8, 1e-12);
}

}  // namespace
}  // namespace vexarin::cache
