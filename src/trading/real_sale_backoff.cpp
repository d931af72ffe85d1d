/*
 * Keeps no state of its own: the caller holds the RealSaleBackoff and passes the time in.
 */
#include "trading/real_sale_backoff.hpp"

#include <algorithm>

#include "core/log.hpp"

namespace vexarin::trading {
namespace {

const core::Logger LOG{"vexarin::trading::sell_engine"};

}  // namespace

std::optional<core::Clock::duration> real_sale_wait_left(const RealSaleBackoff& backoff, core::Clock::time_point now) {
    // At exactly retry_at the pause is over, so a returned duration is above zero.
    if (!backoff.retry_at || now >= *backoff.retry_at) return std::nullopt;
    return *backoff.retry_at - now;
}

void note_real_sale_failure(RealSaleBackoff& backoff, core::Clock::time_point now, std::string_view tag,
                            std::string_view trade_id) {
    // A zero window means no failure since the last reset. Failures in a row give 5, 10, 20, 40,
    // then 60, since 80 is cut.
    backoff.window = backoff.window.count() == 0 ? RealSaleBackoff::FIRST
                                                 : std::min(backoff.window * 2, RealSaleBackoff::LONGEST);
    backoff.retry_at = now + backoff.window;
    LOG.warn("⏸️ [{}] Real sale of trade {} failed - next attempt in {} s", tag, trade_id, backoff.window.count());
}

void note_real_sale_success(RealSaleBackoff& backoff) { backoff = RealSaleBackoff{}; }

}  // namespace vexarin::trading
