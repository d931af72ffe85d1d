/*
 * Turns measured trading figures into points, penalties and factors by ladders of comparisons.
 * Each ladder returns at its first match, so the order of its lines matters: moving a looser test
 * above a stricter one would hide the stricter one. The functions hold no state and do not call
 * each other. The caller carries results between them, since risk_level and behaviour_multiplier
 * take a behaviour figure and dead_token_factor takes a base score.
 */
#include "cache/comprehensive_score_tables.hpp"

#include <algorithm>
#include <cstdint>

namespace vexarin::cache::scoring {

double buy_pressure_points(double r) {
    if (r > 25.0) return 0.0;
    if (r > 20.0) return 2.0;
    if (r > 15.0) return 5.0;
    if (r > 10.0) return 10.0;
    // The tests above are strict and those from here down inclusive, so exactly 10 and exactly 4
    // both earn 20, while 10.1 earns 10 and 3.9 earns 18.
    if (r >= 4.0) return 20.0;
    if (r >= 1.5) return 18.0;
    if (r >= 1.2) return 14.0;
    if (r >= 1.0) return 10.0;
    return 0.0;
}

double velocity_points(double t) {
    if (t > 50.0) return 20.0;
    if (t > 25.0) return 18.0;
    if (t > 15.0) return 16.0;
    if (t > 10.0) return 14.0;
    if (t > 5.0) return 11.0;
    if (t > 2.0) return 7.0;
    if (t > 1.0) return 3.0;
    return 0.0;
}

double recency_points(std::int64_t ms) {
    // A last trade stamped later than now gives a negative ms, which also lands here and earns the
    // full 12.
    if (ms < 60'000) return 12.0;
    if (ms < 120'000) return 5.0;
    if (ms < 180'000) return 3.0;
    if (ms < 300'000) return 1.0;
    return 0.0;
}

double rate_points(double t) {
    if (t > 15.0) return 6.0;
    if (t > 8.0) return 5.0;
    if (t > 4.0) return 4.0;
    if (t > 2.0) return 3.0;
    if (t > 1.0) return 2.0;
    if (t > 0.5) return 1.0;
    return 0.0;
}

double momentum_value(double change) {
    // No change gives the middle value 5, +60 percent gives 8, and the clamp flattens everything
    // beyond -100 or +100 percent.
    const double raw = change / 20.0 + 5.0;
    if (raw < 0.0) return 0.0;
    if (raw > 10.0) return 10.0;
    return raw;
}

double engagement_points(std::size_t u) {
    if (u > 200) return 12.0;
    if (u > 100) return 10.0;
    if (u > 50) return 8.0;
    if (u > 25) return 6.0;
    if (u > 15) return 4.0;
    // Only this step is inclusive: 6 to 15 traders earn 2, and 16 are needed for 4.
    if (u >= 6) return 2.0;
    return 0.0;
}

double volume_points(double v) {
    if (v > 1000.0) return 8.0;
    if (v > 500.0) return 6.5;
    if (v > 200.0) return 5.0;
    if (v > 100.0) return 3.5;
    if (v > 50.0) return 2.0;
    if (v > 10.0) return 1.0;
    return 0.0;
}

double one_minute_points(std::optional<std::int32_t> buys, std::optional<std::int32_t> sells,
                         std::optional<double> ratio) {
    if (!buys || !sells || !ratio) return 0.0;
    // Widened: the sum of two 32-bit counts must not overflow.
    const std::int64_t c = std::int64_t{*buys} + std::int64_t{*sells};
    if (c == 0) return 0.0;
    const double r = *ratio;
    // Tested before any count, so a ratio above 5 costs points even when the minute had a single
    // trade.
    if (r > 5.0) return -5.0;
    if (r >= 3.0) return 2.0;
    // With one trade a ratio of 2.5 fails this count test and every range below it, and ends at
    // the -1 line.
    if (c >= 2 && r >= 2.0 && r < 3.0) return 10.0;
    if (c >= 1 && r >= 1.5 && r < 2.0) return 8.0;
    if (c >= 2 && r >= 1.2 && r < 1.5) return 6.0;
    if (r >= 1.0 && r < 1.2) return 3.0;
    if (r >= 0.7) return -1.0;
    if (r >= 0.4) return -3.0;
    if (r >= 0.2) return -6.0;
    return -10.0;
}

double imbalance_points(std::optional<std::int32_t> total_buys, std::optional<std::int32_t> total_sells) {
    if (!total_buys || !total_sells) return 0.0;
    const double b = *total_buys;
    const double s = *total_sells;
    if (s > 0.0) {
        const double r = b / s;
        if (r > 20.0) return 21.25;
        if (r > 15.0) return 17.5;
        if (r > 10.0) return 12.5;
        if (r > 6.0) return 7.5;
        return 0.0;
    }
    // Without sells there is no ratio to divide out, so the buy count decides alone: 51 buys give
    // 22.5, 50 give nothing.
    if (s == 0.0) return b >= 51.0 ? 22.5 : 0.0;
    return 0.0;
}

double behaviour_score(const BehaviourInputs& in) {
    const double w = in.top_wallet_ratio;
    // For example, a top wallet at 35 starts at 72; bot activity 20 leaves 62, 10 traders 50,
    // ratio 8 leaves 40, and that ratio with so few traders leaves 20.
    double score = w > 40.0 ? 60.0 : w > 30.0 ? 72.0 : w > 20.0 ? 82.0 : w > 10.0 ? 92.0 : 100.0;

    const double bot = in.bot_activity_ratio;
    if (bot > 60.0) score -= 45.0;
    else if (bot > 40.0) score -= 30.0;
    else if (bot > 25.0) score -= 18.0;
    else if (bot > 15.0) score -= 10.0;

    const std::size_t u = in.unique_traders;
    if (u < 5) score -= 25.0;
    else if (u < 12) score -= 12.0;

    const double r = in.volume_ratio;
    if (r > 25.0) score -= 50.0;
    else if (r > 20.0) score -= 40.0;
    else if (r > 15.0) score -= 30.0;
    else if (r > 10.0) score -= 20.0;
    else if (r > 7.0) score -= 10.0;

    // Reads the ratio a second time, now against the trader count, so this deduction adds to the
    // one just made.
    if (r > 5.0 && u < 21) score -= 20.0;
    else if (r > 3.0 && u < 16) score -= 15.0;
    else if (r > 2.0 && u < 11) score -= 10.0;

    if (in.total_volume < 5.0 && in.trades >= 41) score -= 8.0;

    const double tpt = in.trades_per_trader;
    if (tpt > 15.0) score -= 40.0;
    else if (tpt > 10.0) score -= 30.0;
    else if (tpt > 7.0) score -= 20.0;
    else if (tpt > 5.0) score -= 12.0;

    // Comes on top of the ladder above: 12 trades per trader on a volume of 8 loses 30 and then
    // 25.
    if (tpt > 10.0 && in.total_volume < 10.0) score -= 25.0;

    // The deductions can add up to more than 100, so the lower bound is needed.
    return std::clamp(score, 0.0, 100.0);
}

std::string_view risk_level(double r, double tpt, double total_volume, double behaviour) {
    // These patterns override the behaviour score: a ratio of 16 is risky even at behaviour 100.
    const bool risky_pattern = r > 15.0 || tpt > 15.0 || (total_volume < 5.0 && tpt > 10.0) ||
                               (r > 10.0 && behaviour < 60.0) || (r > 7.0 && behaviour < 40.0);
    if (risky_pattern) return "risky";
    if (behaviour >= 75.0) return "healthy";
    if (behaviour >= 45.0) return "moderate";
    return "risky";
}

double behaviour_multiplier(double b) {
    if (b >= 85.0) return 1.05;
    if (b >= 60.0) return 1.0;
    if (b >= 40.0) return 0.85;
    if (b >= 20.0) return 0.65;
    return 0.45;
}

double top_wallet_penalty(double w) {
    if (w > 50.0) return 60.0;
    if (w > 40.0) return 45.0;
    if (w > 35.0) return 35.0;
    if (w > 30.0) return 25.0;
    if (w > 25.0) return 18.0;
    if (w > 20.0) return 12.0;
    if (w > 15.0) return 7.0;
    if (w > 10.0) return 3.0;
    return 0.0;
}

double holder_penalty(std::optional<double> ratio) {
    // An absent ratio counts as 0 and so carries no penalty.
    const double h = ratio.value_or(0.0);
    if (h > 85.0) return 25.0;
    if (h > 75.0) return 20.0;
    if (h > 65.0) return 15.0;
    if (h > 55.0) return 10.0;
    if (h > 45.0) return 5.0;
    return 0.0;
}

double bot_penalty(double a) {
    if (a > 55.0) return 15.0;
    if (a > 40.0) return 10.0;
    if (a > 25.0) return 6.0;
    if (a > 15.0) return 3.0;
    return 0.0;
}

double dead_token_factor(std::int64_t ms, double base) {
    // The limits are 46, 31 and 21 minutes, longest first. After 50 minutes a base of 20 is too
    // strong for this line and gets 0.7 from the next.
    if (ms >= 2'760'000 && base < 15.0) return 0.4;
    if (ms >= 1'860'000 && base < 25.0) return 0.7;
    if (ms >= 1'260'000 && base < 35.0) return 0.85;
    return 1.0;
}

double sell_pressure_factor(double r) {
    if (r < 0.6) return 0.75;
    if (r < 0.8) return 0.9;
    return 1.0;
}

double score_floor(std::size_t n, double t) {
    // Either figure is enough: 3 trades at 12 a minute already reach 1.0.
    if (n >= 50 || t >= 10.0) return 1.0;
    if (n >= 10 || t >= 2.0) return 0.5;
    return 0.1;
}

}  // namespace vexarin::cache::scoring
