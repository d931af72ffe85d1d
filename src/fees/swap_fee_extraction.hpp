// The fee a swap actually cost, read from the JSON text of its result as the
// real buy and sell store it with the trade:
//
//   {"details": {"execution": {"totalInputAmount", "inputAmountResult",
//                              "outputAmountResult", …},
//                "order": {"inputMint", "outputMint", "feeBps", …}}, …}
//
// or a simulated buy's {"calculated_values": {"helius_fee_sol": …}, …}.
//
//   std::optional<double> fee = fees::extract_fees_from_jupiter_response(trade.sell_response_raw.value());
//
// The first rule that applies wins:
//  1. a text that is not JSON: no value;
//  2. a number under "calculated_values" → "helius_fee_sol": that fee;
//  3. the record is "details" when the document has it, else the document;
//     a record without "execution": no value;
//  4. both input amounts readable and the total above the result: the
//     difference, in SOL;
//  5. an order with a whole "feeBps" of 0 or more: that share of the swap's
//     SOL side, cut to whole lamports — the input amount ("inputAmountResult",
//     else "totalInputAmount") when the order sells SOL, the output amount ("outputAmountResult") when
//     it buys SOL; a fee rate is never applied to token units, so an order
//     whose mints name no SOL side goes on to 6;
//  6. otherwise ASSUMED_SWAP_FEE_SOL.
// Amounts are JSON strings of an unsigned 64-bit integer (digits, an optional
// leading "+"); anything else does not read. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "core/json.hpp"

namespace vexarin::fees {

// What a swap with an execution record but no usable amounts is taken to cost.
inline constexpr double ASSUMED_SWAP_FEE_SOL = 0.000005;

std::optional<double> extract_fees_from_jupiter_response(std::string_view raw);
// The same rules from rules 2 on, for a result already read.
std::optional<double> extract_fees_from_swap_result(const core::Json& result);

}  // namespace vexarin::fees
