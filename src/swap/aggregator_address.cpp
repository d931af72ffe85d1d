#include "swap/aggregator_address.hpp"

#include "core/text.hpp"
#include "solana/keys.hpp"

namespace vexarin::swap {

std::string aggregator_base_url(const std::map<std::string, std::string>& settings) {
    const auto it = settings.find(std::string(AGGREGATOR_URL_SETTING));
    std::string_view url = it == settings.end() ? std::string_view() : core::trim(it->second);
    while (url.ends_with('/')) url.remove_suffix(1);
    if (url.empty() || url == RETIRED_AGGREGATOR_URL) return std::string(PUBLIC_AGGREGATOR_URL);
    return std::string(url);
}

core::Result<std::string> checked_address(std::string_view text, std::string_view what) {
    auto key = solana::PublicKey::from_base58(text);
    if (!key) return core::Error{"Invalid " + std::string(what) + ": " + key.error()};
    return std::string(text);
}

core::Status check_address(std::string_view text, std::string_view what) {
    auto checked = checked_address(text, what);
    if (!checked) return core::Status::failure(checked.error());
    return core::Status::success();
}

}  // namespace vexarin::swap
