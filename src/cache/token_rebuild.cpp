// The rebuild's reads: one metadata row, the token's trade window (read from
// the store only when the token has none), the settings. Everything computed
// from them is in rebuild_stages.
#include "cache/token_rebuild.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/wall_clock.hpp"
#include "cache/mem_cache.hpp"
#include "cache/rebuild_indicators.hpp"
#include "cache/rebuild_settings.hpp"
#include "cache/rebuild_stages.hpp"
#include "cache/rebuild_start_record.hpp"
#include "cache/token_rebuild_inputs.hpp"
#include "cache/trade_window_registry.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"

namespace vexarin::cache {

using Rebuilt = core::Result<model::LiveTokenData>;

namespace {

using TradeList = std::vector<model::RawTransaction>;

// Lists the windows are copied into, kept with their buffers between
// rebuilds: a copy then allocates nothing.
class ScratchLists {
public:
    std::unique_ptr<TradeList> take() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) return std::make_unique<TradeList>();
        auto list = std::move(free_.back());
        free_.pop_back();
        return list;
    }
    void give_back(std::unique_ptr<TradeList> list) {
        std::lock_guard lock(mutex_);
        if (free_.size() < kKept) free_.push_back(std::move(list));
    }

private:
    static constexpr std::size_t kKept = 8;
    std::mutex mutex_;
    std::vector<std::unique_ptr<TradeList>> free_;
};

ScratchLists& scratch_lists() {
    static ScratchLists lists;
    return lists;
}

class ScratchLease {
public:
    ScratchLease() : list_(scratch_lists().take()) {}
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    ~ScratchLease() { scratch_lists().give_back(std::move(list_)); }
    TradeList& list() { return *list_; }

private:
    std::unique_ptr<TradeList> list_;
};

}  // namespace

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

    // The token's window; the store itself while another read of the same
    // window is under way or when the window could not be read (the store's
    // reader then says why). Every stage works from this one list.
    ScratchLease scratch;
    TradeList read_list;
    const TradeList* trades = &read_list;
    auto window_read = load_trade_window(mint, inputs.pool);
    auto loaded = co_await std::move(window_read);
    std::shared_ptr<TradeWindow> window = loaded ? std::move(*loaded) : nullptr;
    if (window) {
        window->copy_newest_first(scratch.list());
        trades = &scratch.list();
    } else {
        auto trades_read = database_pool::get_transactions_by_mint(pool, mint);
        auto read = co_await std::move(trades_read);
        if (!read) {
            co_return Rebuilt::failure(fmt::format("Failed to fetch transactions for mint {}: {}", mint, read.error()));
        }
        read_list = std::move(*read);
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
