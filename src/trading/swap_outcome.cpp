/*
 * Two stateless readings of a swap's answer, the fee one left wholly to the shared extraction.
 */
#include "trading/swap_outcome.hpp"

#include "core/json.hpp"
#include "fees/swap_fee_extraction.hpp"

namespace vexarin::trading {
// Any other code, 0 included, gives false.
bool wallet_lacks_sol(std::uint32_t code) { return code == 1 || code == 2; }

std::optional<double> buy_fee_sol(const core::Json& result) { return fees::extract_fees_from_swap_result(result); }

}  // namespace vexarin::trading
