/*
 * Builds the two events that tell the page about the wallet's balance: one carries the figure read
 * from the chain, the other carries null and only asks for a reload. Nothing is sent from here.
 */
#include "events/balance_events.hpp"

#include <string>

namespace vexarin::events {

Event balance_initialized_from_chain(double balance_sol, std::string_view source, std::int64_t now_ms) {
    return {"balance-initialized", core::Json{{"balance_sol", core::json_number(balance_sol)},
                                              {"mode", "real"},
                                              {"source", std::string(source)},
                                              {"timestamp", now_ms}}};
}

Event balance_should_refresh() { return {"balance-should-refresh", core::Json(nullptr)}; }

}  // namespace vexarin::events
