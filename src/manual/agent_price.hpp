// The price a manual close or a simulated manual open is booked at: always
// the agent's own, never the page's. The page's price only vouches for what
// the user saw, and is refused when it lies further from the agent's than
// the slippage setting.
//
//   auto pricing = manual::agent_price(sources, mint, trade.current_price);
//   core::Result<double> own = co_await std::move(pricing);
//   core::Status agreed = manual::check_page_price(PageCheck::close, page, *own, slippage);
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::manual {

struct AgentPriceSources {
    // The token cache's current price of a mint: nothing without an entry.
    std::function<std::optional<double>(const std::string& mint)> cached_price;
    // The price of the mint's newest stored feed trade: nothing when none is stored.
    std::function<core::Task<core::Result<std::optional<double>>>(std::string mint)> stored_price;
};

// The agent's price of `mint`: the token cache's, else the newest stored
// feed trade's, else `recorded` (a trade's own last recorded price), the
// first that is a finite number above 0. A cache entry whose price is not
// one ends it. Errors: "Current price not available in cache",
// "Current price not available" (kind not_found: the agent knows no price).
core::Task<core::Result<double>> agent_price(const AgentPriceSources& sources, const std::string& mint,
                                             std::optional<double> recorded);

enum class PageCheck { close, open };

// The page's price against the agent's `own`: "Invalid price" when it is not
// a finite number above 0; "{Close|Open} price {p} SOL differs from the
// current price {own} SOL by {d}%, more than the {s}% slippage setting -
// trade not {closed|opened}" when it lies further away than `slippage_percentage`.
core::Status check_page_price(PageCheck what, double page, double own, double slippage_percentage);

}  // namespace vexarin::manual
