// The one way a token's live record and comprehensive score are rebuilt: from
// its metadata row and its newest 5,000 trades, as its in-memory trade window
// holds them (the store is read only when the window cannot be).
#pragma once

#include <functional>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::cache {

// The token's fresh record from the runtime's pool, or an error text. Writes
// nothing.
core::Task<core::Result<model::LiveTokenData>> rebuild_token_from_trade_window(std::string mint,
                                                                               const runtime::Runtime& rt);

// The same, written into the token cache on success; on failure the cached
// record when there is one, else the error.
core::Task<core::Result<model::LiveTokenData>> get_or_calculate_token_mem(std::string mint, const runtime::Runtime& rt);

// A token's fresh record, or an error text; the task owns its argument.
using TokenRebuild = std::function<core::Task<core::Result<model::LiveTokenData>>(std::string mint)>;

// The first of the above, bound to `rt` (its pool is looked up at each call).
TokenRebuild production_token_rebuild(const runtime::Runtime& rt);

}  // namespace vexarin::cache
