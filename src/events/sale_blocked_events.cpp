/*
 * Copies the six texts unchanged into one payload with the caller's stamp; the limit of one notice
 * per trade and kind is not kept here, so each call builds another event.
 */
#include "events/sale_blocked_events.hpp"

namespace vexarin::events {

Event sale_blocked(const SaleBlockedFigures& f, std::int64_t now_ms) {
    return {"sale-blocked", core::Json{{"advice", f.advice},
                                       {"kind", f.kind},
                                       {"mint", f.mint},
                                       {"reason", f.reason},
                                       {"symbol", f.symbol},
                                       {"timestamp", now_ms},
                                       {"trade_id", f.trade_id}}};
}

}  // namespace vexarin::events
