// The rug anticipator: each detector's rows at their bounds, the wallet
// records as the store's newest-first order makes them, the verdict bands,
// and the analysis over stored trades read through the pool.
#include "strategy/rug_anticipator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "strategy_fixture.hpp"

namespace vexarin::strategy {
namespace {

using test::ConsoleCapture;

// Launch time in milliseconds since the epoch. Trades are placed as offsets from it, so 120'000 in
// a row means two minutes after launch.
constexpr std::int64_t kLaunch = 1'700'000'000'000;

// Builds one trade at an offset from launch. The static counter keeps running across tests, so no
// two trades made here share a signature.
TransactionData trade(std::string wallet, std::string type, double tokens, double sol, std::int64_t after_launch) {
    static int serial = 0;
    return TransactionData{"sig-" + std::to_string(++serial), std::move(wallet), std::move(type), tokens, sol,
                           kLaunch + after_launch};
}
// With no time given, the sell happens at the launch moment itself and so counts as early.
TransactionData sell(std::string wallet, double tokens, double sol, std::int64_t at = 0) {
    return trade(std::move(wallet), "sell", tokens, sol, at);
}
TransactionData buy(std::string wallet, double tokens, double sol, std::int64_t at = 0) {
    return trade(std::move(wallet), "buy", tokens, sol, at);
}

// `n` wallets that each sold `tokens` for `sol` without buying.
std::vector<TransactionData> prealloc(int n, double tokens, double sol) {
    std::vector<TransactionData> out;
    // The sells lie one second apart. That does not matter for preallocation, which looks at
    // counts and sums per wallet and not at times.
    for (int i = 0; i < n; ++i) out.push_back(sell("prealloc-" + std::to_string(i), tokens, sol, i * 1000));
    return out;
}

// Wallets that sold the SOL amounts given, 1000 tokens each, without buying.
std::vector<TransactionData> prealloc_sol(const std::vector<double>& sol) {
    std::vector<TransactionData> out;
    for (std::size_t i = 0; i < sol.size(); ++i) out.push_back(sell("prealloc-" + std::to_string(i), 1000, sol[i]));
    return out;
}

// One seller per time, each wallet with that one sell.
std::vector<TransactionData> sellers_at(const std::vector<std::int64_t>& times) {
    std::vector<TransactionData> out;
    // A wallet with a single trade has the same first and last time, so these rows test the
    // clustering without depending on which end of the record is read.
    for (std::size_t i = 0; i < times.size(); ++i) out.push_back(sell("seller-" + std::to_string(i), 1.0, 0.1, times[i]));
    return out;
}

// Appends the second list after the first and keeps both orders, which matters because wallet
// records depend on list order. The left list is a copy, so the caller's list stays unchanged.
std::vector<TransactionData> operator+(std::vector<TransactionData> a, const std::vector<TransactionData>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One row: the trades go in, and score, reasons and console lines must match exactly. An empty
// lines list is a demand in itself: the detector has to stay silent.
struct DetectorCase {
    const char* name;
    std::vector<TransactionData> trades;
    double score;
    std::vector<std::string> reasons;
    std::vector<std::string> lines;
};

// Runs one detector on one row. The capture is opened before the call so that it sees what the
// detector writes. The detector comes as a plain function pointer, which is why the wrappers below
// all share one signature.
void expect_detector(const DetectorCase& c, DetectorResult (*detect)(const std::vector<TransactionData>&)) {
    SCOPED_TRACE(c.name);
    ConsoleCapture console;
    const DetectorResult found = detect(c.trades);
    EXPECT_EQ(found.score, c.score);
    EXPECT_EQ(found.reasons, c.reasons);
    EXPECT_EQ(console.lines(), c.lines);
}

// This detector and the coordination one work on per-wallet records, so the wrapper builds those
// from the trades first.
DetectorResult preallocation(const std::vector<TransactionData>& trades) {
    return detect_preallocation_wallets(build_wallet_behaviors(trades));
}
// The early-sell and ratio detectors get the launch time from their caller. Passing kLaunch fixes
// the two-minute window, whatever the earliest trade in the row is.
DetectorResult early_sells(const std::vector<TransactionData>& trades) {
    return detect_early_massive_sells(trades, kLaunch);
}
DetectorResult ratio(const std::vector<TransactionData>& trades) {
    return detect_abnormal_sell_buy_ratio(trades, kLaunch);
}
DetectorResult coordination(const std::vector<TransactionData>& trades) {
    return detect_creator_multiwallet_pattern(build_wallet_behaviors(trades));
}

TEST(RugDetectors, PreallocationWalletsByCountAndSol) {
    // The SOL bounds are strict, so a total exactly on one falls to the band beneath: 8 x 15 = 120
    // is only high, 80 is only medium, and 50 scores nothing. The wallet count is a gate of its
    // own, since four wallets with 400 SOL still score 0. Tokens print as a whole number: 8 x
    // 1,000,000.3 = 8,000,002.4 shows as 8000002.
    const DetectorCase cases[] = {
        {"wallets that bought are no preallocation", {buy("w", 10, 1), sell("w", 10, 200)}, 0, {}, {}},
        {"eight wallets above 120 SOL: critical, tokens as a whole count",
         prealloc(8, 1'000'000.3, 16.0),
         50,
         {"CRITICAL: 8 wallets sold 8000002 tokens (128.00 SOL) without ever buying (massive prealloc dump)"},
         {"  [PREALLOC] Found 8 preallocation wallets", "  [PREALLOC] Total tokens sold: 8000002, Total SOL: 128.00"}},
        {"eight wallets at exactly 120 SOL: only high",
         prealloc(8, 1000, 15.0),
         40,
         {"HIGH: 8 wallets sold 120.00 SOL without buying (coordinated prealloc)"},
         {"  [PREALLOC] Found 8 preallocation wallets", "  [PREALLOC] Total tokens sold: 8000, Total SOL: 120.00"}},
        {"seven wallets at exactly 80 SOL: only medium",
         prealloc_sol({10, 10, 10, 10, 10, 10, 20}),
         25,
         {"MEDIUM: 7 wallets sold 80.00 SOL without buying (suspicious prealloc)"},
         {"  [PREALLOC] Found 7 preallocation wallets", "  [PREALLOC] Total tokens sold: 7000, Total SOL: 80.00"}},
        {"six wallets at exactly 50 SOL: noted only",
         prealloc_sol({10, 10, 10, 10, 5, 5}),
         0,
         {},
         {"  [PREALLOC] Found 6 preallocation wallets", "  [PREALLOC] Total tokens sold: 6000, Total SOL: 50.00",
          "  [PREALLOC] 6 wallets detected but below critical SOL threshold"}},
        {"four wallets, however much SOL",
         prealloc(4, 1000, 100.0),
         0,
         {},
         {"  [PREALLOC] Found 4 preallocation wallets", "  [PREALLOC] Total tokens sold: 4000, Total SOL: 400.00",
          "  [PREALLOC] Below critical threshold - normal pump.fun behavior"}},
    };
    for (const auto& c : cases) expect_detector(c, preallocation);
}

TEST(RugDetectors, EarlyMassiveSellsWithinTwoMinutesOfLaunch) {
    // The single-sell rule comes first and the total second. Three sells of 70,000,000 pass no
    // single limit but add up to 210,000,000, above a fifth of the supply. Two sells of exactly
    // 100,000,000 pass neither strict limit and end as medium. SOL alone can also reach medium, as
    // 80.50 SOL for 1,000 tokens shows. The window includes its end: 120,000 ms is early and
    // 120,001 ms is not.
    const DetectorCase cases[] = {
        {"buys only", {buy("b", 500'000'000, 100)}, 0, {}, {}},
        {"one sell above a tenth of the supply",
         {sell("w", 150'000'000, 5, 60'000)},
         40,
         {"CRITICAL: Massive single sell of 150000000 tokens (>10% supply) within 2min of launch"},
         {"  [EARLY-SELL] 1 sells in first 2min: 150000000 tokens (5.00 SOL)"}},
        {"a sell at exactly two minutes is early",
         {sell("w", 150'000'000, 5, 120'000)},
         40,
         {"CRITICAL: Massive single sell of 150000000 tokens (>10% supply) within 2min of launch"},
         {"  [EARLY-SELL] 1 sells in first 2min: 150000000 tokens (5.00 SOL)"}},
        {"a sell one millisecond later is not", {sell("w", 150'000'000, 5, 120'001)}, 0, {}, {}},
        {"above a fifth of the supply in all",
         {sell("a", 70'000'000, 1), sell("b", 70'000'000, 1), sell("c", 70'000'000, 1)},
         30,
         {"HIGH: 210000000 tokens sold in first 2min (>20% supply, 3 transactions)"},
         {"  [EARLY-SELL] 3 sells in first 2min: 210000000 tokens (3.00 SOL)"}},
        {"exactly a fifth, no single sell above a tenth: medium",
         {sell("a", 100'000'000, 1), sell("b", 100'000'000, 1)},
         20,
         {"MEDIUM: 200000000 tokens / 2.00 SOL sold in first 2min (high early sell pressure)"},
         {"  [EARLY-SELL] 2 sells in first 2min: 200000000 tokens (2.00 SOL)"}},
        {"few tokens but above 80 SOL: medium",
         {sell("a", 1'000, 80.5)},
         20,
         {"MEDIUM: 1000 tokens / 80.50 SOL sold in first 2min (high early sell pressure)"},
         {"  [EARLY-SELL] 1 sells in first 2min: 1000 tokens (80.50 SOL)"}},
        {"above 50,000,000 tokens: elevated",
         {sell("a", 60'000'000, 1)},
         0,
         {},
         {"  [EARLY-SELL] 1 sells in first 2min: 60000000 tokens (1.00 SOL)",
          "  [EARLY-SELL] 60000000 tokens sold - elevated but below critical"}},
        {"little selling",
         {sell("a", 1'000, 1)},
         0,
         {},
         {"  [EARLY-SELL] 1 sells in first 2min: 1000 tokens (1.00 SOL)",
          "  [EARLY-SELL] Below critical threshold - normal pump.fun trading"}},
    };
    for (const auto& c : cases) expect_detector(c, early_sells);
}

TEST(RugDetectors, EarlySellToBuyRatio) {
    // The ratio is taken from SOL amounts, so the token counts are just 1. Both trades lie within
    // the first two seconds, well inside the early window.
    const auto early = [](double bought, double sold) {
        return std::vector<TransactionData>{buy("b", 1, bought, 1'000), sell("s", 1, sold, 2'000)};
    };
    // Buys of 5 SOL are the least that is judged; 4.99 is turned away before any ratio is formed,
    // even against 1000 SOL of sells. The bounds are strict: 31 / 5 = 6.2 is critical, but exactly
    // 6 is only high, exactly 4 only medium and exactly 2.5 scores nothing. In the last row the
    // late 1000 SOL would lift the ratio from 1 to 101 if it were counted.
    const DetectorCase cases[] = {
        {"nothing early", {buy("b", 1, 10, 200'000)}, 0, {}, {}},
        {"buys of 4.99 SOL are too few to judge",
         early(4.99, 1000),
         0,
         {},
         {"  [RATIO] Too low buy volume (4.99 SOL) to analyze ratio"}},
        {"above 6",
         early(5, 31),
         30,
         {"CRITICAL: Sell/buy ratio 6.20x in first 2min (massive dump on buyers)"},
         {"  [RATIO] Early sell/buy ratio: 6.20 (buy: 5.00 SOL, sell: 31.00 SOL)"}},
        {"exactly 6",
         early(5, 30),
         20,
         {"HIGH: Extreme sell/buy ratio 6.00x in first 2min"},
         {"  [RATIO] Early sell/buy ratio: 6.00 (buy: 5.00 SOL, sell: 30.00 SOL)"}},
        {"exactly 4",
         early(5, 20),
         15,
         {"MEDIUM: Elevated sell/buy ratio 4.00x"},
         {"  [RATIO] Early sell/buy ratio: 4.00 (buy: 5.00 SOL, sell: 20.00 SOL)"}},
        {"exactly 2.5",
         early(10, 25),
         0,
         {},
         {"  [RATIO] Early sell/buy ratio: 2.50 (buy: 10.00 SOL, sell: 25.00 SOL)",
          "  [RATIO] Ratio 2.50x - elevated but below critical"}},
        {"balanced",
         early(10, 10),
         0,
         {},
         {"  [RATIO] Early sell/buy ratio: 1.00 (buy: 10.00 SOL, sell: 10.00 SOL)",
          "  [RATIO] Below critical threshold - normal pump.fun trading"}},
        {"a late dump does not count",
         early(10, 10) + std::vector<TransactionData>{sell("late", 1, 1000, 120'001)},
         0,
         {},
         {"  [RATIO] Early sell/buy ratio: 1.00 (buy: 10.00 SOL, sell: 10.00 SOL)",
          "  [RATIO] Below critical threshold - normal pump.fun trading"}},
    };
    for (const auto& c : cases) expect_detector(c, ratio);
}

TEST(RugDetectors, CoordinatedSellersWithinFifteenSeconds) {
    // Gives n times starting at launch, step milliseconds apart: within(12, 900) ends at 11 x 900
    // = 9,900 ms.
    const auto within = [](int n, std::int64_t step) {
        std::vector<std::int64_t> times;
        for (int i = 0; i < n; ++i) times.push_back(i * step);
        return times;
    };
    // Adds one later time, used to put an eighth seller just on or just past the end of the
    // window.
    const auto with = [](std::vector<std::int64_t> times, std::int64_t extra) {
        times.push_back(extra);
        return times;
    };
    // With fewer than eight sellers the detector returns without a line. After that the largest
    // group inside 15 seconds decides. Seven sellers at 0 to 6 s plus one at 15,000 ms make a
    // group of eight, while at 15,001 ms no window holds more than seven. Groups of five are
    // reported as 0 clustered sells, and two such groups are not added together.
    const DetectorCase cases[] = {
        {"seven sellers are too few", sellers_at(within(7, 1'000)), 0, {}, {}},
        {"twelve within 10 s",
         sellers_at(within(12, 900)),
         20,
         {"HIGH: 12 coordinated sells within 15s window (clear multi-wallet attack)"},
         {}},
        {"eight with the last at exactly 15 s",
         sellers_at(with(within(7, 1'000), 15'000)),
         15,
         {"MEDIUM: 8 coordinated sells within 15s window (suspicious coordination)"},
         {}},
        {"eight with the last one millisecond outside",
         sellers_at(with(within(7, 1'000), 15'001)),
         10,
         {"LOW: 7 coordinated sells within 15s window (potential coordination)"},
         {}},
        {"groups of five count for nothing",
         sellers_at({0, 1, 2, 3, 4, 60'000, 60'001, 60'002, 60'003, 60'004}),
         0,
         {},
         {"  [COORDINATION] 0 max clustered sells - below critical threshold"}},
        {"sellers spread out", sellers_at(within(8, 20'000)), 0, {}, {"  [COORDINATION] 0 max clustered sells - below critical threshold"}},
    };
    for (const auto& c : cases) expect_detector(c, coordination);
}

TEST(RugDetectors, CoordinationLooksAtEachSellersOldestTradeInTheList) {
    // Newest first, as the store answers: each wallet's first entry is its
    // newest trade (a sell inside one 15 s window), its last its oldest
    // (a buy a minute apart from every other wallet's).
    std::vector<TransactionData> trades;
    // These eight sells lie within 8 ms. If the detector read the wallets' newest trades, they
    // would form a group of eight and score 15.
    for (int i = 0; i < 8; ++i) trades.push_back(sell("w" + std::to_string(i), 1, 1, 600'000 + i));
    // The buys come after all the sells in the list, which makes them each wallet's last entry and
    // so the time that the detector compares.
    for (int i = 0; i < 8; ++i) trades.push_back(buy("w" + std::to_string(i), 1, 1, i * 60'000));
    ConsoleCapture console;
    EXPECT_EQ(detect_creator_multiwallet_pattern(build_wallet_behaviors(trades)).score, 0.0);
}

TEST(RugDetectors, WalletRecordsFollowTheListOrder) {
    // The list runs from newest to oldest for wallet w. The "Buy" entry is there to be left out:
    // its 99 tokens and 99 SOL must appear in neither the bought nor the sold sums.
    const std::vector<TransactionData> newest_first = {
        sell("w", 30, 3, 3'000), trade("w", "Buy", 99, 99, 2'500), buy("w", 10, 1, 2'000), buy("w", 20, 2, 1'000),
        sell("x", 5, 0.5, 1'500)};
    const auto wallets = build_wallet_behaviors(newest_first);
    ASSERT_EQ(wallets.size(), 2u);
    const WalletBehavior& w = wallets.at("w");
    EXPECT_EQ(w.wallet, "w");
    EXPECT_EQ(w.buy_count, 2u) << "only the exact type \"buy\" is a buy";
    EXPECT_EQ(w.sell_count, 1u);
    // The two exact buys add up: 1 + 2 = 3 SOL and 10 + 20 = 30 tokens.
    EXPECT_EQ(w.sol_bought, 3.0);
    EXPECT_EQ(w.tokens_bought, 30.0);
    EXPECT_EQ(w.sol_sold, 3.0);
    EXPECT_EQ(w.tokens_sold, 30.0);
    // The names follow the position in the list and not the clock, so for newest-first input
    // first_seen is later than last_seen. The coordination detector relies on this, and sorting
    // the trades the other way would change its scores.
    EXPECT_EQ(w.first_seen, kLaunch + 3'000) << "the first in the list: its newest";
    EXPECT_EQ(w.last_seen, kLaunch + 1'000) << "the last in the list: its oldest";
    EXPECT_EQ(wallets.at("x").first_seen, wallets.at("x").last_seen);
}

TEST(RugVerdicts, ScoreBands) {
    // Each band includes its lower bound: 40 is suspicious, 70 is high risk and 80 is confirmed,
    // while 39.9, 69.9 and 79.9 stay one band lower. Scores above 100 are valid input.
    const struct {
        double score;
        RugVerdict verdict;
        std::string_view label;
    } cases[] = {
        {0, RugVerdict::clean, ""},           {39.9, RugVerdict::clean, ""},
        {40, RugVerdict::suspicious, ""},     {69.9, RugVerdict::suspicious, ""},
        {70, RugVerdict::high_risk, "HIGH RISK"}, {79.9, RugVerdict::high_risk, "HIGH RISK"},
        {80, RugVerdict::confirmed_rug, "CONFIRMED RUG"}, {140, RugVerdict::confirmed_rug, "CONFIRMED RUG"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rug_verdict(c.score), c.verdict) << c.score;
        EXPECT_EQ(rug_label(c.verdict), c.label) << c.score;
        // Only the verdict is set, so blocking is shown to follow from it alone. A buy is blocked
        // exactly for the verdicts that have a label; suspicious has none and lets the buy
        // through.
        EXPECT_EQ(RugAnalysis{.verdict = c.verdict}.blocks_buy(), !c.label.empty()) << c.score;
    }
}

TEST(RugAnalysisOfTrades, EveryDetectorAtItsTopAddsUpTo140) {
    // Twelve wallets dump 20 SOL each within 12 s of launch without buying,
    // one of them 150,000,000 tokens; two buyers put in 10 SOL.
    std::vector<TransactionData> trades;
    for (int i = 0; i < 12; ++i) {
        // The times fall from 12,000 to 1,000 ms as i grows, so the list is newest first and all
        // twelve sells fit in one 15-second window. Tokens sold add up to 150,000,000 + 11 x
        // 1,000,000 = 161,000,000, and SOL to 12 x 20 = 240.
        trades.push_back(sell("dump-" + std::to_string(i), i == 0 ? 150'000'000 : 1'000'000, 20, 12'000 - i * 1'000));
    }
    trades.push_back(buy("buyer-1", 1'000'000, 5, 500));
    // The oldest trade sets the launch time, so this buy at offset 0 is what makes the analysis
    // print 1700000000000. Together with the buy before it, it gives 10 SOL of buys and a ratio of
    // 240 / 10 = 24.
    trades.push_back(buy("buyer-2", 1'000'000, 5, 0));
    ConsoleCapture console;
    const RugAnalysis analysis = judge_rug_risk(trades);
    // The detectors' top scores are simply added: 50 for preallocation, 40 for the early sell, 30
    // for the ratio and 20 for coordination. The sum is not capped, so the console shows
    // 140.0/100.
    EXPECT_EQ(analysis.rug_score, 140.0);
    EXPECT_EQ(analysis.verdict, RugVerdict::confirmed_rug);
    // The reasons keep the order in which the detectors add them: preallocation, early sells,
    // ratio, coordination.
    const std::vector<std::string> reasons = {
        "CRITICAL: 12 wallets sold 161000000 tokens (240.00 SOL) without ever buying (massive prealloc dump)",
        "CRITICAL: Massive single sell of 150000000 tokens (>10% supply) within 2min of launch",
        "CRITICAL: Sell/buy ratio 24.00x in first 2min (massive dump on buyers)",
        "HIGH: 12 coordinated sells within 15s window (clear multi-wallet attack)"};
    EXPECT_EQ(analysis.reasons, reasons);
    const auto lines = console.lines();
    // The checks below count back from the end, and with fewer lines size() - 3 would wrap around
    // and index out of range.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "  [RUG-CHECK] Analyzing 14 transactions (launch: 1700000000000)");
    EXPECT_EQ(lines[lines.size() - 3], "  [RUG-CHECK] Final rug score: 140.0/100");
    EXPECT_EQ(lines[lines.size() - 2],
              "  [RUG-CHECK] Reasons detected: [\"" + reasons[0] + "\", \"" + reasons[1] + "\", \"" + reasons[2] +
                  "\", \"" + reasons[3] + "\"]");
    EXPECT_EQ(lines.back(), "🚨 [RUG-CHECK] CONFIRMED RUG PULL - BLOCKING BUY");
}

TEST(RugAnalysisOfTrades, VerdictLines) {
    // In the first row only the 40 for the large sell counts, as buys of 0.1 SOL are too few for a
    // ratio. In the second the same sell brings 40 SOL against 5 SOL of buys, a ratio of 8 that
    // adds 30 and reaches exactly 70. A single wallet selling without a buy is too few for a
    // preallocation score.
    const struct {
        const char* name;
        std::vector<TransactionData> trades;
        double score;
        std::string verdict_line;
    } cases[] = {
        {"one early dump alone is suspicious",
         {sell("w", 150'000'000, 5, 60'000), buy("b", 1, 0.1, 0)},
         40,
         "⚠️ [RUG-CHECK] WARNING - Suspicious activity detected (monitoring)"},
        {"an early dump with a critical ratio is high risk",
         {sell("w", 150'000'000, 40, 60'000), buy("b", 1, 5, 0)},
         70,
         "⚠️ [RUG-CHECK] HIGH RISK - BLOCKING BUY"},
        {"ordinary trading is clean",
         {sell("w", 1'000, 1, 60'000), buy("b", 1'000, 5, 0)},
         0,
         "✅ [RUG-CHECK] Token appears clean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleCapture console;
        const RugAnalysis analysis = judge_rug_risk(c.trades);
        EXPECT_EQ(analysis.rug_score, c.score);
        // Ties the analysis to the band function tested above, so the two cannot drift apart.
        EXPECT_EQ(analysis.verdict, rug_verdict(c.score));
        EXPECT_EQ(console.lines().back(), c.verdict_line);
    }
    // Without findings the reasons line is still written, with an empty pair of brackets.
    ConsoleCapture console;
    const RugAnalysis clean = judge_rug_risk({sell("w", 1'000, 1, 60'000), buy("b", 1'000, 5, 0)});
    EXPECT_TRUE(clean.reasons.empty());
    EXPECT_TRUE(console.contains("  [RUG-CHECK] Reasons detected: []"));
}

// Fixture that puts trades into the database under a mint, so that the analysis reads them back
// through the pool as it would in use.
class RugAnalysisFromStore : public test::StrategyPoolTest {
protected:
    void store(const std::vector<TransactionData>& trades, const std::string& mint) {
        std::vector<model::RawTransaction> rows;
        for (const auto& t : trades) {
            model::RawTransaction raw;
            raw.signature = t.signature;
            raw.mint = mint;
            raw.trader_public_key = t.trader_public_key;
            raw.tx_type = t.tx_type;
            raw.token_amount = t.token_amount;
            raw.sol_amount = t.sol_amount;
            // The price is a filler: TransactionData carries none, so the detectors cannot see it.
            raw.price = 0.000001;
            raw.timestamp = t.timestamp;
            rows.push_back(std::move(raw));
        }
        // The insert runs on the pool's write worker, with its own copy of the rows. An ASSERT
        // inside the lambda only leaves the lambda, so the test body goes on after a failed
        // insert, though the test is marked as failed.
        on_worker(database_pool::Worker::write, [rows](database::Database& db) {
            auto stored = database::insert_raw_transactions_batch(db, rows);
            ASSERT_TRUE(stored) << stored.error();
        });
    }
};

TEST_F(RugAnalysisFromStore, ATokenWithoutTradesIsCleanAndTooNew) {
    ConsoleCapture console;
    // A mint with no rows is a successful analysis with score 0, not an error, and ends after two
    // lines without running the detectors.
    const auto analysis = run(analyze_token_for_rug(*pool_, "NoTradesMint111"));
    ASSERT_TRUE(analysis) << analysis.error();
    EXPECT_EQ(analysis->verdict, RugVerdict::clean);
    EXPECT_EQ(analysis->rug_score, 0.0);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "🔍 [RUG-CHECK] Starting rug pull analysis for token: NoTradesMint111",
                                   "  [RUG-CHECK] No transactions found, token is clean (too new)"}));
}

TEST_F(RugAnalysisFromStore, JudgesTheMintsStoredTradesNewestFirst) {
    // Eight wallets bought 20 s apart and all sold within 8 ms much later.
    // Read newest first, each wallet's last_seen is its buy, so the sells do
    // not count as one coordinated group; read oldest first they would.
    // Another mint's dump is not read at all.
    std::vector<TransactionData> mine;
    // Buys and sells are stored interleaved, so the newest-first order has to come from the read
    // and not from the insert order.
    for (int i = 0; i < 8; ++i) {
        mine.push_back(buy("w" + std::to_string(i), 1'000, 0.5, i * 20'000));
        mine.push_back(sell("w" + std::to_string(i), 1'000, 20, 600'000 + i));
    }
    store(mine, "MintUnderTest");
    // This sell is early and above a tenth of the supply, so it would add 40 if the read did not
    // filter by mint.
    store({sell("other", 150'000'000, 100, 1'000)}, "AnotherMint");
    ConsoleCapture console;
    const auto analysis = run(analyze_token_for_rug(*pool_, "MintUnderTest"));
    ASSERT_TRUE(analysis) << analysis.error();
    EXPECT_TRUE(console.contains("  [RUG-CHECK] Analyzing 16 transactions (launch: 1700000000000)"));
    // The buys lie at 0, 20, up to 140 seconds. Seven of them fall within two minutes, the one at
    // exactly 120 seconds included, which gives 7 x 0.5 = 3.50 SOL, below the 5 SOL needed for a
    // ratio.
    EXPECT_TRUE(console.contains("  [RATIO] Too low buy volume (3.50 SOL) to analyze ratio"));
    EXPECT_TRUE(console.contains("  [COORDINATION] 0 max clustered sells - below critical threshold"));
    // The wallets sold 160 SOL in all, but each of them also bought, so none counts as a
    // preallocation wallet. The sells come ten minutes after launch and are too late for the
    // early-sell rules.
    EXPECT_EQ(analysis->rug_score, 0.0);
    EXPECT_EQ(analysis->verdict, RugVerdict::clean);
}

TEST_F(RugAnalysisFromStore, AFailedReadIsTheAnalysisError) {
    // Removing the table makes the read fail, which must reach the caller as an error and not pass
    // for a mint without trades.
    side().exec("DROP TABLE raw_transactions");
    ConsoleCapture console;
    const auto analysis = run(analyze_token_for_rug(*pool_, "MintUnderTest"));
    ASSERT_FALSE(analysis);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(analysis.error().rfind("Failed to fetch transactions: ", 0), 0u) << analysis.error();
    // Some text has to follow the prefix, so that the cause of the failure is passed on.
    EXPECT_GT(analysis.error().size(), std::string("Failed to fetch transactions: ").size());
}

}  // namespace
}  // namespace vexarin::strategy
