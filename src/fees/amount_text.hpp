// Token amounts between the base-unit text of swap quotes and display floats.
//
//   amount_from_string("1500000", 6)  → 1.5    (integer text: base units)
//   amount_from_string("1.5", 6)      → 1.5    (decimal text: already display units)
//   amount_to_base_units(1.5, 6)      → 1500000
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace vexarin::fees {

// Trimmed text: empty gives 0; text with a '.' is read as a float and
// returned as it is; otherwise an unsigned integer of up to 128 bits
// (a leading '+' allowed) divided by 10^decimals. An integer that does not
// read falls back to the float reading (so "-5" gives -5); text that reads as
// neither gives 0. Each failed reading logs a warning. Never fails.
double amount_from_string(std::string_view amount, std::uint8_t decimals);

// amount × 10^decimals rounded half away from zero. Errors: "Amount cannot be
// negative" (any value with the sign bit, -0.0 too) and "Amount {amount}
// exceeds maximum representable base units" (above 2^64). Exactly 2^64 gives
// the largest value; NaN gives 0.
core::Result<std::uint64_t> amount_to_base_units(double amount, std::uint8_t decimals);

}  // namespace vexarin::fees
