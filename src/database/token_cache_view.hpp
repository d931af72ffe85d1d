// How the store sees the in-memory token cache. Trade opening and closing
// record the token's score and MACD signal of the moment, and sell snapshots
// copy its figures; the cache itself lives in another module and plugs in
// through Database's open options. Without a view every token reads as not
// cached.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/json_fwd.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::database {

class TokenCacheView {
public:
    virtual ~TokenCacheView() = default;
    // A copy of the cached record, or nullopt when the mint is not cached.
    // Answers from memory at once: the store calls it from inside its
    // synchronous operations, never while a transaction is open.
    virtual std::optional<model::LiveTokenData> get_cached_token_mem(std::string_view mint) const = 0;
};

// The strategy's picture of a token's candles and indicators, stored under
// "debug" in a closing trade's sell snapshot. Must not fail.
using DebugSnapshotBuilder = std::function<core::Json(const model::LiveTokenData&)>;

}  // namespace vexarin::database
