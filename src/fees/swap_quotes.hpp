// What the swap fee simulation needs of the aggregator's quote-and-build API,
// declared here because that client lives above this folder; app/ plugs the
// real one in (fee_services.hpp). The quote itself stays opaque: it goes back
// to the build as it came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vexarin::fees {

struct SimulationQuote {
    core::Json quote;              // the aggregator's quote, handed back to build_swap
    std::string in_amount;         // base units, decimal text
    std::string out_amount;        // base units, decimal text
    std::string price_impact_pct;  // percent, decimal text
};

struct SimulationSwap {
    std::string swap_transaction;  // base64, built for the given wallet, unsigned
    std::optional<std::uint64_t> prioritization_fee_lamports;
    std::optional<std::uint64_t> compute_unit_limit;
    bool has_simulation_error = false;  // the aggregator's own simulation failed
};

class SwapQuoteSource {
public:
    virtual ~SwapQuoteSource() = default;

    // SOL for a token; the errors are the client's own texts.
    virtual core::Task<core::Result<SimulationQuote>> buy_quote(std::string token_mint, double sol_amount,
                                                                std::uint32_t slippage_bps) const = 0;
    // A token (base units) for SOL.
    virtual core::Task<core::Result<SimulationQuote>> sell_quote(std::string token_mint, std::uint64_t token_amount,
                                                                 std::uint32_t slippage_bps) const = 0;
    // The swap transaction of a quote for a wallet, SOL wrapped and unwrapped.
    virtual core::Task<core::Result<SimulationSwap>> build_swap(SimulationQuote quote,
                                                                std::string user_public_key) const = 0;
};

}  // namespace vexarin::fees
