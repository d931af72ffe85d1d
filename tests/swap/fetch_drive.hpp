// When a transaction fetch (or a detection around it) waits on its clock
// alone, so that a test may move virtual time: after every attempt it began
// has reached the provider, in its pause, or on a request the provider holds
// (`held`, numbered from 1). Never while an answer is on its way. Read from
// the fetch's own log lines.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "support/json_rpc_fake.hpp"

namespace vexarin::swap::test {

// The provider's scheme and host, as the fetch takes its endpoint.
inline std::string endpoint_of(const testing::JsonRpcFake& provider) {
    std::string url = provider.url("");
    url.pop_back();  // the path's "/"
    return url;
}

inline std::size_t logged_count(const core::LogCapture& capture, std::string_view fragment) {
    std::size_t n = 0;
    for (const auto& r : capture.records()) n += r.message.find(fragment) != std::string::npos;
    return n;
}

inline bool fetch_waits_on_clock_only(const core::LogCapture& capture, const testing::JsonRpcFake& provider,
                                      const std::set<std::size_t>& held = {}) {
    const std::size_t started = logged_count(capture, "[HELIUS-FETCH] Attempt ");
    const std::size_t received = provider.call_count();
    if (received != started || started == 0) return false;
    return held.contains(received) || logged_count(capture, "waiting 10 seconds") == started;
}

}  // namespace vexarin::swap::test
