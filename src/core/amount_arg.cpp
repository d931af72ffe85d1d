#include "core/amount_arg.hpp"

#include <cmath>
#include <string>

#include "core/number_text.hpp"

namespace vexarin::core {

std::optional<Error> refused_amount(std::string_view name, double value) {
    if (std::isfinite(value) && value >= 0.0) return std::nullopt;
    return make_error("Invalid " + std::string(name) + ": " + format_float(value) + " (it must be a number, 0 or more)");
}

}  // namespace vexarin::core
