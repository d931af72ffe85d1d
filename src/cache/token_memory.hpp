// What one cached token costs in memory, measured where each part is kept:
// its record (model/live_token_bytes.hpp) and its trade window, the one other
// per-token state that leaves the process with the token when the cache
// evicts it. The token cache sums both for every token it writes and keeps
// the total within its byte budget.
#pragma once

#include <cstddef>
#include <string>

#include "model/live_token_data.hpp"

namespace vexarin::cache {

// The record and the mint's trade window together: what the token cache
// counts for the entry.
std::size_t cached_token_bytes(const std::string& mint, const model::LiveTokenData& record);

}  // namespace vexarin::cache
