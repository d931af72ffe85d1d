#include "strategy/bollinger_strategy.hpp"

#include <utility>

#include "core/log.hpp"
#include "strategy/strategy_candles.hpp"
#include "strategy/strategy_text.hpp"

namespace vexarin::strategy {
namespace {

const core::Logger LOG{"vexarin::strategy::bollinger_strategy"};

}  // namespace

MacdScoreStrategy::MacdScoreStrategy(model::StrategyParameters params) : params_(std::move(params)) {}

core::Status MacdScoreStrategy::validate_config() const {
    if (params_.entry_threshold < 0.0) return core::Status::failure("Entry threshold must be >= 0");
    return core::Status::success();
}

EntryGate MacdScoreStrategy::entry_gate() const {
    EntryGate gate;
    gate.min_score = params_.entry_threshold;
    const double min_cap = custom_number(params_.custom_params, "min_market_cap", 0.0);
    if (min_cap > 0.0) gate.min_market_cap = min_cap;
    return gate;
}

core::Task<core::Status> MacdScoreStrategy::cleanup() {
    LOG.info("🧹 BollingerStrategy cleanup completed");
    co_return core::Status::success();
}

core::Task<EntryWithData> MacdScoreStrategy::entry(const model::LiveTokenData& token, PoolPtr pool, bool with_data) {
    const auto m8 = mint8(token.mint);
    const double score = token.comprehensive_score;
    if (params_.entry_threshold > score) {
        LOG.debug("❌ {} - Score {} < threshold {}", m8, fixed(score, 1), fixed(params_.entry_threshold, 1));
        co_return EntryWithData{};
    }
    const double min_cap = custom_number(params_.custom_params, "min_market_cap", 0.0);
    if (min_cap > 0.0 && min_cap > token.current_market_cap) {
        LOG.debug("❌ {} - Market cap {} < min {}", m8, fixed(token.current_market_cap, 0), fixed(min_cap, 0));
        co_return EntryWithData{};
    }

    auto timeframe_task = stored_timeframe_seconds(pool, FALLBACK_TIMEFRAME_SECONDS);
    const std::uint64_t timeframe = co_await std::move(timeframe_task);
    // "live" mode builds no candle of any trades, so nothing read could make
    // a buy: the answer is the one the read would end in, without the read.
    if (timeframe == 0) {
        LOG.debug("❌ {} - Not enough candles ({} < {})", m8, 0, MIN_STRATEGY_CANDLES);
        co_return EntryWithData{};
    }
    auto read_task = read_strategy_candles(pool, token.mint, timeframe);
    CandleRead read = co_await std::move(read_task);
    if (read.error) {
        LOG.debug("❌ {} - Failed to get transactions: {}", m8, *read.error);
        co_return EntryWithData{};
    }
    if (read.no_transactions) co_return EntryWithData{};
    const std::size_t n = read.candles.size();
    if (n < MIN_STRATEGY_CANDLES) {
        LOG.debug("❌ {} - Not enough candles ({} < {})", m8, n, MIN_STRATEGY_CANDLES);
        co_return EntryWithData{};
    }

    auto results = indicators::IndicatorCalculator::calculate_all(read.candles, strategy_indicator_config());
    if (results.obv.empty() || results.bollinger.empty()) {
        LOG.debug("❌ {} - Indicator calculation returned empty arrays", m8);
        co_return EntryWithData{};
    }

    const double obv_prev = results.obv[n - 2];
    const double obv_last = results.obv[n - 1];
    const double low2 = read.candles[n - 2].low;
    const double mid2 = results.bollinger[n - 2].middle;
    const double low1 = read.candles[n - 1].low;
    const double mid1 = results.bollinger[n - 1].middle;
    const bool obv_up = obv_last > obv_prev;
    const bool c2_below = mid2 > low2;
    const bool c1_above = low1 > mid1;

    if (obv_up && c2_below && c1_above) {
        if (with_data) {
            LOG.info("✅ {} - CUSTOM BOLLINGER BUY SIGNAL", m8);
            co_return EntryWithData{true, std::move(read.candles), std::move(results)};
        }
        LOG.info("✅ {} - CUSTOM BOLLINGER BUY SIGNAL (OBV: {} -> {}, C-2 low {} < mid {}, C-1 LAST CLOSED low {} > "
                 "mid {})",
                 m8, fixed(obv_prev, 2), fixed(obv_last, 2), fixed(low2, 8), fixed(mid2, 8), fixed(low1, 8),
                 fixed(mid1, 8));
        co_return EntryWithData{true, std::nullopt, std::nullopt};
    }
    LOG.debug("❌ {} - No buy signal (OBV up: {} ({} < {}), C-2 low < mid: {} ({} < {}), {}: {} ({} > {}))", m8,
              obv_up, num(obv_prev), num(obv_last), c2_below, fixed(low2, 8), fixed(mid2, 8),
              with_data ? "C-1 > mid" : "C-1 LAST CLOSED > mid", c1_above, fixed(low1, 8), fixed(mid1, 8));
    co_return EntryWithData{};
}

core::Task<core::Result<bool>> MacdScoreStrategy::should_enter(const model::LiveTokenData& token, PoolPtr pool) {
    auto task = entry(token, std::move(pool), false);
    const EntryWithData answer = co_await std::move(task);
    co_return answer.buy;
}

core::Task<EntryWithData> MacdScoreStrategy::should_enter_with_data(const model::LiveTokenData& token, PoolPtr pool) {
    auto task = entry(token, std::move(pool), true);
    co_return co_await std::move(task);
}

core::Task<core::Result<ExitDecision>> MacdScoreStrategy::should_exit(const model::LiveTokenData& token,
                                                                       PoolPtr pool, double, double) {
    auto timeframe_task = stored_timeframe_seconds(pool, FALLBACK_TIMEFRAME_SECONDS);
    const std::uint64_t timeframe = co_await std::move(timeframe_task);
    auto read_task = read_strategy_candles(pool, token.mint, timeframe);
    const CandleRead read = co_await std::move(read_task);
    if (read.error) co_return ExitDecision{false, "No data: " + *read.error};
    if (read.no_transactions) co_return ExitDecision{false, "No transactions"};
    const std::size_t n = read.candles.size();
    if (n < MIN_STRATEGY_CANDLES) {
        co_return ExitDecision{false, fmt::format("Not enough candles ({} < {})", n, MIN_STRATEGY_CANDLES)};
    }
    const auto& cfg = strategy_indicator_config();
    const auto bands = indicators::IndicatorCalculator::calculate_bollinger(read.candles, cfg.bollinger_period,
                                                                             cfg.bollinger_std_dev);
    if (bands.empty()) co_return ExitDecision{false, "Indicator calculation returned empty arrays"};

    const double high1 = read.candles[n - 1].high;
    const double mid1 = bands[n - 1].middle;
    if (mid1 > high1) {
        const std::string detail =
            fmt::format("Last closed candle HIGH={} < middle band={}", fixed(high1, 8), fixed(mid1, 8));
        LOG.info("🔴 {} - CUSTOM BOLLINGER SELL SIGNAL ({})", mint8(token.mint), detail);
        co_return ExitDecision{true, "Custom Bollinger sell: " + detail};
    }
    co_return ExitDecision{false, fmt::format("HOLDING - High above middle band (Last closed: High={}, Middle={})",
                                              fixed(high1, 8), fixed(mid1, 8))};
}

}  // namespace vexarin::strategy
