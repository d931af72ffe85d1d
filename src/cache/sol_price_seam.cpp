/*
 * Keeps the registered price source in a slot of the shared cache state and turns a source's
 * optional answer into a plain number.
 */
#include "cache/sol_price_seam.hpp"

#include <utility>

#include "cache/cache_state.hpp"
#include "core/slot.hpp"

namespace vexarin::cache {
namespace {

core::Slot<SolUsdPriceSource>& slot() {
    return cache_state().sol_usd_price_source;
}

}  // namespace

void set_sol_usd_price_source(std::shared_ptr<SolUsdPriceSource> source) { slot().set(std::move(source)); }

std::shared_ptr<SolUsdPriceSource> sol_usd_price_source() { return slot().get(); }

// The pointer is taken by value, so the coroutine's own copy keeps the source alive while it is
// suspended.
core::Task<double> sol_usd_price_or_fallback(std::shared_ptr<SolUsdPriceSource> source) {
    if (!source) co_return FALLBACK_SOL_USD_PRICE;
    const std::optional<double> price = co_await source->current_sol_usd_price();
    co_return price.value_or(FALLBACK_SOL_USD_PRICE);
}

}  // namespace vexarin::cache
