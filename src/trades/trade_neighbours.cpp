/*
 * Keeps the process-wide set of callbacks in a slot of the shared trades state and supplies the
 * fallback where one is empty. Readers get a copy of the whole set, so setting a new one does not
 * change an operation that already holds its own.
 */
#include "trades/trade_neighbours.hpp"

#include <utility>

#include "core/slot.hpp"
#include "core/wall_clock.hpp"
#include "shell/app_handle.hpp"
#include "trades/trades_state.hpp"

namespace vexarin::trades {
namespace {

core::Slot<const TradeNeighbours>& neighbours_slot() {
    return trades_state().neighbours;
}

}  // namespace

void set_trade_neighbours(TradeNeighbours neighbours) {
    neighbours_slot().set(std::make_shared<const TradeNeighbours>(std::move(neighbours)));
}

TradeNeighbours trade_neighbours() {
    const std::shared_ptr<const TradeNeighbours> set = neighbours_slot().get();
    return set ? *set : TradeNeighbours{};
}

AppHandlePtr app_handle_of(const TradeNeighbours& n) { return n.app_handle ? n.app_handle() : nullptr; }

std::int64_t now_millis_of(const TradeNeighbours& n) { return n.now_millis ? n.now_millis() : core::now_millis(); }

core::Status emit_event(const TradeNeighbours& n, const AppHandlePtr& handle, events::Event event) {
    if (n.events.emit) return n.events.emit(handle, std::string(event.name), std::move(event.payload));
    // With no emitter and no handle the event is skipped and still counts as sent.
    if (handle) events::emit(*handle, event);
    return core::Status::success();
}

void spawn_detached(const TradeNeighbours& n, const core::Executor& fallback, core::Task<void> task) {
    // Nobody awaits a detached task, so it has to own whatever it uses after its starter returns.
    asio::co_spawn(n.executor ? n.executor : fallback, std::move(task), asio::detached);
}

}  // namespace vexarin::trades
