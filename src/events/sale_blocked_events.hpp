// The page's notice that a trade's real sale cannot go (keys in byte order,
// `timestamp` Unix milliseconds):
//
//   sale-blocked  {advice, kind, mint, reason, symbol, timestamp, trade_id}
//
// `reason` is the refusal's or failure's own text, `kind` its kind as the
// agent decided it (the page may style by it, never parse the reason),
// `advice` what the user can do. Sent once per trade and kind of reason.
#pragma once

#include <cstdint>
#include <string>

#include "events/event.hpp"

namespace vexarin::events {

struct SaleBlockedFigures {
    std::string trade_id;
    std::string mint;
    std::string symbol;
    std::string kind;
    std::string reason;
    std::string advice;
};

Event sale_blocked(const SaleBlockedFigures& figures, std::int64_t now_ms);

}  // namespace vexarin::events
