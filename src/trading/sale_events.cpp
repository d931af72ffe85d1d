/*
 * Emits a sale's event and turns a thrown std::exception into a failed Status, so callers meet
 * both kinds of failure alike.
 */
#include "trading/sale_events.hpp"

#include <exception>
#include <utility>

namespace vexarin::trading {

core::Status emit_sale_event(const trades::TradeNeighbours& n, const trades::AppHandlePtr& app,
                             events::Event event) {
    try {
        return trades::emit_event(n, app, std::move(event));
    } catch (const std::exception& e) {
        return core::Status::failure(e.what());
    }
}

}  // namespace vexarin::trading
