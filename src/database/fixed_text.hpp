// Fixed-point display texts for rows read in bulk (a trade's amounts and
// price): the same text as core::format_fixed, character for character, but
// without its general-purpose conversion for the everyday magnitudes.
#pragma once

#include <string>
#include <string_view>

namespace vexarin::database {

// `prefix` followed by core::format_fixed(value, decimals).
std::string fixed_text(double value, int decimals, std::string_view prefix = {});

}  // namespace vexarin::database
