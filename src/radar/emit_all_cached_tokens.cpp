/*
 * Sends the cached tokens to the front end as one event, then follows with the database's counts.
 * The listing comes first and decides the outcome: a failed read, a missing handle or a failed
 * token event is returned as an error. Once the tokens are out, nothing that goes wrong with the
 * counts changes the success. The cache read, pool, clock and statistics are reached through a
 * services struct, which the runtime overload fills in.
 */
#include "radar/emit_all_cached_tokens.hpp"

#include <exception>
#include <string>
#include <utility>

#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/token_jobs.hpp"
#include "events/radar_events.hpp"
#include "events/token_update_event.hpp"
#include "radar/cached_tokens.hpp"
#include "radar/emit_all_cached_tokens_services.hpp"
#include "radar/live_updates_events.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::radar {
namespace {

const core::Logger LOG{"vexarin::radar"};

using PoolPtr = std::shared_ptr<database_pool::DatabasePool>;

// Taking the pool by value keeps it alive in the coroutine frame until the answer arrives.
core::Task<core::Result<model::TokenStats>> read_token_stats(PoolPtr pool) {
    auto task = pool->request(database_pool::GetTokenStats{});
    co_return co_await std::move(task);
}

}  // namespace

EmitAllServices production_emit_all_services(const runtime::Runtime& rt) {
    EmitAllServices s;
    // The lambda copies the runtime, so it can run after the caller's reference is gone.
    s.cached_tokens = [rt] { return get_cached_tokens(rt); };
    s.runtime = rt;
    s.token_stats = read_token_stats;
    return s;
}

core::Task<core::Status> emit_all_cached_tokens(std::shared_ptr<shell::AppHandle> app, const runtime::Runtime& rt) {
    return emit_all_cached_tokens(std::move(app), production_emit_all_services(rt));
}

core::Task<core::Status> emit_all_cached_tokens(std::shared_ptr<shell::AppHandle> app, EmitAllServices services) {
    auto listing = services.cached_tokens();
    auto listed = co_await std::move(listing);
    if (!listed) co_return core::Status::failure(listed.error());
    // Refers into listed, which stays in the coroutine frame, so the list is not copied.
    const std::vector<model::LiveTokenData>& tokens = *listed;

    // Checked before the handle, so an empty cache is a success even when app is null.
    if (tokens.empty()) {
        LOG.warn("⚠️ [EMIT-ALL] No tokens to emit");
        co_return core::Status::success();
    }
    if (!app) co_return core::Status::failure("Failed to emit cached tokens: no application handle");

    core::Json objects = core::Json::array();
    for (const auto& token : tokens) {
        // Not above zero also catches NaN.
        if (!(token.comprehensive_score > 0.0)) {
            LOG.warn("⚠️ [EMIT-ALL] Token {} has zero score, may need recalculation",
                     core::short_id(token.mint));
        }
        objects.push_back(events::radar_sync_token(token));
    }
    // Taken now because the array is moved into the event next, and the closing log line still
    // needs the number.
    const std::size_t count = objects.size();

    auto sent = emit_radar_event(app, events::cache_radar_sync(std::move(objects), services.runtime.now_millis()));
    if (!sent) {
        LOG.error("❌ [EMIT-ALL] Failed to emit tokens: {}", sent.error());
        co_return core::Status::failure("Failed to emit cached tokens: " + sent.error());
    }

    // With no pool registered there are no counts to read, and the token event alone is a complete
    // result.
    PoolPtr pool = services.runtime.current_pool();
    if (!pool) co_return core::Status::success();
    auto reading = services.token_stats(pool);
    auto stats = co_await std::move(reading);
    // The statistics are a courtesy to the front end; without them the
    // token list has still gone out.
    if (!stats) co_return core::Status::success();

    auto stats_sent = emit_radar_event(app, events::database_stats_after_radar_sync(*stats, services.runtime.now_millis()));
    // Unlike a failed token event, this is only logged.
    if (!stats_sent) {
        LOG.warn("❌ Failed to emit DB stats after token emit: {}", stats_sent.error());
    } else {
        LOG.info("✅ [DB-SYNC] DB stats synced after emitting {} tokens (DB: {} tokens, {} transactions)", count,
                 stats->total_tokens, stats->total_transactions);
    }
    co_return core::Status::success();
}

}  // namespace vexarin::radar
