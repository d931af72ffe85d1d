#include "cache/sol_price_seam.hpp"

#include <mutex>
#include <utility>

namespace vexarin::cache {
namespace {
std::mutex slot_mutex;
std::shared_ptr<SolUsdPriceSource> slot;
}  // namespace

void set_sol_usd_price_source(std::shared_ptr<SolUsdPriceSource> source) {
    std::shared_ptr<SolUsdPriceSource> previous;
    {
        std::lock_guard lock(slot_mutex);
        previous = std::exchange(slot, std::move(source));
    }
}

std::shared_ptr<SolUsdPriceSource> sol_usd_price_source() {
    std::lock_guard lock(slot_mutex);
    return slot;
}

core::Task<double> sol_usd_price_or_fallback(std::shared_ptr<SolUsdPriceSource> source) {
    if (!source) co_return FALLBACK_SOL_USD_PRICE;
    const std::optional<double> price = co_await source->current_sol_usd_price();
    co_return price.value_or(FALLBACK_SOL_USD_PRICE);
}

}  // namespace vexarin::cache
