// Where the token rebuild gets the SOL/USD price: the wallet subsystem's
// price stream registers a source here at start-up. Until it does, and
// whenever the source has no price to give, the rebuild prices SOL at
// FALLBACK_SOL_USD_PRICE.
#pragma once

#include <memory>
#include <optional>

#include "core/asio.hpp"

namespace vexarin::cache {

inline constexpr double FALLBACK_SOL_USD_PRICE = 150.0;

class SolUsdPriceSource {
public:
    virtual ~SolUsdPriceSource() = default;
    // The stream's current price as it reports it; nothing when the stream
    // cannot be reached at this instant (it must not wait for it).
    virtual core::Task<std::optional<double>> current_sol_usd_price() = 0;
};

void set_sol_usd_price_source(std::shared_ptr<SolUsdPriceSource> source);
// Empty until a source registers.
std::shared_ptr<SolUsdPriceSource> sol_usd_price_source();

// The source's price, or FALLBACK_SOL_USD_PRICE when there is no source or
// it gives nothing.
core::Task<double> sol_usd_price_or_fallback(std::shared_ptr<SolUsdPriceSource> source);

}  // namespace vexarin::cache
