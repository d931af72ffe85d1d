#include "balances/price_monitor.hpp"

#include <cmath>
#include <utility>

#include "balances/realtime_balance.hpp"
#include "core/interval.hpp"
#include "core/log.hpp"
#include "core/wall_clock.hpp"

namespace vexarin::balances {
namespace {

const core::Logger LOG{"vexarin::balances::price_monitor"};

constexpr std::int64_t kIdleLineMillis = 60'000;

}  // namespace

bool PriceWatch::moved(const std::string& mint, double price, std::int64_t now_ms) {
    auto it = last_.find(mint);
    if (it != last_.end()) {
        const Seen& seen = it->second;
        const bool recent = now_ms - seen.at_ms < PRICE_RECHECK_MILLIS;
        // From 0 to 0 the change is not a number, which is no move.
        const double change = std::fabs(price - seen.price) / seen.price * 100.0;
        if (recent && !(change > PRICE_MOVE_PERCENT)) return false;
    }
    last_[mint] = Seen{price, now_ms};
    return true;
}

PriceTick look_at_prices(PriceWatch& watch, const std::vector<model::TradeRecord>& trades,
                         const PriceLookup& cached_price, std::int64_t now_ms) {
    PriceTick tick;
    for (const auto& trade : trades) {
        LOG.debug("🔍 [BALANCE-MONITOR] Monitoring trade {} ({}) - status: {}", trade.id, trade.symbol, trade.status);
        std::optional<double> price = cached_price ? cached_price(trade.mint) : std::nullopt;
        if (!price || !std::isfinite(*price)) continue;
        if (!watch.moved(trade.mint, *price, now_ms)) continue;
        ++tick.moved;
        if (!tick.change) tick.change = PriceChange{trade.mint, *price};
    }
    return tick;
}

core::Task<void> price_monitoring_loop(std::weak_ptr<RealtimeBalanceManager> manager, BalanceSources sources,
                                       core::Clock& clock, core::Clock::duration period) {
    PriceWatch watch;
    std::int64_t last_idle_line = 0;
    core::Interval every(clock, period);
    for (;;) {
        co_await every.tick();
        if (manager.expired()) co_return;
        auto read = sources.read_open_trades();
        auto trades = co_await std::move(read);
        if (!trades) continue;
        const std::int64_t now_ms = sources.now_millis ? sources.now_millis() : core::now_millis();
        if (trades->empty()) {
            if (now_ms - last_idle_line > kIdleLineMillis) {
                LOG.info("💤 [BALANCE-MONITOR] No open trades - price monitoring idle");
                last_idle_line = now_ms;
            }
            continue;
        }
        LOG.info("🔍 [BALANCE-MONITOR] Found {} open trades for price monitoring", trades->size());
        PriceTick tick = look_at_prices(watch, *trades, sources.cached_price, now_ms);
        if (!tick.change) continue;
        auto running = manager.lock();
        if (!running) co_return;
        // One recalculation covers every price that moved in this look.
        auto update = running->update_balance(std::move(*tick.change));
        auto updated = co_await std::move(update);
        running.reset();
        if (!updated) LOG.warn("Failed to update balance for price change: {}", updated.error());
    }
}

}  // namespace vexarin::balances
