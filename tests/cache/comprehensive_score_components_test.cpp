// Every boundary of the score's component tables, each row a small trade list
// or a tweak of the record, read back from the evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cache/comprehensive_score_evaluation.hpp"
#include "cache/comprehensive_score_fixtures.hpp"

namespace vexarin::cache::scoring {
namespace {

using score_fixtures::make_trades;
using score_fixtures::MINT;
using score_fixtures::NOW;
using score_fixtures::TokenShape;

using RecordTweak = std::function<void(model::LiveTokenData&)>;

// One table row: run_rows builds the trades from shape, applies tweak to a blank record, and
// compares the field that component points to with expected. Rows are brace-initialized by
// position, so a new field belongs at the end and needs a default, as tweak has.
struct ComponentRow {
    std::string name;
    TokenShape shape;
    // A pointer to member lets one runner check any double field of the evaluation. Fields of
    // another type can't be tested through this table.
    double ScoreEvaluation::*component;
    double expected;
    RecordTweak tweak = {};
};

// Each row gets a fresh record and its own trade list, so a tweak can't carry over into the next
// row. EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
void run_rows(const std::vector<ComponentRow>& rows) {
    for (const ComponentRow& row : rows) {
        // All rows share one EXPECT line, so the trace is what tells a failing row from the
        // others.
        SCOPED_TRACE(row.name);
        model::LiveTokenData record;
        record.mint = MINT;
        // Rows without a tweak hold an empty std::function, and calling one would throw
        // std::bad_function_call.
        if (row.tweak) row.tweak(record);
        const auto trades = make_trades(row.shape);
        // make_trades counts back from the same NOW, so a shape's age_ms and idle_ms are exact to
        // the millisecond here. A different clock value would shift every time boundary.
        const ScoreEvaluation e = evaluate_score(MINT, record, trades, NOW);
        EXPECT_DOUBLE_EQ(e.*row.component, row.expected);
    }
}

// One sell of 1.0 SOL is the divisor, so buy_sol is itself the volume ratio: 25.5 SOL bought gives
// 25.5.
ComponentRow ratio_row(double buy_sol, double expected) {
    return {"volume ratio " + std::to_string(buy_sol),
            {.buys = 1, .buy_sol = buy_sol, .sells = 1, .sell_sol = 1.0},
            &ScoreEvaluation::buy_pressure,
            expected};
}

TEST(ScoreComponents, BuyPressureFromVolumeRatio) {
    // The side a boundary falls on changes within the table. From 10 upward the bound belongs to
    // the band below it (10 scores 20, 10.5 scores 10). From 4 downward it belongs to the band
    // above (4 scores 20, 3.99 scores 18).
    std::vector<ComponentRow> rows = {
        ratio_row(25.5, 0), ratio_row(25, 2),   ratio_row(20.5, 2), ratio_row(20, 5),   ratio_row(15.5, 5),
        ratio_row(15, 10),  ratio_row(10.5, 10), ratio_row(10, 20), ratio_row(4, 20),   ratio_row(3.99, 18),
        ratio_row(1.5, 18), ratio_row(1.49, 14), ratio_row(1.2, 14), ratio_row(1.19, 10), ratio_row(1.0, 10),
        ratio_row(0.99, 0),
    };
    // Without sells above 0.001 SOL: 10 with buys (BP 20), else 1 (BP 10).
    rows.push_back({"only buys", {.buys = 3}, &ScoreEvaluation::buy_pressure, 20});
    // Here the sells are real volume, so the ratio is 0 / 3 = 0, which is under 1.0 and scores 0.
    rows.push_back({"only sells", {.buys = 0, .sells = 3}, &ScoreEvaluation::buy_pressure, 0});
    // Dividing by this sell would give 0.5 / 0.001 = 500, which is past 25 and would score 0. The
    // expected 20 shows that the fallback ratio of 10 is used instead.
    rows.push_back({"sell volume of 0.001 counts as none",
                    {.buys = 1, .buy_sol = 0.5, .sells = 1, .sell_sol = 0.001},
                    &ScoreEvaluation::buy_pressure,
                    20});
    // Division would give a ratio of 0 and a score of 0, so the expected 10 can only come from the
    // fallback ratio of 1.
    rows.push_back({"dust sells only", {.buys = 0, .sells = 1, .sell_sol = 0.001}, &ScoreEvaluation::buy_pressure, 10});
    // The type match is case-sensitive. Both volumes stay 0, so the ratio is 1; counted as buys,
    // the two trades would give ratio 10 and score 20.
    rows.push_back({"\"Buy\" is neither a buy nor a sell here", {.buys = 2, .buy_type = "Buy"},
                    &ScoreEvaluation::buy_pressure, 10});
    run_rows(rows);
}

// The newest trade sits at NOW and the oldest at NOW − age_ms. With a single trade make_trades
// ignores age_ms and uses idle_ms, so the one-trade case has age 0.
ComponentRow velocity_row(int trades, std::int64_t age_ms, double expected) {
    return {std::to_string(trades) + " trades over " + std::to_string(age_ms) + " ms",
            {.buys = trades, .age_ms = age_ms},
            &ScoreEvaluation::velocity,
            expected};
}

TEST(ScoreComponents, VelocityFromTradesPerMinute) {
    // The bounds are strict: 50 a minute scores 18 and 51 scores 20. Two trades over 120,000 ms
    // are 2 / 2 = 1 a minute, which scores 0 like the single trade.
    run_rows({
        velocity_row(51, 60'000, 20), velocity_row(50, 60'000, 18), velocity_row(26, 60'000, 18),
        velocity_row(25, 60'000, 16), velocity_row(16, 60'000, 16), velocity_row(15, 60'000, 14),
        velocity_row(11, 60'000, 14), velocity_row(10, 60'000, 11), velocity_row(6, 60'000, 11),
        velocity_row(5, 60'000, 7),   velocity_row(3, 60'000, 7),   velocity_row(2, 60'000, 3),
        velocity_row(1, 0, 0),
        // Age in whole minutes (at least 1): 119,999 ms is one minute, 120,000 two.
        velocity_row(2, 119'999, 3), velocity_row(2, 120'000, 0),
        // Sixty trades in the first instant: age 0 counts as one minute.
        velocity_row(60, 0, 20),
    });
}

ComponentRow recency_row(std::int64_t idle_ms, double expected) {
    // One trade idle_ms ago: its age is idle_ms too, which sets the rate half.
    return {"one trade " + std::to_string(idle_ms) + " ms ago",
            {.buys = 1, .idle_ms = idle_ms},
            &ScoreEvaluation::activity,
            expected};
}

TEST(ScoreComponents, ActivityFromRecencyAndRate) {
    // Expected values are written as recency + rate to show which half moves. Recency steps down
    // exactly at its bound (59,999 ms gives 12, 60,000 gives 5). The rows built from age_ms leave
    // the newest trade at NOW, which pins recency at 12 while the rate varies: 2 trades in 3
    // minutes are 0.67 and give 1.
    run_rows({
        // recency + rate (1 trade per minute gives 1, half a trade 0)
        recency_row(59'999, 12 + 1), recency_row(60'000, 5 + 1), recency_row(119'999, 5 + 1),
        recency_row(120'000, 3 + 0), recency_row(179'999, 3 + 0), recency_row(180'000, 1 + 0),
        recency_row(299'999, 1 + 0), recency_row(300'000, 0 + 0),
        // Rate, from n trades within the last minute (recency 12).
        {"16 per minute", {.buys = 16, .age_ms = 60'000}, &ScoreEvaluation::activity, 12 + 6},
        {"15 per minute", {.buys = 15, .age_ms = 60'000}, &ScoreEvaluation::activity, 12 + 5},
        {"9 per minute", {.buys = 9, .age_ms = 60'000}, &ScoreEvaluation::activity, 12 + 5},
        {"8 per minute", {.buys = 8, .age_ms = 60'000}, &ScoreEvaluation::activity, 12 + 4},
        {"5 per minute", {.buys = 5, .age_ms = 60'000}, &ScoreEvaluation::activity, 12 + 4},
        {"4 per minute", {.buys = 4, .age_ms = 60'000}, &ScoreEvaluation::activity, 12 + 3},
        {"3 per minute", {.buys = 3, .age_ms = 60'000}, &ScoreEvaluation::activity, 12 + 3},
        {"2 per minute", {.buys = 2, .age_ms = 60'000}, &ScoreEvaluation::activity, 12 + 2},
        {"2 in 3 minutes", {.buys = 2, .age_ms = 180'000}, &ScoreEvaluation::activity, 12 + 1},
        {"2 in 4 minutes", {.buys = 2, .age_ms = 240'000}, &ScoreEvaluation::activity, 12 + 0},
    });
}

// Two trades are the fewest that can hold two prices, since make_trades gives newest_price to the
// first entry and oldest_price to the rest.
ComponentRow momentum_row(double oldest, double newest, double expected) {
    return {"price " + std::to_string(oldest) + " -> " + std::to_string(newest),
            {.buys = 2, .oldest_price = oldest, .newest_price = newest},
            &ScoreEvaluation::momentum,
            expected};
}

TEST(ScoreComponents, MomentumFromPriceChange) {
    // The result is change / 20 + 5, capped at 10: +75 % gives 3.75 + 5 = 8.75, and +200 % would
    // give 15. The last row reads the weighted field instead, 2.5 × 7.5 = 18.75.
    run_rows({
        momentum_row(1, 2, 10),      // +100 %
        momentum_row(1, 3, 10),      // +200 %, clamped
        momentum_row(1, 1.75, 8.75), // +75 %
        momentum_row(1, 1.5, 7.5),   // +50 %
        momentum_row(1, 1, 5),       // unchanged
        momentum_row(1, 0.5, 2.5),   // −50 %
        momentum_row(1, 0, 0),       // −100 %
        momentum_row(0, 5, 5),       // no usable oldest price: change 0
        momentum_row(-1, 5, 5),
        {"one trade: newest and oldest are the same", {.buys = 1, .newest_price = 3}, &ScoreEvaluation::momentum, 5},
        {"MO is 2.5 × MO′", {.buys = 2, .oldest_price = 1, .newest_price = 1.5}, &ScoreEvaluation::momentum_points,
         18.75},
    });
}

// With wallets left at 0 every trade gets its own wallet, so the number of buys is the number of
// traders.
ComponentRow engagement_row(int traders, double expected) {
    return {std::to_string(traders) + " traders",
            {.buys = traders, .age_ms = 3'600'000},
            &ScoreEvaluation::engagement,
            expected};
}

TEST(ScoreComponents, EngagementFromDistinctTraders) {
    // Bounds are strict, so 200 traders still score 10. In the last row 30 trades cycle over 5
    // wallets; counting trades instead of wallets would score 6.
    run_rows({
        engagement_row(201, 12), engagement_row(200, 10), engagement_row(101, 10), engagement_row(100, 8),
        engagement_row(51, 8),   engagement_row(50, 6),   engagement_row(26, 6),   engagement_row(25, 4),
        engagement_row(16, 4),   engagement_row(15, 2),   engagement_row(6, 2),    engagement_row(5, 0),
        {"30 trades by 5 wallets", {.buys = 30, .wallets = 5, .age_ms = 3'600'000}, &ScoreEvaluation::engagement, 0},
    });
}

ComponentRow volume_row(double sol, double expected) {
    return {std::to_string(sol) + " SOL", {.buys = 1, .buy_sol = sol}, &ScoreEvaluation::volume, expected};
}

TEST(ScoreComponents, VolumeFromTotalSol) {
    // A total equal to a bound stays in the lower band. 600 + 500 = 1100 SOL passes 1000 and
    // scores 8, while either side alone would score 6.5 or 5. The 11 SOL of "Buy" would score 1 if
    // it counted.
    run_rows({
        volume_row(1000.5, 8), volume_row(1000, 6.5), volume_row(500.5, 6.5), volume_row(500, 5),
        volume_row(200.5, 5),  volume_row(200, 3.5),  volume_row(100.5, 3.5), volume_row(100, 2),
        volume_row(50.5, 2),   volume_row(50, 1),     volume_row(10.5, 1),    volume_row(10, 0),
        {"buys and sells add up", {.buys = 1, .buy_sol = 600, .sells = 1, .sell_sol = 500}, &ScoreEvaluation::volume, 8},
        {"\"Buy\" trades do not count", {.buys = 1, .buy_sol = 11, .buy_type = "Buy"}, &ScoreEvaluation::volume, 0},
    });
}

// The ratio is passed separately and needn't match the counts, because the component reads the
// stored ratio: one buy and one sell score 3 with ratio 1.0 but −1 with 0.99.
ComponentRow one_minute_row(std::optional<int> buys, std::optional<int> sells, std::optional<double> ratio,
                            double expected) {
    return {fmt::format("1m buys {} sells {} ratio {}", buys ? std::to_string(*buys) : "-",
                        sells ? std::to_string(*sells) : "-", ratio ? std::to_string(*ratio) : "-"),
            {},
            &ScoreEvaluation::one_minute,
            expected,
            [=](model::LiveTokenData& r) {
                // The lambda must capture by value, because run_rows calls it after this helper
                // has returned and its parameters are gone.
                r.buy_count_1m = buys;
                r.sell_count_1m = sells;
                r.buy_sell_ratio_1m = ratio;
            }};
}

TEST(ScoreComponents, OneMinuteBuySellBalance) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A missing field or zero trades scores 0 before the ratio matters. The bands 2 ≤ r < 3 and
    // 1.2 ≤ r < 1.5 need at least two trades; a single one gets −1. NaN fails every comparison and
    // ends in the lowest band, −10.
    run_rows({
        one_minute_row(std::nullopt, 1, 1.0, 0), one_minute_row(1, std::nullopt, 1.0, 0),
        one_minute_row(1, 1, std::nullopt, 0),   one_minute_row(0, 0, 1.0, 0),
        one_minute_row(6, 1, 5.01, -5),          one_minute_row(5, 1, 5, 2),
        one_minute_row(3, 1, 3, 2),              one_minute_row(2, 1, 2.99, 10),
        one_minute_row(2, 0, 2, 10),             one_minute_row(1, 0, 2.5, -1),  // one trade, 2 ≤ r < 3: no row of its own
        one_minute_row(1, 0, 1.99, 8),           one_minute_row(1, 0, 1.5, 8),
        one_minute_row(3, 2, 1.49, 6),           one_minute_row(2, 0, 1.2, 6),
        one_minute_row(1, 0, 1.3, -1),           // one trade, 1.2 ≤ r < 1.5
        one_minute_row(1, 0, 1.19, 3),           one_minute_row(1, 1, 1.0, 3),
        one_minute_row(1, 1, 0.99, -1),          one_minute_row(7, 10, 0.7, -1),
        one_minute_row(1, 2, 0.69, -3),          one_minute_row(2, 5, 0.4, -3),
        one_minute_row(1, 3, 0.39, -6),          one_minute_row(1, 5, 0.2, -6),
        one_minute_row(1, 6, 0.19, -10),         one_minute_row(0, 3, 0, -10),
        one_minute_row(1, 1, nan, -10),
    });
}

ComponentRow imbalance_row(std::optional<int> buys, std::optional<int> sells, double expected) {
    // One trade: no repeated amounts, no busy wallets, no scam analysis; the
    // ratio is the imbalance points alone.
    return {fmt::format("lifetime buys {} sells {}", buys ? std::to_string(*buys) : "-",
                        sells ? std::to_string(*sells) : "-"),
            {},
            &ScoreEvaluation::bot_activity_ratio,
            expected,
            [=](model::LiveTokenData& r) {
                r.total_buy_count = buys;
                r.total_sell_count = sells;
            }};
}

TEST(ScoreComponents, BotActivityRatio) {
    // The ratio bounds are strict: 20 / 1 scores 17.5 and 21 / 1 scores 21.25. With zero sells the
    // buy count decides, and it must exceed 50. A missing sell count isn't zero: 60 buys without
    // one score 0, not 22.5.
    std::vector<ComponentRow> rows = {
        imbalance_row(21, 1, 21.25), imbalance_row(20, 1, 17.5), imbalance_row(16, 1, 17.5),
        imbalance_row(15, 1, 12.5),  imbalance_row(11, 1, 12.5), imbalance_row(10, 1, 7.5),
        imbalance_row(7, 1, 7.5),    imbalance_row(6, 1, 0),     imbalance_row(51, 0, 22.5),
        imbalance_row(50, 0, 0),     imbalance_row(std::nullopt, 1, 0), imbalance_row(60, std::nullopt, 0),
    };
    // One wallet repeating one amount: repeated share 15 (all trades), active
    // share 20 from 4 trades, heavy share 10 from 8; the sum weighs 0.45.
    rows.push_back({"one wallet, 8 equal trades", {.buys = 8, .wallets = 1}, &ScoreEvaluation::bot_activity_ratio,
                    0.45 * (15 + 20 + 10)});
    // Equal means equal in SOL; make_trades still gives every trade its own token amount, 1000 +
    // i. Four trades make the wallet active but not heavy, so the result is 0.45 × 35 = 15.75.
    rows.push_back({"one wallet, 4 equal trades", {.buys = 4, .wallets = 1}, &ScoreEvaluation::bot_activity_ratio,
                    0.45 * (15 + 20)});
    rows.push_back({"one wallet, 3 equal trades", {.buys = 3, .wallets = 1}, &ScoreEvaluation::bot_activity_ratio,
                    0.45 * 15});
    // A repeated group needs three trades of one amount from one wallet, so two add nothing.
    rows.push_back({"one wallet, 2 equal trades", {.buys = 2, .wallets = 1}, &ScoreEvaluation::bot_activity_ratio, 0});
    // The thresholds apply per wallet: eight trades alternate between two wallets, four each, so
    // both are active and neither is heavy.
    rows.push_back({"two wallets, 4 equal trades each", {.buys = 8, .wallets = 2},
                    &ScoreEvaluation::bot_activity_ratio, 0.45 * (15 + 20)});
    // 42 / 2 = 21 proves that the counts are divided, since the other ratio rows have a single
    // sell. The lifetime counts come from the record and needn't match the 8 listed trades. The
    // total is 20.25 + 21.25 = 41.5.
    rows.push_back({"shares and imbalance add up",
                    {.buys = 8, .wallets = 1},
                    &ScoreEvaluation::bot_activity_ratio,
                    0.45 * 45 + 21.25,
                    [](model::LiveTokenData& r) {
                        r.total_buy_count = 42;
                        r.total_sell_count = 2;
                    }});
    run_rows(rows);
}

}  // namespace
}  // namespace vexarin::cache::scoring
