/*
 * Decides entries from the first time a token is seen with all three Bollinger bands, and exits
 * from candles rebuilt from its stored trades. Two maps keyed by mint carry the state between
 * calls: should_enter records the first sighting, and should_exit marks the mint as traded, which
 * closes should_enter for it. Each has its own mutex, released before any co_await.
 */
#include "strategy/degen_strategy.hpp"

#include <limits>
#include <utility>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "strategy/strategy_candles.hpp"
#include "strategy/strategy_text.hpp"

namespace vexarin::strategy {
namespace {

const core::Logger LOG{"vexarin::strategy::degen_strategy"};

}  // namespace

DegenStrategy::DegenStrategy(std::function<std::int64_t()> now_millis) : now_millis_(std::move(now_millis)) {
    LOG.info("🎲 [DEGEN] Strategy initialized - Bollinger Bands momentum (buy on FIRST appearance)");
}

bool DegenStrategy::has_traded(const std::string& mint) const {
    std::lock_guard lock(traded_mutex_);
    return traded_tokens_.contains(mint);
}

bool DegenStrategy::is_within_buy_window(const std::string& mint, std::uint64_t timeframe_seconds) const {
    std::int64_t first = 0;
    {
        std::lock_guard lock(seen_mutex_);
        auto it = first_seen_.find(mint);
        if (it == first_seen_.end()) return false;
        first = it->second;
    }
    // Two timeframes in milliseconds; a width beyond the range is a window
    // that never closes.
    const auto window = core::checked_mul(timeframe_seconds, std::uint64_t{2000});
    // With the 7 s fallback the window is 14000 ms: an age of 14000 is still inside, 14001 is
    // outside.
    if (!window || *window > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return true;
    const auto age = core::checked_sub(now_millis_(), first);
    if (!age) return false;
    return *age <= static_cast<std::int64_t>(*window);
}

core::Task<core::Result<bool>> DegenStrategy::should_enter(const model::LiveTokenData& token, PoolPtr pool) {
    if (has_traded(token.mint)) co_return false;
    // Returning before the sighting is recorded means the window starts only once all three bands
    // are present.
    if (!token.boll_upper || !token.boll_middle || !token.boll_lower) co_return false;

    bool newly_seen = false;
    {
        std::lock_guard lock(seen_mutex_);
        // Later calls keep the first stamp; refreshing it would hold the window open for as long
        // as the bands exist.
        if (!first_seen_.contains(token.mint)) {
            first_seen_.emplace(token.mint, now_millis_());
            newly_seen = true;
        }
    }
    if (newly_seen) LOG.info("🎲 [DEGEN] {} - Bollinger bands first appeared NOW!", mint8(token.mint));

    auto timeframe_task = stored_timeframe_seconds(pool, FALLBACK_TIMEFRAME_SECONDS);
    const std::uint64_t timeframe = co_await std::move(timeframe_task);
    // A first sighting buys without consulting the clock; later calls depend on the window.
    const bool buy = newly_seen || is_within_buy_window(token.mint, timeframe);
    if (!buy) co_return false;

    LOG.info("🎲 [DEGEN-BUY] {} - Bollinger JUST appeared (first_seen: {}) - BUY NOW! Price: {}, Middle: {} 🚀",
             mint8(token.mint), newly_seen, fixed(token.current_price, 8), fixed(*token.boll_middle, 8));
    co_return true;
}

core::Task<core::Result<ExitDecision>> DegenStrategy::should_exit(const model::LiveTokenData& token, PoolPtr pool,
                                                                   double, double) {
    auto timeframe_task = stored_timeframe_seconds(pool, FALLBACK_TIMEFRAME_SECONDS);
    const std::uint64_t timeframe = co_await std::move(timeframe_task);
    auto read_task = read_strategy_candles(pool, token.mint, timeframe);
    const CandleRead read = co_await std::move(read_task);
    // An unreadable history, one without transactions or one with too few candles means hold,
    // never an error to the caller.
    if (read.error || read.no_transactions) co_return ExitDecision{};
    if (read.candles.size() < MIN_STRATEGY_CANDLES) co_return ExitDecision{};

    const auto& cfg = strategy_indicator_config();
    const auto bands = indicators::IndicatorCalculator::calculate_bollinger(read.candles, cfg.bollinger_period,
                                                                             cfg.bollinger_std_dev);
    if (bands.empty()) co_return ExitDecision{};

    // The same index is used for candles and bands, so this relies on the calculator returning one
    // band per candle.
    const std::size_t last = read.candles.size() - 1;
    const double close = read.candles[last].close;
    const double middle = bands[last].middle;
    // A close equal to the middle band holds. The negated form also holds when either value is
    // NaN.
    if (!(middle > close)) co_return ExitDecision{};

    std::string reason = fmt::format("Candle CLOSE {} < Middle Band {}", fixed(close, 8), fixed(middle, 8));
    LOG.info("🎲 [DEGEN-SELL] {} - {} 📉", mint8(token.mint), reason);
    {
        // The mark is set when the signal is given, before any sale is known to have happened.
        // Repeated signals insert the same mint without effect.
        std::lock_guard lock(traded_mutex_);
        traded_tokens_.insert(token.mint);
    }
    LOG.info("🎲 [DEGEN] Marked {} as traded (no more trades for this token)", mint8(token.mint));
    co_return ExitDecision{true, std::move(reason)};
}

}  // namespace vexarin::strategy
