// The token rebuild with its inputs spelled out, for callers that bring
// their own pool, SOL/USD price source or clock (tests, benchmarks). The
// runtime forms in token_rebuild.hpp use production_rebuild_inputs().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cache/sol_price_seam.hpp"
#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"
#include "model/token_records.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::cache {

struct RebuildInputs {
    // Metadata, trades and settings are read through it; none fails the
    // rebuild with "Database pool not available".
    std::shared_ptr<database_pool::DatabasePool> pool;
    // None, or no price from it: FALLBACK_SOL_USD_PRICE.
    std::shared_ptr<SolUsdPriceSource> sol_price;
    // Unix milliseconds; core::now_millis when empty.
    std::function<std::int64_t()> now_ms;
};

// The runtime's pool (as it is now) and wall time, and the registered SOL/USD
// price source.
RebuildInputs production_rebuild_inputs(const runtime::Runtime& rt);

// Reads the metadata row, then the newest 5,000 trades once from the mint's
// trade window (cache/trade_window_registry.hpp; from the store while another
// read of that window is under way or when it cannot be read), then the
// SOL/USD price, the timeframe and (from 30 trades) the MACD periods, and
// builds the record. Errors: "Database pool not available", "Failed to
// fetch token metadata: {e}", "Token metadata not found", "Failed to fetch
// transactions for mint {mint}: {e}". No trades: the start record.
core::Task<core::Result<model::LiveTokenData>> rebuild_token_from_trade_window(std::string mint,
                                                                               RebuildInputs inputs);

// Many tokens at once, from their metadata rows as the store holds them:
// token for token the record the rebuild above gives. The settings and the
// SOL/USD price are read once; tokens whose trade windows are in memory are
// computed on several threads at once, the others rebuilt one after another
// as above. One result per token, in the same order.
core::Task<std::vector<core::Result<model::LiveTokenData>>> recalculate_tokens_in_bulk(
    std::vector<model::TokenMetadata> tokens, RebuildInputs inputs);

// The rebuild; on success its record is also put into the token cache, on
// failure the cached record answers when there is one, else "Token
// calculation failed: {e}".
core::Task<core::Result<model::LiveTokenData>> get_or_calculate_token_mem(std::string mint, RebuildInputs inputs);

}  // namespace vexarin::cache
