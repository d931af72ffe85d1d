// The behaviour score, the risk level, and every multiplier, penalty, bonus,
// time factor and floor on the way from the base score to the final score.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cache/comprehensive_score_evaluation.hpp"
#include "cache/comprehensive_score_tables.hpp"
#include "core/log.hpp"

namespace vexarin::cache::scoring {
namespace {

// Feeds the scoring functions hand-built inputs and compares the results with worked values, so no
// trade list is needed. behaviour_score and finish_score are driven by tables: a row starts from a
// neutral input, changes a few fields through its lambda and states the score that must follow, so
// it differs from the neutral case only in what it tests. Limits are mostly probed from both
// sides, which fixes whether the limit itself belongs to the lower or the upper band. risk_level
// is called with bare numbers, and the last test also captures the log to check the penalty lines
// against the amounts applied.
struct BehaviourRow {
    const char* name;
    // Edits the row's private copy of the calm input in place. The lambdas take auto&, and
    // std::function gives them one common type so that they fit in the same vector.
    std::function<void(BehaviourInputs&)> tweak;
    // The score left after the deductions, on a scale from 0 to 100, not the number of points
    // lost.
    double expected;
};

// The score starts at 100 and loses points for each measure that is out of range; within one
// measure only the highest band reached counts. A top wallet of 20.5 gives 100 − 18 = 82, not 100
// − 8 − 18. These bands open strictly above their limit, so 20 still costs only 8. The trader
// count works downwards instead: fewer than 12 costs 12 points and fewer than 5 costs 25.
TEST(ScoreBehaviour, StartValueAndEachDeductionRow) {
    // A calm token: no deduction applies.
    const BehaviourInputs calm{.top_wallet_ratio = 5,
                               .bot_activity_ratio = 0,
                               .unique_traders = 50,
                               .volume_ratio = 1,
                               .total_volume = 100,
                               .trades = 100,
                               .trades_per_trader = 2};
    // Some rows pay two deductions, and their expected value must be read as a sum. Ratio 3 with
    // 10 traders loses 12 for the trader count and 10 for the ratio among few traders, giving 78;
    // at ratio 2 only the 12 is left. With 10.5 trades per trader on 9.9 SOL, the churning
    // deduction of 25 comes on top of the usual 30, giving 45. The ratio among few traders has its
    // own steps: 5.5 with 20 traders costs 20, 5 with 15 traders costs 15.
    const std::vector<BehaviourRow> rows = {
        {"calm", [](auto&) {}, 100},
        {"top wallet 10", [](auto& i) { i.top_wallet_ratio = 10; }, 100},
        {"top wallet 10.5", [](auto& i) { i.top_wallet_ratio = 10.5; }, 92},
        {"top wallet 20", [](auto& i) { i.top_wallet_ratio = 20; }, 92},
        {"top wallet 20.5", [](auto& i) { i.top_wallet_ratio = 20.5; }, 82},
        {"top wallet 30", [](auto& i) { i.top_wallet_ratio = 30; }, 82},
        {"top wallet 30.5", [](auto& i) { i.top_wallet_ratio = 30.5; }, 72},
        {"top wallet 40", [](auto& i) { i.top_wallet_ratio = 40; }, 72},
        {"top wallet 40.5", [](auto& i) { i.top_wallet_ratio = 40.5; }, 60},
        {"bots 15", [](auto& i) { i.bot_activity_ratio = 15; }, 100},
        {"bots 15.5", [](auto& i) { i.bot_activity_ratio = 15.5; }, 90},
        {"bots 25", [](auto& i) { i.bot_activity_ratio = 25; }, 90},
        {"bots 25.5", [](auto& i) { i.bot_activity_ratio = 25.5; }, 82},
        {"bots 40", [](auto& i) { i.bot_activity_ratio = 40; }, 82},
        {"bots 40.5", [](auto& i) { i.bot_activity_ratio = 40.5; }, 70},
        {"bots 60", [](auto& i) { i.bot_activity_ratio = 60; }, 70},
        {"bots 60.5", [](auto& i) { i.bot_activity_ratio = 60.5; }, 55},
        {"12 traders", [](auto& i) { i.unique_traders = 12; }, 100},
        {"11 traders", [](auto& i) { i.unique_traders = 11; }, 88},
        {"5 traders", [](auto& i) { i.unique_traders = 5; }, 88},
        {"4 traders", [](auto& i) { i.unique_traders = 4; }, 75},
        {"volume ratio 7", [](auto& i) { i.volume_ratio = 7; }, 100},
        {"volume ratio 7.5", [](auto& i) { i.volume_ratio = 7.5; }, 90},
        {"volume ratio 10", [](auto& i) { i.volume_ratio = 10; }, 90},
        {"volume ratio 10.5", [](auto& i) { i.volume_ratio = 10.5; }, 80},
        {"volume ratio 15", [](auto& i) { i.volume_ratio = 15; }, 80},
        {"volume ratio 15.5", [](auto& i) { i.volume_ratio = 15.5; }, 70},
        {"volume ratio 20", [](auto& i) { i.volume_ratio = 20; }, 70},
        {"volume ratio 20.5", [](auto& i) { i.volume_ratio = 20.5; }, 60},
        {"volume ratio 25", [](auto& i) { i.volume_ratio = 25; }, 60},
        {"volume ratio 25.5", [](auto& i) { i.volume_ratio = 25.5; }, 50},
        {"ratio 5.5 with 20 traders", [](auto& i) { i.volume_ratio = 5.5; i.unique_traders = 20; }, 80},
        {"ratio 5.5 with 21 traders", [](auto& i) { i.volume_ratio = 5.5; i.unique_traders = 21; }, 100},
        {"ratio 5 with 15 traders", [](auto& i) { i.volume_ratio = 5; i.unique_traders = 15; }, 85},
        {"ratio 3.5 with 16 traders", [](auto& i) { i.volume_ratio = 3.5; i.unique_traders = 16; }, 100},
        {"ratio 3 with 10 traders", [](auto& i) { i.volume_ratio = 3; i.unique_traders = 10; }, 78},
        {"ratio 2 with 10 traders", [](auto& i) { i.volume_ratio = 2; i.unique_traders = 10; }, 88},
        {"thin: 4.9 SOL over 41 trades", [](auto& i) { i.total_volume = 4.9; i.trades = 41; }, 92},
        {"thin: 4.9 SOL over 40 trades", [](auto& i) { i.total_volume = 4.9; i.trades = 40; }, 100},
        {"thin: 5 SOL over 41 trades", [](auto& i) { i.total_volume = 5; i.trades = 41; }, 100},
        {"5 trades per trader", [](auto& i) { i.trades_per_trader = 5; }, 100},
        {"5.5 trades per trader", [](auto& i) { i.trades_per_trader = 5.5; }, 88},
        {"7 trades per trader", [](auto& i) { i.trades_per_trader = 7; }, 88},
        {"7.5 trades per trader", [](auto& i) { i.trades_per_trader = 7.5; }, 80},
        {"10 trades per trader", [](auto& i) { i.trades_per_trader = 10; }, 80},
        {"10.5 trades per trader", [](auto& i) { i.trades_per_trader = 10.5; }, 70},
        {"15 trades per trader", [](auto& i) { i.trades_per_trader = 15; }, 70},
        {"15.5 trades per trader", [](auto& i) { i.trades_per_trader = 15.5; }, 60},
        {"churning: 10.5 per trader, 9.9 SOL", [](auto& i) { i.trades_per_trader = 10.5; i.total_volume = 9.9; }, 45},
        {"10 per trader, 9.9 SOL", [](auto& i) { i.trades_per_trader = 10; i.total_volume = 9.9; }, 80},
        {"everything at once clamps at 0",
         [](auto& i) {
             // Top wallet, bots, trader count, volume ratio and trades per trader cost 40, 45, 25,
             // 50 and 40 here. That is already 200 points, so without the clamp the score would be
             // far below 0.
             i.top_wallet_ratio = 100;
             i.bot_activity_ratio = 70;
             i.unique_traders = 1;
             i.volume_ratio = 30;
             i.trades_per_trader = 16;
         },
         0},
    };
    for (const BehaviourRow& row : rows) {
        // A new copy for each row; tweaking calm itself would carry one row's deductions into the
        // next.
        BehaviourInputs in = calm;
        row.tweak(in);
        // The row name is printed on failure, since the line number is the same for the whole
        // table.
        EXPECT_DOUBLE_EQ(behaviour_score(in), row.expected) << row.name;
    }
}

// One extreme measure is enough for "risky" even with a perfect behaviour score: a ratio above 15,
// more than 15 trades per trader, or more than 10 trades per trader on less than 5 SOL. A ratio
// above 10 is risky too once behaviour is below 60. Otherwise the behaviour score decides: 75 and
// up is healthy, 45 up to 75 is moderate, below 45 is risky.
TEST(ScoreBehaviour, RiskLevel) {
    struct Row {
        // Same order as the arguments of risk_level. All four are doubles, so a swapped pair would
        // compile without complaint.
        double ratio, per_trader, volume, behaviour;
        std::string_view expected;
    };
    // The elements name Row explicitly because a range-for over a braced list has to deduce the
    // element type from them.
    for (const Row& r : {
             // Ratio 1, one trade per trader, 100 SOL and behaviour 100 raise no alarm, so a row
             // built from them shows the effect of the values it changes. With ratio 15.5 the
             // result is risky although behaviour is 100; at exactly 15 it is healthy.
             Row{15.5, 1, 100, 100, "risky"},  Row{15, 1, 100, 100, "healthy"},
             Row{1, 15.5, 100, 100, "risky"},  Row{1, 15, 100, 100, "healthy"},
             Row{1, 10.5, 4.9, 100, "risky"},  Row{1, 10.5, 5, 100, "healthy"}, Row{1, 10, 4.9, 100, "healthy"},
             Row{10.5, 1, 100, 59.9, "risky"}, Row{10.5, 1, 100, 60, "moderate"}, Row{10, 1, 100, 59.9, "moderate"},
             Row{7.5, 1, 100, 39.9, "risky"},  Row{1, 1, 100, 75, "healthy"},  Row{1, 1, 100, 74.9, "moderate"},
             Row{1, 1, 100, 45, "moderate"},   Row{1, 1, 100, 44.9, "risky"},
         }) {
        EXPECT_EQ(risk_level(r.ratio, r.per_trader, r.volume, r.behaviour), r.expected)
            << r.ratio << " " << r.per_trader << " " << r.volume << " " << r.behaviour;
    }
}

// A plain token: base 50, multiplier 1, no penalty, no bonus, no factor.
ScoreFactors plain() {
    // The values sit inside the neutral bands, and changing one can shift many rows. Behaviour 70
    // lies between 60 and 85, where the multiplier is 1. A top wallet of 9 is under the penalty
    // limit of 10 but not under 8, where the spread bonus begins. Bots at 10 are below the penalty
    // limit of 15 and above the 5 that the clean bonuses require. Age 60 is just outside the
    // young-and-busy window, and 20 trades select the floor of 0.5.
    return ScoreFactors{.base = 50,
                        .buy_pressure = 10,
                        .velocity = 7,
                        .activity = 14,
                        .momentum = 5,
                        .behaviour = 70,
                        .top_wallet_ratio = 9,
                        .top_10_holders_ratio = std::nullopt,
                        .bot_activity_ratio = 10,
                        .trades = 20,
                        .unique_traders = 10,
                        .age_minutes = 60,
                        .age_ms = 3'600'000,
                        .ms_since_last_trade = 0,
                        .minutes_since_last_trade = 0,
                        .volume_ratio = 1,
                        .price_change = 0,
                        .trades_per_minute = 0.67};
}

// One case for finish_score: a change to the plain token and the final score it must lead to.
struct FinishRow {
    const char* name;
    // Sets only the fields its rule reads. Idle time and age both exist in milliseconds and in
    // minutes, and the rules differ in which they use: the idle rows set ms_since_last_trade
    // alone, young-and-busy reads age_minutes, and the sustained run reads age_ms, so 599,999 ms
    // fails although age_minutes still says 60.
    std::function<void(ScoreFactors&)> tweak;
    // The score after the whole chain, closing floor included. The floor is a minimum, not an
    // addition: 1.0 from 50 trades or 10 trades a minute, 0.5 from 10 trades or 2 a minute,
    // otherwise 0.1. A score of 0.3 therefore becomes 0.5 with 20 trades but stays 0.3 with 9
    // trades at 1.99 a minute, where the floor is 0.1.
    double expected;
};

// The order of the steps is part of what is tested. The base is multiplied by the behaviour
// multiplier before penalties are subtracted: with behaviour 90 and a top wallet of 12 the result
// is 50 × 1.05 − 3 = 49.5, whereas subtracting first would give 47 × 1.05 = 49.35. The idle,
// sell-pressure and bounce factors multiply the running score, and the limits of 100 and the floor
// come last.
TEST(ScoreFinish, MultiplierPenaltiesBonusesFactorsAndFloor) {
    // Penalty bands replace one another, as in the behaviour score: a top wallet of 25.5 costs 18
    // in total, hence 32. Penalty limits are exclusive while behaviour limits are inclusive, so
    // behaviour 85 earns × 1.05 but a top wallet of 10 costs nothing. A dead-token line that fails
    // on the base hands over to the next one: 46 minutes idle with base 20 misses the line for
    // bases below 15 and takes × 0.7 from the line for bases below 25, giving 14.
    const std::vector<FinishRow> rows = {
        {"plain", [](auto&) {}, 50},
        // Behaviour multiplier.
        {"behaviour 85", [](auto& f) { f.behaviour = 85; }, 52.5},
        {"behaviour 84.9", [](auto& f) { f.behaviour = 84.9; }, 50},
        {"behaviour 60", [](auto& f) { f.behaviour = 60; }, 50},
        {"behaviour 59.9", [](auto& f) { f.behaviour = 59.9; }, 42.5},
        {"behaviour 40", [](auto& f) { f.behaviour = 40; }, 42.5},
        {"behaviour 39.9", [](auto& f) { f.behaviour = 39.9; }, 32.5},
        {"behaviour 20", [](auto& f) { f.behaviour = 20; }, 32.5},
        {"behaviour 19.9", [](auto& f) { f.behaviour = 19.9; }, 22.5},
        // Top wallet penalty.
        {"top wallet 10", [](auto& f) { f.top_wallet_ratio = 10; }, 50},
        {"top wallet 10.5", [](auto& f) { f.top_wallet_ratio = 10.5; }, 47},
        {"top wallet 15", [](auto& f) { f.top_wallet_ratio = 15; }, 47},
        {"top wallet 15.5", [](auto& f) { f.top_wallet_ratio = 15.5; }, 43},
        {"top wallet 20", [](auto& f) { f.top_wallet_ratio = 20; }, 43},
        {"top wallet 20.5", [](auto& f) { f.top_wallet_ratio = 20.5; }, 38},
        {"top wallet 25", [](auto& f) { f.top_wallet_ratio = 25; }, 38},
        {"top wallet 25.5", [](auto& f) { f.top_wallet_ratio = 25.5; }, 32},
        {"top wallet 30", [](auto& f) { f.top_wallet_ratio = 30; }, 32},
        {"top wallet 30.5", [](auto& f) { f.top_wallet_ratio = 30.5; }, 25},
        {"top wallet 35", [](auto& f) { f.top_wallet_ratio = 35; }, 25},
        {"top wallet 35.5", [](auto& f) { f.top_wallet_ratio = 35.5; }, 15},
        {"top wallet 40", [](auto& f) { f.top_wallet_ratio = 40; }, 15},
        {"top wallet 40.5", [](auto& f) { f.top_wallet_ratio = 40.5; }, 5},
        {"top wallet 50", [](auto& f) { f.top_wallet_ratio = 50; }, 5},
        {"top wallet 50.5: below 0, raised to 0, then the floor", [](auto& f) { f.top_wallet_ratio = 50.5; }, 0.5},
        // Holder concentration penalty.
        {"top-10 holders 45", [](auto& f) { f.top_10_holders_ratio = 45; }, 50},
        {"top-10 holders 45.5", [](auto& f) { f.top_10_holders_ratio = 45.5; }, 45},
        {"top-10 holders 55", [](auto& f) { f.top_10_holders_ratio = 55; }, 45},
        {"top-10 holders 55.5", [](auto& f) { f.top_10_holders_ratio = 55.5; }, 40},
        {"top-10 holders 65", [](auto& f) { f.top_10_holders_ratio = 65; }, 40},
        {"top-10 holders 65.5", [](auto& f) { f.top_10_holders_ratio = 65.5; }, 35},
        {"top-10 holders 75", [](auto& f) { f.top_10_holders_ratio = 75; }, 35},
        {"top-10 holders 75.5", [](auto& f) { f.top_10_holders_ratio = 75.5; }, 30},
        {"top-10 holders 85", [](auto& f) { f.top_10_holders_ratio = 85; }, 30},
        {"top-10 holders 85.5", [](auto& f) { f.top_10_holders_ratio = 85.5; }, 25},
        // Bot penalty.
        {"bots 15", [](auto& f) { f.bot_activity_ratio = 15; }, 50},
        {"bots 15.5", [](auto& f) { f.bot_activity_ratio = 15.5; }, 47},
        {"bots 25", [](auto& f) { f.bot_activity_ratio = 25; }, 47},
        {"bots 25.5", [](auto& f) { f.bot_activity_ratio = 25.5; }, 44},
        {"bots 40", [](auto& f) { f.bot_activity_ratio = 40; }, 44},
        {"bots 40.5", [](auto& f) { f.bot_activity_ratio = 40.5; }, 40},
        {"bots 55", [](auto& f) { f.bot_activity_ratio = 55; }, 40},
        {"bots 55.5", [](auto& f) { f.bot_activity_ratio = 55.5; }, 35},
        // Quality bonuses.
        {"spread wallets", [](auto& f) { f.top_wallet_ratio = 7.9; f.unique_traders = 26; }, 51.5},
        {"spread wallets: ratio 8", [](auto& f) { f.top_wallet_ratio = 8; f.unique_traders = 26; }, 50},
        {"spread wallets: 25 traders", [](auto& f) { f.top_wallet_ratio = 7.9; f.unique_traders = 25; }, 50},
        {"no bots over 41 trades", [](auto& f) { f.bot_activity_ratio = 4.9; f.trades = 41; }, 51},
        {"no bots over 40 trades", [](auto& f) { f.bot_activity_ratio = 4.9; f.trades = 40; }, 50},
        {"clean and well behaved",
         [](auto& f) { f.bot_activity_ratio = 4.9; f.top_wallet_ratio = 9.9; f.behaviour = 90; }, 52.5 + 3},
        {"clean, behaviour 89.9",
         [](auto& f) { f.bot_activity_ratio = 4.9; f.top_wallet_ratio = 9.9; f.behaviour = 89.9; }, 52.5},
        {"bots 5", [](auto& f) { f.bot_activity_ratio = 5; f.top_wallet_ratio = 9.9; f.behaviour = 90; }, 52.5},
        {"top wallet 12", [](auto& f) { f.bot_activity_ratio = 4.9; f.top_wallet_ratio = 12; f.behaviour = 90; },
         52.5 - 3},
        // The raise to 0 comes before the pattern bonuses.
        {"penalised to below 0, then +5",
         [](auto& f) {
             // The top wallet penalty exceeds the 50 points available, so the running score is
             // raised to 0 and the breakout bonus then gives exactly 5. Were the bonus added
             // before the raise, part of it would be used up by the negative score and the result
             // would be lower.
             f.top_wallet_ratio = 50.5;
             f.buy_pressure = 20;
             f.momentum = 9;
             f.velocity = 15;
             f.activity = 12;
         },
         5},
        // Pattern bonuses.
        {"breakout", [](auto& f) { f.buy_pressure = 20; f.momentum = 9; f.velocity = 15; f.activity = 12; }, 55},
        {"breakout: BP 19.9", [](auto& f) { f.buy_pressure = 19.9; f.momentum = 9; f.velocity = 15; f.activity = 12; }, 50},
        {"breakout: MO′ 8.9", [](auto& f) { f.buy_pressure = 20; f.momentum = 8.9; f.velocity = 15; f.activity = 12; }, 50},
        {"breakout: V 14.9", [](auto& f) { f.buy_pressure = 20; f.momentum = 9; f.velocity = 14.9; f.activity = 12; }, 50},
        {"breakout: RA 11.9", [](auto& f) { f.buy_pressure = 20; f.momentum = 9; f.velocity = 15; f.activity = 11.9; }, 50},
        {"young and busy at 15 min", [](auto& f) { f.buy_pressure = 15; f.age_minutes = 15; f.velocity = 14; }, 54},
        {"young and busy at 59 min", [](auto& f) { f.buy_pressure = 15; f.age_minutes = 59; f.velocity = 14; }, 54},
        {"young and busy at 14 min", [](auto& f) { f.buy_pressure = 15; f.age_minutes = 14; f.velocity = 14; }, 50},
        {"young and busy at 60 min", [](auto& f) { f.buy_pressure = 15; f.age_minutes = 60; f.velocity = 14; }, 50},
        {"young and busy: BP 14.9", [](auto& f) { f.buy_pressure = 14.9; f.age_minutes = 20; f.velocity = 14; }, 50},
        {"young and busy: V 13.9", [](auto& f) { f.buy_pressure = 15; f.age_minutes = 20; f.velocity = 13.9; }, 50},
        {"sustained run",
         [](auto& f) { f.trades = 101; f.volume_ratio = 2.01; f.age_ms = 600'000; f.price_change = 50.01; }, 52},
        {"sustained run: 100 trades",
         [](auto& f) { f.trades = 100; f.volume_ratio = 2.01; f.age_ms = 600'000; f.price_change = 50.01; }, 50},
        {"sustained run: ratio 2",
         [](auto& f) { f.trades = 101; f.volume_ratio = 2; f.age_ms = 600'000; f.price_change = 50.01; }, 50},
        {"sustained run: 599,999 ms old",
         [](auto& f) { f.trades = 101; f.volume_ratio = 2.01; f.age_ms = 599'999; f.price_change = 50.01; }, 50},
        {"sustained run: change 50",
         [](auto& f) { f.trades = 101; f.volume_ratio = 2.01; f.age_ms = 600'000; f.price_change = 50; }, 50},
        // Dead token: the first line whose idle time and base both match.
        {"46 min idle, base 14.9", [](auto& f) { f.ms_since_last_trade = 2'760'000; f.base = 14.9; }, 14.9 * 0.4},
        {"46 min less 1 ms, base 14.9", [](auto& f) { f.ms_since_last_trade = 2'759'999; f.base = 14.9; }, 14.9 * 0.7},
        {"46 min idle, base 20 falls through", [](auto& f) { f.ms_since_last_trade = 2'760'000; f.base = 20; }, 14},
        {"46 min idle, base 15", [](auto& f) { f.ms_since_last_trade = 2'760'000; f.base = 15; }, 10.5},
        {"31 min idle, base 24.9", [](auto& f) { f.ms_since_last_trade = 1'860'000; f.base = 24.9; }, 24.9 * 0.7},
        {"31 min less 1 ms, base 24.9", [](auto& f) { f.ms_since_last_trade = 1'859'999; f.base = 24.9; }, 24.9 * 0.85},
        {"31 min idle, base 25", [](auto& f) { f.ms_since_last_trade = 1'860'000; f.base = 25; }, 25 * 0.85},
        {"21 min idle, base 34.9", [](auto& f) { f.ms_since_last_trade = 1'260'000; f.base = 34.9; }, 34.9 * 0.85},
        {"21 min less 1 ms, base 34.9", [](auto& f) { f.ms_since_last_trade = 1'259'999; f.base = 34.9; }, 34.9},
        {"21 min idle, base 35", [](auto& f) { f.ms_since_last_trade = 1'260'000; f.base = 35; }, 35},
        // Sell pressure.
        {"volume ratio 0.59", [](auto& f) { f.volume_ratio = 0.59; }, 37.5},
        {"volume ratio 0.6", [](auto& f) { f.volume_ratio = 0.6; }, 45},
        {"volume ratio 0.79", [](auto& f) { f.volume_ratio = 0.79; }, 45},
        {"volume ratio 0.8", [](auto& f) { f.volume_ratio = 0.8; }, 50},
        // Dead-cat bounce.
        {"fresh trade after a 50.1 % fall", [](auto& f) { f.ms_since_last_trade = 179'999; f.price_change = -50.1; }, 30},
        {"3 min idle after a 50.1 % fall", [](auto& f) { f.ms_since_last_trade = 180'000; f.price_change = -50.1; }, 50},
        {"fall of exactly 50 %", [](auto& f) { f.price_change = -50; }, 50},
        {"factors multiply",
         [](auto& f) {
             // Dead token and sell pressure apply together: 14.9 × 0.4 = 5.96, then × 0.75 = 4.47.
             // Neither factor replaces the other.
             f.ms_since_last_trade = 2'760'000;
             f.base = 14.9;
             f.volume_ratio = 0.5;
         },
         14.9 * 0.4 * 0.75},
        // Final range.
        {"above 100 ends at 100", [](auto& f) { f.base = 100; f.behaviour = 85; }, 100},
        {"above 100 with the bonus ends at 100",
         [](auto& f) { f.base = 100; f.behaviour = 90; f.bot_activity_ratio = 4.9; f.top_wallet_ratio = 9.9; }, 100},
        {"0.3 with 20 trades", [](auto& f) { f.base = 0.3; }, 0.5},
        {"0.3 with 50 trades", [](auto& f) { f.base = 0.3; f.trades = 50; }, 1.0},
        {"0.3 with 60 trades", [](auto& f) { f.base = 0.3; f.trades = 60; }, 1.0},
        {"0.3 with 49 trades", [](auto& f) { f.base = 0.3; f.trades = 49; f.trades_per_minute = 9.9; }, 0.5},
        {"0.3 with 3 trades at 10 a minute", [](auto& f) { f.base = 0.3; f.trades = 3; f.trades_per_minute = 10; }, 1.0},
        {"0.3 with 3 trades at 2 a minute", [](auto& f) { f.base = 0.3; f.trades = 3; f.trades_per_minute = 2; }, 0.5},
        {"0.3 with 10 trades", [](auto& f) { f.base = 0.3; f.trades = 10; f.trades_per_minute = 0.5; }, 0.5},
        {"0.3 with 9 trades at 1.99 a minute", [](auto& f) { f.base = 0.3; f.trades = 9; f.trades_per_minute = 1.99; }, 0.3},
        {"0.3 with 3 trades at 0.5 a minute", [](auto& f) { f.base = 0.3; f.trades = 3; f.trades_per_minute = 0.5; }, 0.3},
        {"0.05 with 3 trades", [](auto& f) { f.base = 0.05; f.trades = 3; f.trades_per_minute = 0.5; }, 0.1},
        {"0 with one trade", [](auto& f) { f.base = 0; f.trades = 1; f.trades_per_minute = 1; }, 0.1},
        {"0.7 keeps its value above the floor 0.5", [](auto& f) { f.base = 0.7; }, 0.7},
        {"0.95 with 50 trades", [](auto& f) { f.base = 0.95; f.trades = 50; }, 1.0},
    };
    for (const FinishRow& row : rows) {
        // plain() returns a new object on each call, so no tweak outlives its row.
        ScoreFactors f = plain();
        row.tweak(f);
        // A tolerance is used because products such as 14.9 × 0.4 have no exact binary form and
        // may differ in the last bits with the order of the multiplications.
        EXPECT_NEAR(finish_score(f), row.expected, 1e-9) << row.name;
    }
}

// Checks which penalty lines are written, with which running scores, and for which token ages.
// Each block and each loop pass has its own capture, so a line from an earlier case cannot satisfy
// a later check.
TEST(ScoreFinish, PenaltyLines) {
    {
        // Dead token: logged whatever the age.
        core::LogCapture capture;
        // The plain token is 60 minutes old, well outside the 8 to 15 minutes that the other two
        // lines require, so this line cannot depend on that window.
        ScoreFactors f = plain();
        // Exactly 46 minutes (46 × 60,000 ms), the lowest idle time that gives × 0.40. The
        // milliseconds select the factor.
        f.ms_since_last_trade = 2'760'000;
        // Needed for the "46.0min" in the text only: the table rows leave it at 0 and still get
        // their factor.
        f.minutes_since_last_trade = 46;
        f.base = 14.9;
        finish_score(f);
        // The line shows the score before and after the factor, rounded to one decimal: 14.9 × 0.4
        // = 5.96 appears as 6.0.
        EXPECT_TRUE(capture.contains("?? [PENALTY] Dead Token (last tx 46.0min ago, base_score: 14.9) ×0.40 → 14.9 to 6.0"));
    }
    {
        // Sell pressure and dead-cat bounce: logged only for tokens 8 to 15 minutes old.
        core::LogCapture capture;
        ScoreFactors f = plain();
        // Inside the logging window. The plain token's age_ms is left unchanged, so the window
        // must be read from age_minutes.
        f.age_minutes = 10;
        f.volume_ratio = 0.5;
        // One millisecond under three minutes; from 180,000 ms on, the trade no longer counts as a
        // bounce.
        f.ms_since_last_trade = 179'999;
        f.price_change = -60;
        // Sell pressure comes first, 50 × 0.75 = 37.5, then the bounce, 37.5 × 0.6 = 22.5. The two
        // lines below repeat these steps, so the second starts from the score where the first
        // ended.
        EXPECT_NEAR(finish_score(f), 50 * 0.75 * 0.6, 1e-9);
        EXPECT_TRUE(capture.contains("?? [PENALTY] Sell Pressure (ratio 0.50) �0.75 ? 50.0 to 37.5"));
        EXPECT_TRUE(capture.contains("?? [PENALTY] Dead Cat Bounce (-60.0% drop) �0.60 ? 37.5 to 22.5"));
    }
    // One minute outside the window on either side. The score must equal that of the ten-minute
    // token: age decides whether the factors are logged, not whether they apply.
    for (const double age : {7.0, 16.0}) {
        core::LogCapture capture;
        ScoreFactors f = plain();
        // Age 16 also falls in the young-and-busy window, but the plain buy pressure of 10 is
        // below the 15 that bonus needs, so no points are added.
        f.age_minutes = age;
        f.volume_ratio = 0.5;
        f.ms_since_last_trade = 179'999;
        f.price_change = -60;
        EXPECT_NEAR(finish_score(f), 50 * 0.75 * 0.6, 1e-9) << age;
        // Stricter than looking for the two lines: nothing at all may be logged. The idle time is
        // under three minutes, so the dead-token line has no cause to appear either.
        EXPECT_TRUE(capture.records().empty()) << age;
    }
    // Both ends of the window belong to it.
    for (const double age : {8.0, 15.0}) {
        core::LogCapture capture;
        ScoreFactors f = plain();
        f.age_minutes = age;
        // In the milder sell-pressure band, from 0.6 up to 0.8, where the factor is 0.90 and 50
        // becomes 45.
        f.volume_ratio = 0.7;
        finish_score(f);
        EXPECT_TRUE(capture.contains("?? [PENALTY] Sell Pressure (ratio 0.70) �0.90 ? 50.0 to 45.0")) << age;
    }
}

}  // namespace
}  // namespace vexarin::cache::scoring
