#include "fees/helius_url.hpp"

#include <algorithm>
#include <cctype>

namespace vexarin::fees {
namespace {

constexpr std::string_view kKeyParameter = "api-key=";
constexpr std::string_view kProviderDomain = "helius-rpc.com";

}  // namespace

std::optional<std::string> helius_api_key(std::string_view url) {
    const auto at = url.find(kKeyParameter);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = url.substr(at + kKeyParameter.size());
    const auto next = rest.find(kKeyParameter);
    if (next != std::string_view::npos) rest = rest.substr(0, next);
    return std::string(rest);
}

std::string url_host(std::string_view url) {
    const auto scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, std::min(rest.size(), rest.find_first_of("/?#")));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        // an IPv6 literal keeps its colons
        rest = rest.substr(0, std::min(rest.size(), rest.find(']') + 1));
    } else {
        rest = rest.substr(0, std::min(rest.size(), rest.find(':')));
    }
    std::string host(rest);
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return host;
}

bool is_helius_url(std::string_view url, std::string_view mainnet_url) {
    const std::string host = url_host(url);
    if (host.empty()) return false;
    return host == url_host(mainnet_url) || host.ends_with(kProviderDomain);
}

}  // namespace vexarin::fees
