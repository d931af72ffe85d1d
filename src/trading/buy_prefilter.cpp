#include "trading/buy_prefilter.hpp"

#include <fmt/format.h>

#include "strategy/strategy_text.hpp"
#include "trading/buy_signal.hpp"

namespace vexarin::trading {
namespace {

constexpr double kMillisPerMinute = 60'000.0;

}  // namespace

TokenFigures token_figures(const model::LiveTokenData& token) {
    return TokenFigures{token.comprehensive_score, token.current_market_cap, token.last_transaction};
}

std::optional<FirstRefusal> first_checks(const model::GlobalTradingConfig& global, std::string_view mint,
                                         const TokenFigures& figures,
                                         const std::function<std::int64_t()>& now_millis) {
    if (!global.trading_enabled) {
        return FirstRefusal{fmt::format("🚫 {} - Auto Trading DISABLED", strategy::mint8(mint))};
    }
    // A NaN score is no score: it never reaches the floor.
    if (!(figures.score >= BUY_SCORE_FLOOR)) return FirstRefusal{};

    const std::int64_t now = now_millis ? now_millis() : 0;
    const double age_minutes = static_cast<double>(now - figures.last_transaction) / kMillisPerMinute;
    if (age_minutes > global.max_age_minutes) {
        return FirstRefusal{fmt::format("🚫 {} - Data too old ({:.1f}m > {:.1f}m)", strategy::mint8(mint), age_minutes,
                                        global.max_age_minutes)};
    }
    return std::nullopt;
}

std::optional<FirstRefusal> early_refusal(const model::GlobalTradingConfig& global,
                                          const std::optional<strategy::EntryGate>& gate, std::string_view mint,
                                          const TokenFigures& figures,
                                          const std::function<std::int64_t()>& now_millis) {
    if (auto refused = first_checks(global, mint, figures, now_millis)) return refused;
    if (gate && gate->refuses(figures.score, figures.market_cap)) return FirstRefusal{};
    return std::nullopt;
}

}  // namespace vexarin::trading
