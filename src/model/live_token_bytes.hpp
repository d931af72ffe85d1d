// What a token's live record costs in memory: the record itself and the heap
// its texts hold beyond the string's own buffer. The histories are tails kept
// inside the record (model/series_tail.hpp), so they cost nothing beyond it.
#pragma once

#include <cstddef>

#include "model/live_token_data.hpp"

namespace vexarin::model {

std::size_t memory_bytes(const LiveTokenData& token);

}  // namespace vexarin::model
