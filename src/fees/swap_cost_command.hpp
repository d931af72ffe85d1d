// What a swap between SOL and a token would cost, asked in the shape of an
// aggregator quote request:
//
//   get_jupiter_quote {inputMint, outputMint, amount, slippageBps}
//     → {"breakdown": {...}, "input_amount": 0.1, "measured_at": ms | null,
//        "fee_source": "simulation" | "settings", "swap_details": {...} | null, "type": "buy" | "sell"}
//
//   fees::register_swap_cost_command(router, services);
//
// SOL given (inputMint the SOL mint) is a buy of outputMint for `amount` SOL;
// SOL received is a sale of `amount` whole tokens of inputMint. Either is
// priced by simulating the swap (FeesCalculator); "swap_details" is null
// when the estimate from the settings stood in for the simulation. Nothing
// is stored.
//
// Errors: "Unsupported token pair. Must involve SOL." (no simulation),
// "Invalid amount: {e}" / "Invalid token amount: {e}" ("invalid float
// literal", "cannot parse float from empty string", or "{x} (it must be a
// number, 0 or more)" for an amount below 0 or not finite: nothing is
// asked for it), "Helius simulation
// failed: {e}" / "Helius sell simulation failed: {e}".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "fees/fee_command_services.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::fees {

// A decimal amount as the front end writes it: sign, digits, fraction,
// exponent, inf or nan; no blanks. Errors: "cannot parse float from empty
// string", "invalid float literal".
core::Result<double> parse_amount_text(std::string_view text);

core::Task<core::Result<core::Json>> get_jupiter_quote(FeeCommandServices services, std::string input_mint,
                                                       std::string output_mint, std::string amount,
                                                       std::uint32_t slippage_bps);

void register_swap_cost_command(shell::CommandRouter& router, FeeCommandServices services);

}  // namespace vexarin::fees
