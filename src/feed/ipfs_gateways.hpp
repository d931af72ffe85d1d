// The public IPFS gateways that metadata documents are fetched through, how an
// IPFS URI becomes a gateway URL, and the memory of which gateway recently
// answered "429 Too Many Requests".
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"

namespace vexarin::feed {

// Five HTTPS gateway base URLs ending in "/ipfs/", in rotation order.
const std::vector<std::string>& default_ipfs_gateways();

// Begins with "ipfs://" (exact case) or contains "/ipfs/" anywhere.
bool is_ipfs_uri(std::string_view uri);

// The gateway base followed directly by the URI's content path: what follows
// "ipfs://", else what follows the first "/ipfs/". Any other URI comes back
// unchanged.
std::string ipfs_uri_to_gateway_url(std::string_view uri, std::string_view gateway_base);

// How long a gateway is left alone after it answered 429.
inline constexpr std::chrono::seconds kGatewayRateLimitWindow{300};

// Shared by every rotation of one fetcher: a 429 seen by one fetch makes all
// of them skip that gateway for the window. A plain mutex held only to read or
// write one entry.
class GatewayRateLimits {
public:
    void record_rate_limited(const std::string& gateway, core::Clock::time_point at);
    // True within the window after the last 429. A recorded time later than
    // `now` does not count.
    bool is_cooling_down(const std::string& gateway, core::Clock::time_point now) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, core::Clock::time_point, std::less<>> last_429_;
};

}  // namespace vexarin::feed
