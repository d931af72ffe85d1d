#include "swap/aggregator_address.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "solana/keys.hpp"

namespace vexarin::swap {
namespace {

constexpr std::string_view kRetiredDefault = "https://quote-api.jup.ag/v6";

}  // namespace

std::string aggregator_base_url(const std::map<std::string, std::string>& settings) {
    const auto it = settings.find("JUPITER_API_URL");
    std::string_view value = it == settings.end() ? std::string_view{} : core::trim(it->second);
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    if (value.empty() || value == kRetiredDefault) return std::string(PUBLIC_AGGREGATOR_URL);
    return std::string(value);
}

std::string percent_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

core::Status check_address(std::string_view text, std::string_view what) {
    auto key = solana::PublicKey::from_base58(text);
    if (!key) return core::Status::failure(fmt::format("Invalid {}: {}", what, key.error()));
    return core::Status::success();
}

}  // namespace vexarin::swap
