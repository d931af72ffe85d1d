/*
 * Keeps the re-price function in a slot of the shared radar state; each call fetches whichever one
 * is registered then.
 */
#include "radar/open_trade_reprice_seam.hpp"

#include <utility>

#include "core/slot.hpp"
#include "radar/radar_state.hpp"

namespace vexarin::radar {
namespace {

core::Slot<const OpenTradeRepricer>& repricer_slot() {
    return radar_state().open_trade_repricer;
}

}  // namespace

void set_open_trade_repricer(OpenTradeRepricer repricer) {
    // An empty function is stored as null, because calling an empty std::function would throw.
    repricer_slot().set(repricer ? std::make_shared<const OpenTradeRepricer>(std::move(repricer)) : nullptr);
}

core::Task<core::Status> reprice_open_trades(std::shared_ptr<database_pool::DatabasePool> pool, std::string mint,
                                             double price) {
    // Held across the await, so the function and its captures outlive a replacement made
    // meanwhile.
    const std::shared_ptr<const OpenTradeRepricer> repricer = repricer_slot().get();
    if (!repricer) co_return core::Status::success();
    auto task = (*repricer)(std::move(pool), std::move(mint), price);
    co_return co_await std::move(task);
}

}  // namespace vexarin::radar
