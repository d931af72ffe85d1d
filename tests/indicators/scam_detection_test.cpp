/*
 * Runs the scam detector over hand-made and random trade lists and checks four pattern scores, the
 * level, the scam flag and the reason texts. A table of small lists, most built to trip one
 * pattern or just miss it, gives the expected values; one test runs it with and without texts, and
 * others feed the same lists as borrowed views with numbered wallets and as strided columns.
 * Further tests combine patterns to reach the weighted total and the flag, change the settings,
 * reorder lists and use extreme times. The random tests have no fixed answers and compare two ways
 * of analysing the same trades.
 */
#include "indicators/scam_detection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vexarin::indicators {
namespace {

using ::testing::ElementsAreArray;

// The arguments follow the field order of Trade, which is filled by position: wallet, type,
// tokens, SOL, then time in milliseconds. Swapping tokens and SOL would still compile, since both
// are doubles.
Trade trade(std::string wallet, std::string type, double tokens, double sol, std::int64_t ts) {
    return Trade{std::move(wallet), std::move(type), tokens, sol, ts};
}

// `count` trades by distinct wallets ("<prefix>00", "<prefix>01", …), one
// millisecond apart from `start`, with distinct token amounts.
void add_crowd(std::vector<Trade>& out, const std::string& prefix, int count, std::int64_t start) {
    // The two-digit names stay sortable and equal in length up to a count of 100; reusing a prefix
    // on the same list would repeat wallets and lower the number of distinct ones.
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d", i);
        // The amount comes from the length of the whole list, so a second crowd added to the same
        // list goes on counting instead of repeating amounts: after 8 earlier trades the first is
        // 508. Together with buys only and 0.1 SOL each, this keeps the wash, spike and
        // identical-amount tests quiet, so a crowd affects the coordinated score alone.
        out.push_back(trade(prefix + name, "buy", 500.0 + static_cast<double>(out.size()), 0.1, start + i));
    }
}

// One row of the table. The defaults describe a quiet list, so a row names just what differs from
// it, and every score it leaves out is still checked to be 0. Designated initializers must follow
// declaration order, so moving a field here means reordering the rows that name it.
struct DetectorCase {
    const char* name;
    std::vector<Trade> trades;
    double wash = 0.0;
    double spike = 0.0;
    double coordinated = 0.0;
    double identical = 0.0;
    SuspicionLevel level = SuspicionLevel::Clean;
    // No row of the table sets this, because one strong pattern is not enough for the flag; the
    // flag is seen true in the tests that combine patterns.
    bool scam = false;
    // Compared in order by the table test and without order where the caller numbers the wallets.
    std::vector<std::string> reasons;
};

// Builds the rows anew on each call. The wash scores fit 25 per pair plus 10 times the most pairs
// in one wallet: 35 is 25 + 10 for one pair. Several tests loop over this table, so a new row is
// also run through the numbered-wallet and column forms.
std::vector<DetectorCase> detector_cases() {
    std::vector<DetectorCase> cases;
    const std::string W = "WashWa11etAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAXy9z";  // shown as "Wash...Xy9z"

    // Guards the empty input: no trades must give zero scores, the Clean level and no reasons.
    cases.push_back({.name = "empty list"});

    // The difference is 50/1000 = 0.05, inside the default tolerance, so amounts need not be equal
    // although the text says "same amount". The text quotes the earlier trade's amount, and a long
    // wallet is cut to its first four and last four characters.
    cases.push_back({.name = "buy then sell of 5% more tokens 15 s later: one wash pair",
                     .trades = {trade(W, "buy", 1000, 1, 0), trade(W, "sell", 1050, 1, 15'000)},
                     .wash = 35,
                     .reasons = {"🔄 Wash trading detected: Wash...Xy9z buy 1000 tokens then sell same amount within 15s"}});

    // 20'100 - 100 = 20'000 ms, so the limit itself counts as inside. The pair also starts with
    // the sell, showing that either direction is a wash pair.
    cases.push_back({.name = "exactly the wash window apart still pairs",
                     .trades = {trade(W, "sell", 1000, 1, 100), trade(W, "buy", 1000, 1, 20'100)},
                     .wash = 35,
                     .reasons = {"🔄 Wash trading detected: Wash...Xy9z sell 1000 tokens then buy same amount within 20s"}});

    cases.push_back({.name = "one millisecond past the window: no pair",
                     .trades = {trade(W, "buy", 1000, 1, 0), trade(W, "sell", 1000, 1, 20'001)}});

    cases.push_back({.name = "two buys of the same amount never pair",
                     .trades = {trade(W, "buy", 1000, 1, 0), trade(W, "buy", 1000, 1, 10)}});

    // "Buy" is not "buy", so the first trade has no side and cannot be the opposite of the sell,
    // even with the same wallet and amount 10 ms apart.
    cases.push_back({.name = "type texts compare exactly",
                     .trades = {trade(W, "Buy", 1000, 1, 0), trade(W, "sell", 1000, 1, 10)}});

    cases.push_back({.name = "different wallets never pair",
                     .trades = {trade(W, "buy", 1000, 1, 0), trade("other", "sell", 1000, 1, 10)}});

    // Listed newest first: the pair is taken in time order, and the tolerance
    // is relative to the earlier trade: 111/1000 is too far, 111/1111 is not.
    cases.push_back({.name = "tolerance relative to the earlier trade (too far)",
                     .trades = {trade(W, "sell", 1111, 1, 5'000), trade(W, "buy", 1000, 1, 0)}});
    // The buy at 0 is the earlier trade, so the difference is 111/1111, just under 0.1, where the
    // row above has 111/1000 = 0.111.
    cases.push_back({.name = "tolerance relative to the earlier trade (within)",
                     .trades = {trade(W, "sell", 1000, 1, 5'000), trade(W, "buy", 1111, 1, 0)},
                     .wash = 35,
                     .reasons = {"🔄 Wash trading detected: Wash...Xy9z buy 1111 tokens then sell same amount within 5s"}});

    // Equal times keep their list order whether the list runs newest first,
    // oldest first or neither: the sell listed first is the pair's first trade.
    const std::string equal_times_reason =
        "🔄 Wash trading detected: Wash...Xy9z sell 1050 tokens then buy same amount within 0s";
    // Turning this list round as a whole would put the buy before the sell at 5'000 and change the
    // text to "buy 1000 tokens then sell". A shortcut for newest-first lists must therefore put
    // runs of equal times back in list order.
    cases.push_back({.name = "equal times in a newest-first list",
                     .trades = {trade("x", "buy", 1, 1, 9'000), trade(W, "sell", 1050, 1, 5'000),
                                trade(W, "buy", 1000, 1, 5'000), trade("y", "buy", 2, 1, 1'000)},
                     .wash = 35,
                     .reasons = {equal_times_reason}});
    cases.push_back({.name = "equal times in an oldest-first list",
                     .trades = {trade("y", "buy", 2, 1, 1'000), trade(W, "sell", 1050, 1, 5'000),
                                trade(W, "buy", 1000, 1, 5'000), trade("x", "buy", 1, 1, 9'000)},
                     .wash = 35,
                     .reasons = {equal_times_reason}});
    // The times 5'000, 9'000, 5'000, 1'000 run in neither direction, so this row needs a real
    // ordering step, and one that is stable for the two trades at 5'000.
    cases.push_back({.name = "equal times in an unordered list",
                     .trades = {trade(W, "sell", 1050, 1, 5'000), trade("x", "buy", 1, 1, 9'000),
                                trade(W, "buy", 1000, 1, 5'000), trade("y", "buy", 2, 1, 1'000)},
                     .wash = 35,
                     .reasons = {equal_times_reason}});

    // The relative difference would divide by the earlier amount, here 0. Equal zero amounts must
    // not be read as a perfect match.
    cases.push_back({.name = "zero token amounts give no ratio and no pair",
                     .trades = {trade(W, "buy", 0, 1, 0), trade(W, "sell", 0, 1, 10)}});

    // Wallet X: buy, sell, buy (2 pairs); wallet Y: one pair. m = 3, k = 2.
    cases.push_back({.name = "pairs counted over all wallets, most in one wallet",
                     .trades = {trade("X", "buy", 10, 1, 0), trade("X", "sell", 10, 1, 1'000),
                                trade("X", "buy", 10, 1, 2'000), trade("Y", "sell", 20, 1, 50'000),
                                trade("Y", "buy", 20, 1, 51'500)},
                     .wash = 95,  // 75 + 20
                     .level = SuspicionLevel::Medium,  // 47.5
                     .reasons = {"🔄 Wash trading detected: X buy 10 tokens then sell same amount within 1s",
                                 "🔄 Wash trading detected: X sell 10 tokens then buy same amount within 1s",
                                 "🔄 Wash trading detected: Y sell 20 tokens then buy same amount within 1s"}});

    // The limit is inclusive: 2000.0 counts and 1999.99 does not. Spike texts shorten the wallet
    // as the wash texts do and print SOL with two decimals.
    cases.push_back({.name = "a trade of exactly the spike size is a spike",
                     .trades = {trade("Whale1234567", "buy", 1, 2000.0, 0), trade("small", "buy", 1, 1999.99, 5'000)},
                     .spike = 30,
                     .reasons = {"📊 Volume spike: Whal...4567 buy 2000.00 SOL in single transaction"}});

    // Two spikes add 20 each and the largest, 8000 SOL, adds 40, giving 80. The NaN amount must
    // not count as a third spike, which holds as long as the test is a plain "at least"
    // comparison. A quarter of 80 is exactly 20, the lowest total that is Low.
    cases.push_back({.name = "two spikes: size part capped at 40",
                     .trades = {trade("a", "sell", 1, 3000.0, 0), trade("b", "buy", 2, 8000.0, 5'000),
                                trade("c", "buy", 3, std::numeric_limits<double>::quiet_NaN(), 9'000)},
                     .spike = 80,
                     .level = SuspicionLevel::Low,  // 20
                     .reasons = {"📊 Volume spike: a sell 3000.00 SOL in single transaction",
                                 "📊 Volume spike: b buy 8000.00 SOL in single transaction"}});

    {
        // Fourteen wallets at 0 to 13 ms and one at 1'000 ms make 15, the smallest crowd that is
        // flagged; the window includes its end.
        DetectorCase c{.name = "fifteen wallets inside one window",
                       .coordinated = 65,  // 25 + min(10 × 13, 40)
                       .reasons = {"🤝 Coordinated trading: 15 wallets traded within 1000ms"}};
        add_crowd(c.trades, "w", 14, 0);
        c.trades.push_back(trade("last", "sell", 1, 0.1, 1'000));  // exactly one window after the first
        cases.push_back(std::move(c));
    }
    {
        // The late trade is 1 ms outside the window that starts at 0, so that window holds 14
        // wallets and the next one holds 1.
        DetectorCase c{.name = "fourteen wallets are not enough"};
        add_crowd(c.trades, "w", 14, 0);
        c.trades.push_back(trade("late", "sell", 1, 0.1, 1'001));
        cases.push_back(std::move(c));
    }
    {
        // Wallet w03 trades twice, so counting trades would reach 15 where counting wallets stops
        // at 14. Its sell of 1 token is far from its buy of 503, so no wash pair appears either.
        DetectorCase c{.name = "fifteen trades but only fourteen wallets"};
        add_crowd(c.trades, "w", 14, 0);
        c.trades.push_back(trade("w03", "sell", 1, 0.1, 20));
        cases.push_back(std::move(c));
    }
    {
        // Windows start at the first trade not yet taken and do not overlap:
        // [0, 1000] holds 15 wallets, the next starts at 1500 with 14. A
        // sliding window over 900…1900 would have seen 28.
        DetectorCase c{.name = "windows do not overlap",
                       .coordinated = 65,
                       .reasons = {"🤝 Coordinated trading: 15 wallets traded within 1000ms"}};
        c.trades.push_back(trade("first", "buy", 1, 0.1, 0));
        add_crowd(c.trades, "m", 14, 900);
        add_crowd(c.trades, "n", 14, 1'500);
        cases.push_back(std::move(c));
    }
    {
        DetectorCase c{.name = "two flagged windows, largest wallet count",
                       .coordinated = 90,  // min(50, 60) + min(10 × 18, 40)
                       .level = SuspicionLevel::Clean,  // 13.5
                       .reasons = {"🤝 Coordinated trading: 15 wallets traded within 1000ms",
                                   "🤝 Coordinated trading: 20 wallets traded within 1000ms"}};
        add_crowd(c.trades, "p", 15, 0);
        add_crowd(c.trades, "q", 20, 5'000);
        cases.push_back(std::move(c));
    }
    {
        // 123.4564 and 123.4561 both give 123456 thousandths.
        DetectorCase c{.name = "identical amounts after rounding to thousandths",
                       .identical = 65,  // min(8 × 18, 50) + min(15, 50)
                       .reasons = {"🔢 Identical amount pattern: 123 tokens traded 20 times"}};
        // The 2'000 ms step leaves each trade alone in its 1'000 ms window, and each has its own
        // wallet, so neither the crowd nor the wash test reacts. The other amount rows use the
        // same spacing.
        for (int i = 0; i < 20; ++i) {
            c.trades.push_back(trade("id" + std::to_string(i), "buy", i % 2 == 0 ? 123.4564 : 123.4561, 0.1,
                                     i * 2'000));
        }
        cases.push_back(std::move(c));
    }
    {
        // One short of the smallest group that is reported, as the groups of ten in the rows below
        // show.
        DetectorCase c{.name = "nine identical amounts are no pattern"};
        for (int i = 0; i < 9; ++i) c.trades.push_back(trade("id" + std::to_string(i), "buy", 50.0, 0.1, i * 2'000));
        cases.push_back(std::move(c));
    }
    {
        // 0.0625 × 1000 = 62.5 exactly: rounding half away from zero joins it
        // with 63 (banker's rounding would make two groups of ten).
        DetectorCase c{.name = "halves round away from zero",
                       .identical = 65,
                       .reasons = {"🔢 Identical amount pattern: 0 tokens traded 20 times"}};
        // Ten trades of 0.0625 and ten of 0.063 must land in one group of 20. The text says 0
        // tokens because amounts are printed there as whole numbers.
        for (int i = 0; i < 20; ++i) {
            c.trades.push_back(trade("h" + std::to_string(i), "buy", i < 10 ? 0.0625 : 0.063, 0.1, i * 2'000));
        }
        cases.push_back(std::move(c));
    }
    {
        // Two patterns (11 of one amount, 10 of another): u = 11.
        DetectorCase c{.name = "two patterns",
                       .identical = 80,  // min(8 × 9, 50) + min(15 × 2, 50)
                       .reasons = {"🔢 Identical amount pattern: 7 tokens traded 10 times",
                                   "🔢 Identical amount pattern: 9 tokens traded 11 times"}};
        // The amount 9 comes first in the list, yet the finding for 7 is expected first: findings
        // are ordered by amount, not by first sight or by count.
        for (int i = 0; i < 21; ++i) {
            c.trades.push_back(trade("t" + std::to_string(i), "buy", i < 11 ? 9.0 : 7.0, 0.1, i * 2'000));
        }
        cases.push_back(std::move(c));
    }
    {
        // Amounts met in turn, so the order of first sight is not the order
        // of the findings: smallest amount first, -0 with 0, NaN last;
        // 8 and 2 are seen as often as the rest but stay below the threshold.
        DetectorCase c{.name = "many patterns reported from the smallest amount up",
                       .identical = 100,  // min(8 × 10, 50) + min(15 × 5, 50)
                       .reasons = {"🔢 Identical amount pattern: -5 tokens traded 10 times",
                                   "🔢 Identical amount pattern: 0 tokens traded 10 times",
                                   "🔢 Identical amount pattern: 3 tokens traded 12 times",
                                   "🔢 Identical amount pattern: 1000 tokens traded 10 times",
                                   "🔢 Identical amount pattern: NaN tokens traded 10 times"}};
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const std::vector<double> amounts{1000.0, 3.0, nan, -5.0, 0.0, -0.0, 8.0, 2.0};
        // Matched to the amounts by position. 0.0 and -0.0 occur five times each and reach ten
        // only if they share a group; the ten NaN trades must also share one, although NaN does
        // not equal itself. The amounts 8 and 2 stop at nine.
        const std::vector<int> times{10, 12, 10, 10, 5, 5, 9, 9};
        int at = 0;
        // Each round adds one trade of every amount that still has some left, so the groups are
        // interleaved in the list. Twelve rounds cover the largest entry of `times`.
        for (int round = 0; round < 12; ++round) {
            for (std::size_t a = 0; a < amounts.size(); ++a) {
                if (round >= times[a]) continue;
                c.trades.push_back(trade("m" + std::to_string(at), "buy", amounts[a], 0.1, at * 2'000));
                ++at;
            }
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// Scoring alone gives the same scores, level and flag, without the texts.
TEST(ScamDetector, PatternsScoresAndReasons) {
    for (const bool with_reasons : {true, false}) {
        ScamDetector detector;
        // Leaving out the texts must change nothing but `reasons`, so both passes check the same
        // scores, level and flag.
        detector.with_reasons = with_reasons;
        for (const DetectorCase& c : detector_cases()) {
            SCOPED_TRACE(std::string(c.name) + (with_reasons ? "" : ", scores only"));
            const ScamDetectionResult r = detector.analyze_trades(std::span<const Trade>(c.trades));
            EXPECT_DOUBLE_EQ(r.wash_trading_score, c.wash);
            EXPECT_DOUBLE_EQ(r.volume_spike_score, c.spike);
            EXPECT_DOUBLE_EQ(r.coordinated_score, c.coordinated);
            EXPECT_DOUBLE_EQ(r.identical_amount_score, c.identical);
            EXPECT_EQ(r.suspicion_level, c.level) << suspicion_level_name(r.suspicion_level);
            EXPECT_EQ(r.is_scam, c.scam);
            if (with_reasons) {
                // The order matters here: wash findings come by wallet, spikes in list order,
                // crowds by time and amounts from the smallest up.
                EXPECT_THAT(r.reasons, ElementsAreArray(c.reasons));
            } else {
                EXPECT_TRUE(r.reasons.empty());
            }
        }
    }
}

// The list is not in time order: the crowds are added last but have the earliest times. In the
// wash chain the first buy and the second sell are also within 20 s, yet four pairs are expected,
// not six, because only neighbouring trades of the wallet are linked.
TEST(ScamDetector, AllPatternsTogetherAreCriticalAndInTestOrder) {
    std::vector<Trade> trades;
    // Wash: one wallet alternating 5 trades 1 s apart: 4 pairs, all in one wallet → 100.
    for (int i = 0; i < 5; ++i) trades.push_back(trade("washer", i % 2 ? "sell" : "buy", 1000, 1, 100'000 + i * 1'000));
    // Spikes: three of 8000 SOL → 40 + 60.
    for (int i = 0; i < 3; ++i) trades.push_back(trade("whale" + std::to_string(i), "buy", 7 + i, 8000, 200'000 + i * 5'000));
    // Coordinated: three windows of 15 wallets → 60 + 40.
    add_crowd(trades, "a", 15, 0);
    add_crowd(trades, "b", 15, 10'000);
    add_crowd(trades, "c", 15, 20'000);

    const ScamDetectionResult r = ScamDetector{}.analyze_trades(std::span<const Trade>(trades));
    EXPECT_DOUBLE_EQ(r.wash_trading_score, 100);
    EXPECT_DOUBLE_EQ(r.volume_spike_score, 100);
    EXPECT_DOUBLE_EQ(r.coordinated_score, 100);
    EXPECT_DOUBLE_EQ(r.identical_amount_score, 0);
    // 0.5 × 100 + 0.25 × 100 + 0.15 × 100 = 90; the identical-amount score adds nothing.
    EXPECT_DOUBLE_EQ(scam_weighted_total(r), 90);
    EXPECT_EQ(r.suspicion_level, SuspicionLevel::Critical);
    EXPECT_TRUE(r.is_scam);
    ASSERT_EQ(r.reasons.size(), 4u + 3u + 3u);
    for (std::size_t i = 0; i < r.reasons.size(); ++i) {
        const char* expected_prefix = i < 4 ? "🔄 Wash" : i < 7 ? "📊 Volume" : "🤝 Coordinated";
        // rfind with position 0 can match only at the start of the text, so this is a prefix
        // check. The first four reasons are the wash pairs, the next three the spikes and the last
        // three the crowds.
        EXPECT_EQ(r.reasons[i].rfind(expected_prefix, 0), 0u) << r.reasons[i];
    }
}

TEST(ScamDetector, LevelAndFlagBoundaries) {
    struct Row {
        double total;
        SuspicionLevel level;
    };
    // Each level starts at a multiple of 20 and includes it; the values 0.01 below stay in the
    // level underneath.
    for (const Row& row : {Row{0, SuspicionLevel::Clean}, Row{19.99, SuspicionLevel::Clean},
                           Row{20, SuspicionLevel::Low}, Row{39.99, SuspicionLevel::Low},
                           Row{40, SuspicionLevel::Medium}, Row{59.99, SuspicionLevel::Medium},
                           Row{60, SuspicionLevel::High}, Row{79.99, SuspicionLevel::High},
                           Row{80, SuspicionLevel::Critical}, Row{100, SuspicionLevel::Critical}}) {
        EXPECT_EQ(suspicion_level_for(row.total), row.level) << row.total;
    }
    EXPECT_EQ(suspicion_level_name(SuspicionLevel::Clean), "Clean");
    EXPECT_EQ(suspicion_level_name(SuspicionLevel::Low), "Low");
    EXPECT_EQ(suspicion_level_name(SuspicionLevel::Medium), "Medium");
    EXPECT_EQ(suspicion_level_name(SuspicionLevel::High), "High");
    EXPECT_EQ(suspicion_level_name(SuspicionLevel::Critical), "Critical");

    // Critical but below the scam flag: 50 + 25 + 0.15 × 65 = 84.75; with
    // two coordinated windows (90) it is 88.5 and flagged.
    std::vector<Trade> trades;
    for (int i = 0; i < 5; ++i) trades.push_back(trade("washer", i % 2 ? "sell" : "buy", 1000, 1, 100'000 + i * 1'000));
    for (int i = 0; i < 3; ++i) trades.push_back(trade("whale" + std::to_string(i), "buy", 7 + i, 8000, 200'000 + i * 5'000));
    add_crowd(trades, "a", 15, 0);
    // One crowd of 15 scores 65 and adds 9.75 to the 75 from wash and spikes. The level is already
    // Critical from 80 on, so the level and the flag have separate limits.
    const ScamDetectionResult below = ScamDetector{}.analyze_trades(std::span<const Trade>(trades));
    EXPECT_DOUBLE_EQ(scam_weighted_total(below), 84.75);
    EXPECT_EQ(below.suspicion_level, SuspicionLevel::Critical);
    EXPECT_FALSE(below.is_scam);

    // Added to the same list, so the crowd score is the only one that changes, from 65 to 90. The
    // flag's limit therefore lies above 84.75 and no higher than 88.5.
    add_crowd(trades, "b", 15, 10'000);
    const ScamDetectionResult above = ScamDetector{}.analyze_trades(std::span<const Trade>(trades));
    EXPECT_DOUBLE_EQ(scam_weighted_total(above), 88.5);
    EXPECT_TRUE(above.is_scam);
}

TEST(ScamDetector, SettingsAreHonoured) {
    const std::vector<Trade> trades = {trade("w", "buy", 1000, 500, 0), trade("w", "sell", 1150, 1, 30'000)};
    const ScamDetector strict;
    // Each setting sits exactly on its trade: 30'000 ms apart, 500 SOL, and 150/1000 = 0.15. Both
    // limits of the pair must be inclusive for it to count, and the spike scores 30 like a 2000
    // SOL trade under the default, so its size is measured against the setting.
    const ScamDetector loose{.wash_window_ms = 30'000, .volume_spike_sol = 500.0, .amount_tolerance = 0.15};
    const ScamDetectionResult a = strict.analyze_trades(std::span<const Trade>(trades));
    EXPECT_DOUBLE_EQ(a.wash_trading_score, 0);
    EXPECT_DOUBLE_EQ(a.volume_spike_score, 0);
    const ScamDetectionResult b = loose.analyze_trades(std::span<const Trade>(trades));
    EXPECT_DOUBLE_EQ(b.wash_trading_score, 35);
    EXPECT_DOUBLE_EQ(b.volume_spike_score, 30);
}

TEST(ScamDetector, BorrowedAndOwnedTradesAgreeAndInputIsUntouched) {
    std::vector<Trade> trades;
    for (int i = 0; i < 5; ++i) trades.push_back(trade("washer", i % 2 ? "sell" : "buy", 1000, 1, 100'000 + i * 1'000));
    // These trades are earlier than the washer's but stand after them, so an analysis that sorted
    // the caller's list in place would move them and fail the comparison at the end.
    add_crowd(trades, "a", 16, 0);
    const std::vector<Trade> before = trades;

    std::vector<TradeView> views;
    // The views are filled from `trades`, which must stay alive and unchanged while they are in
    // use.
    for (const Trade& t : trades) views.push_back({t.wallet, t.tx_type, t.token_amount, t.sol_amount, t.timestamp});
    const ScamDetectionResult owned = ScamDetector{}.analyze_trades(std::span<const Trade>(trades));
    const ScamDetectionResult borrowed = ScamDetector{}.analyze_trades(std::span<const TradeView>(views));
    EXPECT_EQ(owned.reasons, borrowed.reasons);
    EXPECT_EQ(owned.wash_trading_score, borrowed.wash_trading_score);
    EXPECT_EQ(owned.coordinated_score, borrowed.coordinated_score);
    ASSERT_EQ(trades.size(), before.size());
    for (std::size_t i = 0; i < trades.size(); ++i) {
        EXPECT_EQ(trades[i].wallet, before[i].wallet);
        EXPECT_EQ(trades[i].timestamp, before[i].timestamp);
    }
}

TEST(ScamDetector, CallerNumberedWalletsGiveTheSameFindings) {
    // Every case of the table, with the wallets numbered by first sight as
    // the score stage numbers them; reasons may come in another wallet order.
    const ScamDetector detector;
    for (const DetectorCase& c : detector_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<TradeView> views;
        std::vector<std::uint32_t> ids;
        std::vector<std::string_view> seen;
        for (const Trade& t : c.trades) {
            views.push_back({t.wallet, t.tx_type, t.token_amount, t.sol_amount, t.timestamp});
            const auto it = std::find(seen.begin(), seen.end(), std::string_view(t.wallet));
            // A wallet not seen before gives `it == end`, so its number is the current size, the
            // index it is about to take. For the wallets X, X, X, Y, Y the numbers are 0, 0, 0, 1,
            // 1 with a count of 2. This must come before the push_back, which can invalidate `it`.
            ids.push_back(static_cast<std::uint32_t>(it - seen.begin()));
            if (it == seen.end()) seen.push_back(t.wallet);
        }
        const ScamDetectionResult r = detector.analyze_trades(std::span<const TradeView>(views), ids,
                                                              static_cast<std::uint32_t>(seen.size()));
        EXPECT_DOUBLE_EQ(r.wash_trading_score, c.wash);
        EXPECT_DOUBLE_EQ(r.volume_spike_score, c.spike);
        EXPECT_DOUBLE_EQ(r.coordinated_score, c.coordinated);
        EXPECT_DOUBLE_EQ(r.identical_amount_score, c.identical);
        EXPECT_THAT(r.reasons, ::testing::UnorderedElementsAreArray(c.reasons));

        // Numbers that do not fit the list are not trusted.
        std::vector<std::uint32_t> bad(views.size(), 7);
        // Every number is 7 while only 3 wallets are announced, so the wallet texts must be used
        // instead. Taken as given, the shared number would turn a crowd of 15 into one wallet and
        // its score of 65 into 0.
        const ScamDetectionResult fallback = detector.analyze_trades(std::span<const TradeView>(views), bad, 3);
        EXPECT_DOUBLE_EQ(fallback.wash_trading_score, c.wash);
        EXPECT_DOUBLE_EQ(fallback.coordinated_score, c.coordinated);
    }
}

// A caller's own compact record, read by the analysis as columns.
struct Row {
    std::int64_t timestamp = 0;
    double token_amount = 0.0;
    double sol_amount = 0.0;
    std::uint8_t kind = 0;
};

// Single bits, so that a column can be tested with a mask; kOther overlaps neither the buy nor the
// sell mask.
constexpr std::uint8_t kBuy = 1, kSell = 2, kOther = 4;

// The rows of `views` and their columns.
struct ColumnList {
    explicit ColumnList(std::span<const TradeView> views) {
        for (const TradeView& v : views) {
            // Compares exactly as the text analysis does, so "Buy" and "SELL" become kOther. With
            // the extra bit set below, a buy is stored as 9, a sell as 10 and anything else as 12.
            const std::uint8_t kind = v.tx_type == "buy" ? kBuy : v.tx_type == "sell" ? kSell : kOther;
            // Bits beside the kind's own must not count as a buy or a sell.
            rows.push_back({v.timestamp, v.token_amount, v.sol_amount, static_cast<std::uint8_t>(kind | 8)});
        }
    }
    // Describes `rows` without handing over any storage, so the list must outlive the result and
    // its rows must not be added to or moved meanwhile.
    TradeColumns columns() const {
        const std::span<const Row> r(rows);
        return {.size = rows.size(),
                .timestamp = StridedColumn<std::int64_t>::of(r, &Row::timestamp),
                .token_amount = StridedColumn<double>::of(r, &Row::token_amount),
                .sol_amount = StridedColumn<double>::of(r, &Row::sol_amount),
                .kind = StridedColumn<std::uint8_t>::of(r, &Row::kind),
                .buy_bits = kBuy,
                .sell_bits = kSell};
    }
    std::vector<Row> rows;
};

// Wallets numbered by first sight, as the score stage numbers them.
std::uint32_t number_by_first_sight(std::span<const TradeView> views, std::vector<std::uint32_t>& ids) {
    std::vector<std::string_view> seen;
    for (const TradeView& v : views) {
        const auto it = std::find(seen.begin(), seen.end(), v.wallet);
        ids.push_back(static_cast<std::uint32_t>(it - seen.begin()));
        if (it == seen.end()) seen.push_back(v.wallet);
    }
    return static_cast<std::uint32_t>(seen.size());
}

// Uses exact equality, not a tolerance: both forms must do the same arithmetic on the same trades.
// The column result comes first, as it is the one whose reasons must be empty.
void expect_same_scores(const ScamDetectionResult& columns, const ScamDetectionResult& views) {
    EXPECT_EQ(columns.wash_trading_score, views.wash_trading_score);
    EXPECT_EQ(columns.volume_spike_score, views.volume_spike_score);
    EXPECT_EQ(columns.coordinated_score, views.coordinated_score);
    EXPECT_EQ(columns.identical_amount_score, views.identical_amount_score);
    EXPECT_EQ(columns.suspicion_level, views.suspicion_level);
    EXPECT_EQ(columns.is_scam, views.is_scam);
    EXPECT_TRUE(columns.reasons.empty());
}

// Random busy lists: few wallets (wash pairs), crowds within a second,
// repeated and odd amounts, kinds in other cases, equal and extreme times,
// in newest-first, oldest-first or no order.
std::vector<Trade> random_trades(std::mt19937_64& rng) {
    // Gives 0 to n - 1, so n must not be 0.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    static const char* const kinds[] = {"buy", "sell", "buy", "sell", "Buy", "SELL", "create", ""};
    static const double odd[] = {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(), 1e300};
    const std::size_t n = pick(400);
    const std::size_t wallets = 1 + pick(40);
    std::vector<Trade> trades;
    std::int64_t t = 1'700'000'000'000 + static_cast<std::int64_t>(pick(1'000'000));
    for (std::size_t i = 0; i < n; ++i) {
        // A quarter of the steps are 0 and make equal times. Most others are under 200 ms, which
        // packs trades into one crowd window; about one in five of them can reach 30 s and so step
        // past the 20 s wash window.
        t += pick(4) == 0 ? 0 : static_cast<std::int64_t>(pick(pick(5) == 0 ? 30'000 : 200));
        // A third of the amounts are one of five round values, giving wash pairs and repeated
        // amounts; the sevenths have long fractions that exercise the rounding to thousandths.
        double tokens = pick(3) == 0 ? 1000.0 * static_cast<double>(1 + pick(5)) : 100.0 + static_cast<double>(pick(100'000)) / 7.0;
        if (pick(50) == 0) tokens = odd[pick(5)];
        double sol = static_cast<double>(pick(1'000)) / 100.0;
        // 1'900 to 2'199 SOL lies on both sides of the default spike size.
        if (pick(40) == 0) sol = 1'900.0 + static_cast<double>(pick(300));
        if (pick(80) == 0) sol = odd[pick(5)];
        std::int64_t ts = t;
        // The extreme time goes into `ts` alone. `t` keeps its own value, so the following trades
        // carry on normally and later steps cannot overflow it.
        if (pick(200) == 0) ts = pick(2) ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        trades.push_back(trade("wallet" + std::to_string(pick(wallets)), kinds[pick(8)], tokens, sol, ts));
    }
    switch (pick(3)) {
        case 0: std::reverse(trades.begin(), trades.end()); break;
        case 1: break;
        default: std::shuffle(trades.begin(), trades.end(), rng);
    }
    return trades;
}

TEST(ScamDetector, ColumnsScoreAsTheTradesWithTheirTexts) {
    std::vector<std::vector<Trade>> lists;
    for (const DetectorCase& c : detector_cases()) lists.push_back(c.trades);
    std::mt19937_64 rng(20'240'611);
    for (int i = 0; i < 300; ++i) lists.push_back(random_trades(rng));

    const ScamDetector scoring{.with_reasons = false};
    const ScamDetector with_reasons;  // columns never carry texts
    std::size_t scams = 0, washes = 0, crowds = 0;
    for (std::size_t l = 0; l < lists.size(); ++l) {
        SCOPED_TRACE(l);
        std::vector<TradeView> views;
        for (const Trade& t : lists[l]) views.push_back({t.wallet, t.tx_type, t.token_amount, t.sol_amount, t.timestamp});
        std::vector<std::uint32_t> ids;
        const std::uint32_t count = number_by_first_sight(views, ids);
        const ColumnList list(views);
        // The text analysis with the same wallet numbers is the yardstick for both column calls
        // below.
        const ScamDetectionResult expected = scoring.analyze_trades(std::span<const TradeView>(views), ids, count);
        expect_same_scores(scoring.score_trades(list.columns(), ids, count), expected);
        expect_same_scores(with_reasons.score_trades(list.columns(), ids, count), expected);
        scams += expected.is_scam;
        washes += expected.wash_trading_score > 0.0;
        crowds += expected.coordinated_score > 0.0;

        // Numbers that do not fit the list: only the tests that need no wallet score.
        const std::vector<std::uint32_t> unfit(views.size() + 1, 0);
        const ScamDetectionResult alone = scoring.score_trades(list.columns(), unfit, 1);
        EXPECT_EQ(alone.wash_trading_score, 0.0);
        EXPECT_EQ(alone.coordinated_score, 0.0);
        EXPECT_EQ(alone.volume_spike_score, expected.volume_spike_score);
        EXPECT_EQ(alone.identical_amount_score, expected.identical_amount_score);
    }
    // The lists reach the wallet tests and the scam flag.
    EXPECT_GT(scams, 0u);
    // Without these checks the comparisons could pass on lists where both sides score 0
    // everywhere.
    EXPECT_GT(washes, 0u);
    EXPECT_GT(crowds, 0u);
}

TEST(ScamDetector, AnyListOrderFindsWhatTheTimeOrderedListFinds) {
    // A list is read in time order, equal times in list order: the same
    // trades listed that way (a stable sort by time) give the same findings.
    // The random lists run newest first (with runs of equal times), oldest
    // first, or in no order, some with an extreme time breaking the run.
    std::mt19937_64 rng(20'240'612);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        const std::vector<Trade> list = random_trades(rng);
        std::vector<Trade> ordered = list;
        // The sort has to be stable: with equal times, the trade listed first is the first of a
        // wash pair, and another order could change the pairs and their texts.
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const Trade& a, const Trade& b) { return a.timestamp < b.timestamp; });
        const ScamDetectionResult got = ScamDetector{}.analyze_trades(std::span<const Trade>(list));
        const ScamDetectionResult want = ScamDetector{}.analyze_trades(std::span<const Trade>(ordered));
        EXPECT_EQ(got.wash_trading_score, want.wash_trading_score);
        EXPECT_EQ(got.coordinated_score, want.coordinated_score);
        // Spikes are reported in list order, the rest in time or amount order.
        EXPECT_THAT(got.reasons, ::testing::UnorderedElementsAreArray(want.reasons));
    }
}

TEST(ScamDetector, ExtremeTimesDoNotOverflow) {
    constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
    constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
    // MAX - MIN is 2^64 - 1, which does not fit a signed 64-bit value; wrapped round it would be
    // -1 and look like a pair inside the 20 s window. The trade at MIN + 1 puts two wallets 1 ms
    // apart at the low end, still far below a crowd.
    std::vector<Trade> trades = {trade("w", "buy", 10, 1, MIN), trade("w", "sell", 10, 1, MAX),
                                 trade("v", "buy", 10, 1, MIN + 1)};
    const ScamDetectionResult r = ScamDetector{}.analyze_trades(std::span<const Trade>(trades));
    EXPECT_DOUBLE_EQ(r.wash_trading_score, 0);
    EXPECT_DOUBLE_EQ(r.coordinated_score, 0);
}

}  // namespace
}  // namespace vexarin::indicators
