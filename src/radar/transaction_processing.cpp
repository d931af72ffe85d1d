#include "radar/transaction_processing.hpp"

#include <utility>

#include "app/state.hpp"
#include "cache/mem_cache.hpp"
#include "cache/token_rebuild.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/pool_neighbours.hpp"
#include "database_pool/token_write_operations.hpp"
#include "events/token_update_event.hpp"
#include "radar/initialization_flag.hpp"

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

TransactionProcessingServices default_transaction_processing_services() {
    TransactionProcessingServices s;
    s.rebuild = [](std::string mint) { return cache::recalculate_token_from_all_db_transactions(std::move(mint)); };
    s.pool = [] { return app::state::get_db_pool_clone(); };
    s.update_cache_price = reprice_open_trades;
    s.update_transaction_score = write_transaction_score;
    s.app = [] { return app::state::get_app_handle_clone(); };
    return s;
}

core::Task<core::Status> process_token_transaction(model::RawTransaction transaction) {
    auto task = process_token_transaction(std::move(transaction), default_transaction_processing_services());
    co_return co_await std::move(task);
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
    if (app && !INITIALIZATION_IN_PROGRESS.load()) {
        auto emit = events::emit_individual_token_update(std::move(app), token);
        auto emitted = co_await std::move(emit);
        if (!emitted) {
            LOG.warn("⚠️ [TX-PROCESSING] Failed to emit token update for {}: {}", core::short_id(mint), emitted.error());
        }
    }
    co_return core::Status::success();
}

}  // namespace vexarin::radar
