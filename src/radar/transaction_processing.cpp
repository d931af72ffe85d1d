#include "radar/transaction_processing.hpp"

#include <utility>

#include "cache/mem_cache.hpp"
#include "cache/token_rebuild.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/pool_neighbours.hpp"
#include "database_pool/token_write_operations.hpp"
#include "events/token_update_event.hpp"
#include "runtime/radar_phase.hpp"

namespace vexarin::radar {
namespace {

const core::Logger LOG{"vexarin::radar"};

using PoolPtr = std::shared_ptr<database_pool::DatabasePool>;

// Mints and signatures are shown by their first 8 characters.
core::Task<core::Status> reprice_open_trades(PoolPtr pool, std::string mint, double price) {
    // The neighbours are read per call: they are registered at start-up, after
    // the radar may already be plugged in.
    auto task = database_pool::update_cache_price(*pool, database_pool::pool_neighbours(), std::move(mint), price);
    co_return co_await std::move(task);
}

core::Task<core::Status> write_transaction_score(PoolPtr pool, std::string signature, double score) {
    auto task = database_pool::update_single_transaction_score(*pool, std::move(signature), score);
    co_return co_await std::move(task);
}

}  // namespace

TransactionProcessingServices production_transaction_processing_services(const runtime::Runtime& rt) {
    TransactionProcessingServices s;
    s.rebuild = cache::production_token_rebuild(rt);
    s.pool = rt.pool;
    s.update_cache_price = reprice_open_trades;
    s.update_transaction_score = write_transaction_score;
    s.app = rt.app_handle;
    return s;
}

core::Task<core::Status> process_token_transaction(model::RawTransaction transaction, const runtime::Runtime& rt) {
    return process_token_transaction(std::move(transaction), production_transaction_processing_services(rt));
}

core::Task<core::Status> process_token_transaction(model::RawTransaction transaction,
                                                   TransactionProcessingServices services) {
    const std::string& mint = transaction.mint;

    auto rebuild = services.rebuild(mint);
    auto rebuilt = co_await std::move(rebuild);
    if (!rebuilt) {
        LOG.warn("❌ [TX-PROCESSING] Failed to recalculate token {}: {}", core::short_id(mint), rebuilt.error());
        co_return core::Status::failure(rebuilt.error());
    }
    const model::LiveTokenData& token = *rebuilt;

    cache::insert_cached_token_mem(mint, token);

    // Without a pool neither the open trades nor the stored trade can be
    // written; the front end still hears of the new state.
    PoolPtr pool = services.pool ? services.pool() : nullptr;
    if (pool && services.update_cache_price) {
        auto reprice = services.update_cache_price(pool, mint, token.current_price);
        auto repriced = co_await std::move(reprice);
        if (!repriced) {
            LOG.warn("❌ [TX-PROCESSING] Failed to update cache price for token {}: {}", core::short_id(mint),
                     repriced.error());
        }
    }
    if (pool && services.update_transaction_score) {
        auto score = services.update_transaction_score(pool, transaction.signature, token.comprehensive_score);
        auto scored = co_await std::move(score);
        if (!scored) {
            LOG.warn("⚠️ [TX-PROCESSING] Failed to update transaction score for signature {}: {}",
                     core::short_id(transaction.signature), scored.error());
        }
    }

    // While the radar initialises it announces the whole cache itself at the end.
    auto app = services.app ? services.app() : nullptr;
    if (app && !runtime::radar_initialization_in_progress().load()) {
        auto emit = events::emit_individual_token_update(std::move(app), token);
        auto emitted = co_await std::move(emit);
        if (!emitted) {
            LOG.warn("⚠️ [TX-PROCESSING] Failed to emit token update for {}: {}", core::short_id(mint), emitted.error());
        }
    }
    co_return core::Status::success();
}

}  // namespace vexarin::radar
