#include "trading/swap_outcome.hpp"

#include <charconv>
#include <string>

#include "core/json.hpp"
#include "core/number_text.hpp"

namespace vexarin::trading {
namespace {

constexpr std::string_view kRefusalPrefix = "JUPITER_ERROR_";
constexpr double kLamportsPerSol = 1'000'000'000.0;

const core::Json* member(const core::Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> amount_at(const core::Json& object, const char* key) {
    const core::Json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return core::parse_u64(value->get_ref<const std::string&>());
}

std::optional<double> bps_at(const core::Json* object, const char* key) {
    if (!object) return std::nullopt;
    const core::Json* value = member(*object, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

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

std::optional<double> buy_fee_sol(const core::Json& result) {
    if (const core::Json* calculated = member(result, "calculated_values")) {
        if (const core::Json* fee = member(*calculated, "helius_fee_sol"); fee && fee->is_number()) {
            return fee->get<double>();
        }
    }
    const core::Json* details = member(result, "details");
    const core::Json* execution = details ? member(*details, "execution") : nullptr;
    if (!execution || !execution->is_object()) execution = member(result, "execution");
    if (!execution || !execution->is_object()) return std::nullopt;

    const auto total_in = amount_at(*execution, "totalInputAmount");
    const auto used_in = amount_at(*execution, "inputAmountResult");
    if (total_in && used_in && *used_in < *total_in) {
        return static_cast<double>(*total_in - *used_in) / kLamportsPerSol;
    }
    const core::Json* order = details ? member(*details, "order") : nullptr;
    std::optional<double> bps = bps_at(execution, "feeBps");
    if (!bps) bps = bps_at(order, "feeBps");
    const auto sol_side = used_in ? used_in : total_in;
    if (!bps || !sol_side) return std::nullopt;
    return *bps / 10'000.0 * (static_cast<double>(*sol_side) / kLamportsPerSol);
}

}  // namespace vexarin::trading
