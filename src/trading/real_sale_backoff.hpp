// The pause a trade's real sale takes after failing: 5 s, doubled after each
// further failure up to 60 s, gone after a success. While it runs no sale of
// the trade is tried, and one line per window says when the next one is.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/clock.hpp"
#include "trading/sell_engine_services.hpp"

namespace vexarin::trading {

// The text a sale answers while its trade's pause runs (followed by the
// seconds left); the caller need not log it again.
inline constexpr std::string_view REAL_SALE_WAITING = "Real sale paused after a failure: next attempt in ";

// The time left of the pause, or nothing when a sale may be tried.
std::optional<core::Clock::duration> real_sale_wait_left(const RealSaleBackoff& backoff, core::Clock::time_point now);

// A failed sale: the next window (5 s, then twice the last, at most 60 s)
// starts now; its line is logged once, with `tag` and the trade.
void note_real_sale_failure(RealSaleBackoff& backoff, core::Clock::time_point now, std::string_view tag,
                            std::string_view trade_id);

void note_real_sale_success(RealSaleBackoff& backoff);

}  // namespace vexarin::trading
