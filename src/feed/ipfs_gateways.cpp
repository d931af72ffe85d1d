/*
 * Turns IPFS URIs into gateway URLs and remembers when each gateway last answered 429. The content
 * path is cut out of the URI and appended to a gateway base as it stands. The times are keyed by
 * the gateway's exact text, so recording and asking must use the same spelling.
 */
#include "feed/ipfs_gateways.hpp"

namespace vexarin::feed {
namespace {
constexpr std::string_view kIpfsScheme = "ipfs://";
constexpr std::string_view kIpfsPath = "/ipfs/";
}  // namespace

const std::vector<std::string>& default_ipfs_gateways() {
    static const std::vector<std::string> gateways{
        "https://ipfs.io/ipfs/",
        "https://gateway.pinata.cloud/ipfs/",
        "https://dweb.link/ipfs/",
        "https://w3s.link/ipfs/",
        "https://ipfs.filebase.io/ipfs/",
    };
    return gateways;
}

bool is_ipfs_uri(std::string_view uri) {
    return uri.starts_with(kIpfsScheme) || uri.find(kIpfsPath) != std::string_view::npos;
}

std::string ipfs_uri_to_gateway_url(std::string_view uri, std::string_view gateway_base) {
    std::string_view content;
    if (uri.starts_with(kIpfsScheme)) {
        content = uri.substr(kIpfsScheme.size());
    } else if (const auto at = uri.find(kIpfsPath); at != std::string_view::npos) {
        // Cuts after the first match: "host/ipfs/abc/1.json" leaves "abc/1.json", with any query
        // text still attached.
        content = uri.substr(at + kIpfsPath.size());
    } else {
        return std::string(uri);
    }
    std::string url;
    url.reserve(gateway_base.size() + content.size());
    url.append(gateway_base).append(content);
    return url;
}

void GatewayRateLimits::record_rate_limited(const std::string& gateway, core::Clock::time_point at) {
    std::lock_guard lock(mutex_);
    // One entry per gateway: a later 429 replaces the time and so restarts the window.
    last_429_.insert_or_assign(gateway, at);
}

// The window's end is exclusive: 299 s after a 429 the gateway is still skipped, at exactly 300 s
// it is free again.
bool GatewayRateLimits::is_cooling_down(const std::string& gateway, core::Clock::time_point now) const {
    core::Clock::time_point at;
    {
        std::lock_guard lock(mutex_);
        const auto found = last_429_.find(gateway);
        if (found == last_429_.end()) return false;
        at = found->second;
    }
    // A time ahead of `now` (a clock that went back) never blocks a gateway.
    return at <= now && now - at < kGatewayRateLimitWindow;
}

}  // namespace vexarin::feed
