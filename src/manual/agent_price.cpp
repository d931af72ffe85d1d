#include "manual/agent_price.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"

namespace vexarin::manual {
namespace {

const core::Logger LOG{"vexarin::manual::price"};

bool usable(double price) { return std::isfinite(price) && price > 0.0; }

}  // namespace

core::Task<core::Result<double>> agent_price(const AgentPriceSources& s, const std::string& mint,
                                             std::optional<double> recorded) {
    const std::optional<double> cached = s.cached_price ? s.cached_price(mint) : std::nullopt;
    if (cached) {
        if (!usable(*cached)) co_return core::Error{"Current price not available in cache"};
        LOG.info("🔄 [MANUAL-PRICE] Using current price from cache: {} for mint {}", core::format_float(*cached),
                 core::log_text(mint));
        co_return *cached;
    }
    // The radar forgets a token that has not traded for a while, open trade
    // or not; its stored feed trades still say what it last traded at.
    if (s.stored_price) {
        auto reading = s.stored_price(mint);
        const core::Result<std::optional<double>> stored = co_await std::move(reading);
        if (!stored) {
            LOG.warn("⚠️ [MANUAL-PRICE] Stored trades of mint {} not readable: {}", core::log_text(mint),
                     stored.error());
        } else if (*stored && usable(**stored)) {
            LOG.info("🔄 [MANUAL-PRICE] Using the newest stored trade's price: {} for mint {}",
                     core::format_float(**stored), core::log_text(mint));
            co_return **stored;
        }
    }
    if (recorded && usable(*recorded)) {
        LOG.info("🔄 [MANUAL-PRICE] Using the trade's last recorded price: {} for mint {}",
                 core::format_float(*recorded), core::log_text(mint));
        co_return *recorded;
    }
    co_return core::Error{"Current price not available", core::ErrorKind::not_found};
}

core::Status check_page_price(PageCheck what, double page, double own, double slippage) {
    if (!usable(page)) return core::Status::failure("Invalid price");
    const double deviation = std::fabs(page - own) / own * 100.0;
    if (deviation <= slippage) return core::Status::success();
    const bool close = what == PageCheck::close;
    LOG.warn("❌ [MANUAL-PRICE] Page price {} is {}% away from the current price {}", core::format_float(page),
             core::format_fixed(deviation, 2), core::format_float(own));
    return core::Status::failure(fmt::format(
        "{} price {} SOL differs from the current price {} SOL by {}%, more than the {}% slippage setting - trade "
        "not {}",
        close ? "Close" : "Open", core::format_float(page), core::format_float(own), core::format_fixed(deviation, 2),
        core::format_float(slippage), close ? "closed" : "opened"));
}

}  // namespace vexarin::manual
