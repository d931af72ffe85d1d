// The rebuild's reads: one metadata row, one list of trades, the settings.
// Everything computed from them is in rebuild_stages.
#include "cache/token_rebuild.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "core/wall_clock.hpp"
#include "cache/mem_cache.hpp"
#include "cache/rebuild_indicators.hpp"
#include "cache/rebuild_settings.hpp"
#include "cache/rebuild_stages.hpp"
#include "cache/rebuild_start_record.hpp"
#include "cache/token_rebuild_inputs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"

namespace vexarin::cache {

using Rebuilt = core::Result<model::LiveTokenData>;

RebuildInputs production_rebuild_inputs(const runtime::Runtime& rt) {
    return RebuildInputs{rt.current_pool(), sol_usd_price_source(), rt.now_millis};
}

core::Task<Rebuilt> recalculate_token_from_all_db_transactions(std::string mint, RebuildInputs inputs) {
    if (!inputs.pool) co_return Rebuilt::failure("Database pool not available");
    auto& pool = *inputs.pool;

    auto metadata_read = database_pool::get_token_metadata(pool, mint);
    auto metadata = co_await std::move(metadata_read);
    if (!metadata) co_return Rebuilt::failure(fmt::format("Failed to fetch token metadata: {}", metadata.error()));
    if (!*metadata) co_return Rebuilt::failure("Token metadata not found");

    // The only read of the trades: every stage works from this list.
    auto trades_read = database_pool::get_transactions_by_mint(pool, mint);
    auto trades = co_await std::move(trades_read);
    if (!trades) {
        co_return Rebuilt::failure(fmt::format("Failed to fetch transactions for mint {}: {}", mint, trades.error()));
    }
    if (trades->empty()) co_return create_default_live_token_data(mint, **metadata);

    RebuildContext context;
    auto price_read = sol_usd_price_or_fallback(inputs.sol_price);
    context.sol_usd_price = co_await std::move(price_read);
    auto timeframe_read = load_timeframe_config(inputs.pool);
    context.timeframe_seconds = co_await std::move(timeframe_read);
    // The periods only matter once there are enough trades for MACD.
    if (trades->size() >= kIndicatorMinimumTrades) {
        auto macd_read = load_macd_config(inputs.pool);
        context.macd = co_await std::move(macd_read);
    }
    context.now_ms = inputs.now_ms ? inputs.now_ms() : core::now_millis();

    co_return build_token_record(mint, **metadata, *trades, context);
}

core::Task<Rebuilt> recalculate_token_from_all_db_transactions(std::string mint, const runtime::Runtime& rt) {
    return recalculate_token_from_all_db_transactions(std::move(mint), production_rebuild_inputs(rt));
}

TokenRebuild production_token_rebuild(const runtime::Runtime& rt) {
    return [rt](std::string mint) { return recalculate_token_from_all_db_transactions(std::move(mint), rt); };
}

core::Task<Rebuilt> get_or_calculate_token_mem(std::string mint, RebuildInputs inputs) {
    auto rebuild = recalculate_token_from_all_db_transactions(mint, std::move(inputs));
    auto rebuilt = co_await std::move(rebuild);
    if (rebuilt) {
        put_cached_token_mem(mint, *rebuilt);
        co_return rebuilt;
    }
    if (auto cached = get_cached_token_mem(mint)) co_return std::move(*cached);
    co_return Rebuilt::failure("Token calculation failed: " + rebuilt.error());
}

core::Task<Rebuilt> get_or_calculate_token_mem(std::string mint, const runtime::Runtime& rt) {
    return get_or_calculate_token_mem(std::move(mint), production_rebuild_inputs(rt));
}

}  // namespace vexarin::cache
