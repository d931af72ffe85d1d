#include "trading/swap_outcome.hpp"

#include <charconv>
#include <string>

#include "core/json.hpp"
#include "fees/swap_fee_extraction.hpp"

namespace vexarin::trading {
namespace {

constexpr std::string_view kRefusalPrefix = "JUPITER_ERROR_";

}  // namespace

std::optional<std::uint32_t> swap_error_code(std::string_view error_text) {
    if (!error_text.starts_with(kRefusalPrefix)) return std::nullopt;
    const std::string_view rest = error_text.substr(kRefusalPrefix.size());
    std::uint32_t code = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    if (ec != std::errc{} || end == rest.data()) return std::nullopt;
    if (end != rest.data() + rest.size() && *end != ':') return std::nullopt;
    return code;
}

bool wallet_lacks_sol(std::uint32_t code) { return code == 1 || code == 2; }

std::optional<double> buy_fee_sol(const core::Json& result) { return fees::extract_fees_from_swap_result(result); }

}  // namespace vexarin::trading
