// What one cached token costs in memory, measured where each part is kept:
// its record (model/live_token_bytes.hpp), its trade window, and whatever
// per-token state another part of the cache keeps beside them. Such a part
// adds its own measure here once; the token cache sums them for every token
// it writes and keeps the total within its byte budget.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "model/live_token_data.hpp"

namespace vexarin::cache {

// Bytes the caller keeps for the mint; 0 for a mint it keeps nothing for.
using TokenStateMeasure = std::function<std::size_t(const std::string& mint)>;

// Adds a measure for the rest of the process (the trade windows' is there
// from the start). Measures are called without any lock of the token cache
// held, and must not write to the cache.
void add_token_state_measure(TokenStateMeasure measure);

// The sum of every measure for the mint.
std::size_t token_state_bytes(const std::string& mint);

// The record and the mint's state together: what the token cache counts for
// the entry.
std::size_t cached_token_bytes(const std::string& mint, const model::LiveTokenData& record);

}  // namespace vexarin::cache
