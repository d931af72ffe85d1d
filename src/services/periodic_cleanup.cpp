/*
 * Decides from stored trades and prices which tokens to delete, deletes them in one batch, then
 * brings the cache and the front end into line. A loop, started once per PeriodicCleanup object,
 * awaits run_simple_cleanup, which must pass its start-up, pool and empty-cache gates before it
 * judges a row. The verdicts gather in two vectors that share an index, the mints and their
 * cut-off times, and go together into the deletion job. The front end is told only after the store
 * has answered, and the resync comes last because selection has already invalidated cache entries
 * of tokens that the deletion may keep.
 */
#include "services/periodic_cleanup.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "cache/mem_cache.hpp"
#include "core/interval.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/process_state.hpp"
#include "core/percent_change.hpp"
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/token_write_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "events/radar_events.hpp"
#include "events/token_update_event.hpp"
#include "radar/token_jobs.hpp"
#include "services/cleanup_jobs.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::services {
namespace {

const core::Logger LOG{"vexarin::services::periodic_cleanup"};

// Ages and quiet spells are divided by this as integers, so part minutes are dropped: 179,999 ms
// counts as 2 minutes and 180,000 ms as 3.
constexpr std::int64_t kMinuteMs = 60'000;
// Without a recorded application start the start-up rule counts as passed.
constexpr std::int64_t kUnknownStartAgoMs = 180'000;

using PoolPtr = runtime::PoolPtr;

// Emits and swallows a failed delivery: a page that went away must not end
// the run.
void emit_quietly(const shell::AppHandle& app, const events::Event& event) {
    try {
        events::emit(app, event);
    } catch (const std::exception& e) {
        LOG.debug("Failed to emit {}: {}", event.name, e.what());
    }
}

// The verdict on one token. A default-constructed value means keep, which is why each early exit
// of judge_token returns Selection{}; quiet_since matters only when remove is true, as the caller
// then hands it to the deletion.
struct Selection {
    bool remove = false;
    std::string reason;
    // A stored feed trade stamped at or after this (Unix ms) is newer than
    // every trade the judgement saw: the token traded again since.
    std::int64_t quiet_since = std::numeric_limits<std::int64_t>::min();
};

// The checks of one token, in order; see periodic_cleanup.hpp.
core::Task<Selection> judge_token(database_pool::DatabasePool& pool, const model::TokenMetadata& row,
                                  std::int64_t now) {
    const std::string_view mint8 = core::short_id(row.mint);
    auto reading = pool.request(jobs::GetTokenTransactionTimestamps{row.mint});
    auto span = co_await std::move(reading);
    // An unreadable trade history keeps the token: without the first and last trade neither its
    // age nor its silence can be measured.
    if (!span) {
        LOG.warn("❌ [CLEANUP] Failed to get timestamps for {}: {} - SKIPPING for safety", mint8, span.error());
        co_return Selection{};
    }
    std::int64_t first = row.fetched_at;
    std::int64_t last = row.fetched_at;
    // Without a stored trade, any trade stored later is a fresh one.
    std::int64_t quiet_since = std::numeric_limits<std::int64_t>::min();
    if (*span) {
        first = (*span)->first;
        last = (*span)->second;
        // The cut-off is inclusive, so it lies one millisecond past the last trade seen: a last
        // trade at 5,000 gives 5,001, and that same trade cannot count as a new one. If the
        // addition overflows, the last trade's own time is used.
        quiet_since = core::checked_add(last, std::int64_t{1}).value_or(last);
    } else {
        LOG.warn("⚠️ [CLEANUP] No transactions found for token {} - using metadata timestamp", mint8);
    }

    std::int64_t age_ms = 0;
    // On overflow the result is pinned to the end of the range that matches the sign of the true
    // difference. A first trade stamped in the future gives a negative age, which falls under the
    // minimum below and protects the token.
    if (__builtin_sub_overflow(now, first, &age_ms)) age_ms = first < now ? INT64_MAX : INT64_MIN;
    const std::int64_t age_min = age_ms / kMinuteMs;
    // The age check comes before the open-trade and price requests, so a young token costs one
    // store request instead of three. At 119,999 ms the token is protected; at exactly 120,000 ms
    // it is judged further.
    if (age_ms < kPeriodicCleanupMinTokenAgeMs) {
        LOG.info("🛡️ [PROTECTED] {} is too new ({}min old) - protecting from cleanup", mint8, age_min);
        co_return Selection{};
    }

    auto checking = pool.request(database_pool::GetOpenTradesForToken{row.mint});
    auto open = co_await std::move(checking);
    if (!open) {
        LOG.warn("⚠️ [CLEANUP] Failed to check open trades for token {} - SKIPPING for safety: {}", mint8,
                 open.error());
    }
    // A failed lookup is handled like an open trade. This test must stay ahead of both removal
    // rules, since neither of them looks at trades the user holds open.
    if (!open || !open->empty()) {
        LOG.info("🔒 [PROTECTED] {} has open trades - NEVER REMOVE regardless of rules", mint8);
        co_return Selection{};
    }

    // Zero is the neutral value: it can never be below the -50 threshold, so a failed request or a
    // missing price row switches off the price rule and leaves the token to the inactivity rule
    // alone.
    double change = 0.0;
    auto pricing = pool.request(database_pool::GetTokenPriceStats{row.mint});
    auto prices = co_await std::move(pricing);
    if (!prices) {
        LOG.warn("⚠️ [CLEANUP] Failed to get price change for {}: {} - using 0.0", mint8, prices.error());
    } else if (*prices) {
        change = price_change_from_high((*prices)->current, (*prices)->highest);
    }

    std::int64_t quiet_ms = 0;
    // Pinned on overflow like the age above. A trade stamped after this run's fixed now gives a
    // negative spell, which counts as recent activity.
    if (__builtin_sub_overflow(now, last, &quiet_ms)) quiet_ms = last < now ? INT64_MAX : INT64_MIN;
    const std::int64_t inactivity = quiet_ms / kMinuteMs;

    Selection s;
    s.quiet_since = quiet_since;
    // Inactivity is tested first, so it supplies the reason when both rules hold. The comparison
    // is strict on whole minutes: a token silent for 2 min 59 s stays, one silent for 3 min goes.
    if (inactivity > kPeriodicCleanupMaxInactiveMinutes) {
        s.remove = true;
        s.reason = fmt::format("No tx for {}min (DB check)", inactivity);
    } else if (change < kPeriodicCleanupPriceDropPercent) {
        s.remove = true;
        s.reason = fmt::format("Price drop {}% (DB check)", core::format_fixed(change, 1));
    } else {
        s.reason = "meets criteria";
    }
    LOG.info("{} {} | {}% (DB) | Age:{}min (DB) | LastTX:{}min (DB) | Reason: {}", s.remove ? "🗑️ REMOVE" : "✅ KEEP",
             mint8, core::format_fixed(change, 1), age_min, inactivity, s.reason);
    co_return s;
}

// Deletes the selected tokens and, when that worked, tells the front end,
// drops orphaned candle trackers and re-synchronises the cache. The deletion
// runs later than the judgement: it keeps, by itself, a token that opened a
// trade or stored a feed trade newer than its cut-off meanwhile.
core::Task<void> remove_selected(const CleanupServices& services, PeriodicRunReport& report,
                                 std::vector<std::int64_t> quiet_since) {
    LOG.info(" [DB-CLEANUP] Removing {} tokens from database...", report.selected.size());
    // The pool is fetched again rather than taken from the run, because the judgements were
    // awaited in between. Without one nothing is deleted, and report.removed stays empty.
    PoolPtr pool = services.rt.current_pool();
    if (!pool) {
        LOG.warn(" [DB-ERROR] No database pool available for cleanup");
        co_return;
    }
    // The mint list is copied because the loop below still walks report.selected, while the
    // cut-offs are no longer needed here and are moved. Entry i of one list belongs to entry i of
    // the other.
    auto deleting = pool->request(jobs::CleanupTokensByMintList{report.selected, std::move(quiet_since)});
    auto counts = co_await std::move(deleting);
    if (!counts) {
        LOG.warn(" [DB-ERROR] Failed to remove tokens from DB: {}", counts.error());
        co_return;
    }
    LOG.info("✅ [DB-CLEANUP] Deleted {} tokens from database ({} tokens left)", counts->deleted, counts->remaining);
    const std::unordered_set<std::string> kept(counts->kept_open.begin(), counts->kept_open.end());
    const std::unordered_set<std::string> revived(counts->kept_active.begin(), counts->kept_active.end());
    for (const auto& mint : report.selected) {
        // Each selected mint lands in exactly one of the three lists. A mint reported both as open
        // and as active counts as open, so kept grows by one for it and not by two.
        if (kept.contains(mint)) {
            // A trade opened between the selection and the deletion: the
            // token stays, and the resync below brings it back to the cache.
            LOG.warn("🔒 [CLEANUP] {} opened a trade before its deletion - KEPT", core::short_id(mint));
            report.kept_open.push_back(mint);
            ++report.kept;
        } else if (revived.contains(mint)) {
            // It traded again between the selection and the deletion: it is
            // alive, and the resync below brings it back to the cache.
            LOG.warn("🔄 [CLEANUP] {} traded again before its deletion - KEPT", core::short_id(mint));
            report.kept_active.push_back(mint);
            ++report.kept;
        } else {
            // A mint the job did not report as kept is taken as deleted; the split rests on the
            // two kept lists and not on counts->deleted.
            report.removed.push_back(mint);
        }
    }

    // When the deletion kept every selected token there is nothing to announce, but the sweep and
    // the resync below still run.
    if (!report.removed.empty()) sync_cache_and_frontend_after_cleanup(services, report.removed);

    if (services.cleanup_orphaned_candles) {
        auto sweeping = services.cleanup_orphaned_candles();
        const std::optional<std::size_t> dropped = co_await std::move(sweeping);
        if (dropped && *dropped > 0) LOG.info("🧹 [CLEANUP-SYNC] Cleaned up {} orphaned candle trackers", *dropped);
    }

    LOG.info("🔄 [CLEANUP-RESYNC] Forcing cache-DB resync after periodic cleanup...");
    // Needed even when nothing was deleted, since the selected tokens had their cache entries
    // invalidated before the store was asked. A failure is only logged: the deletion has already
    // taken place and the report stays as it is.
    auto resyncing = force_cache_db_resync_after_cleanup(services);
    auto resynced = co_await std::move(resyncing);
    if (resynced) {
        LOG.info("✅ [CLEANUP-RESYNC] Cache successfully resynced with DB");
    } else {
        LOG.warn("⚠️ [CLEANUP-RESYNC] Failed to resync cache after cleanup: {}", resynced.error());
    }
}

}  // namespace

double price_change_from_high(double last_price, double highest_price) {
    // Written as a negated comparison so that NaN is caught along with zero and negative prices; a
    // plain last_price <= 0.0 would let NaN through.
    if (!(last_price > 0.0)) return 0.0;
    const double change = core::percent_change_from_positive(highest_price, last_price);
    // An infinite or NaN result becomes 0, which the price rule reads as no fall. For a high of
    // 4.0 and a last price of 1.0 the function returns -75.
    return std::isfinite(change) ? change : 0.0;
}

// Takes one snapshot of the time and the metadata rows, passes the gates in order, judges the rows
// one after another and sends the selected ones to remove_selected. An early co_return hands back
// a report with examined still false and empty lists.
core::Task<PeriodicRunReport> run_simple_cleanup(CleanupServices services) {
    PeriodicRunReport report;
    const core::Clock& clock = *services.rt.clock;
    const auto started = clock.now();
    // Read once, so each token of the run is measured against the same moment however long the
    // walk takes. The separate clock reading above serves only to time the run.
    const std::int64_t now = services.now_ms();

    const std::optional<std::int64_t> recorded = services.app_start ? services.app_start() : std::nullopt;
    const std::int64_t app_start = recorded.value_or(now - kUnknownStartAgoMs);
    // With a recorded start 90,000 ms ago the run stops here and logs 1 min. With no recorded
    // start the difference is 180,000 ms, which passes.
    if (now - app_start < kPeriodicCleanupMinAppRunningMs) {
        LOG.info(" [CLEANUP] App only running for {}min, need 2min minimum - skipping", (now - app_start) / kMinuteMs);
        co_return report;
    }

    const std::size_t cached = cache::get_cache_stats_mem()["entry_count"].get<std::size_t>();
    LOG.info(" [CLEANUP] Starting SIMPLE cleanup with {} tokens in cache", cached);
    LOG.info(" [CLEANUP] SIMPLE RULES ONLY:");
    LOG.info("   1. No tx for > 2 minutes");
    LOG.info("   2. Price < -50%");
    LOG.info("   3. NEVER remove if trade is open");

    PoolPtr pool = services.rt.current_pool();
    if (!pool) {
        LOG.warn("❌ [CLEANUP] No database pool available - ABORTING cleanup to protect open trades");
        co_return report;
    }

    // Requested before the empty-cache test because both paths need the answer: one to tell a
    // cleared cache from an empty store, the other as the list to judge.
    auto listing = pool->request(database_pool::GetAllTokenMetadata{});
    auto rows = co_await std::move(listing);
    if (cached == 0) {
        // An empty cache more likely means it was cleared than that every
        // token died: refill it instead of judging the store against it.
        if (!rows) {
            LOG.warn("❌ [CLEANUP] Failed to check DB for safety: {} - ABORTING cleanup", rows.error());
            co_return report;
        }
        if (!rows->empty()) {
            LOG.warn("🚨 [CLEANUP] SAFETY ABORT: Cache is empty but DB has {} tokens - cache may have been cleared "
                     "accidentally. Reinitializing cache instead of cleanup.",
                     rows->size());
            // The reload hook is optional. With or without it the run ends here, so no token is
            // judged while the cache is empty.
            if (services.reload_cache) {
                auto reloading = services.reload_cache();
                auto reloaded = co_await std::move(reloading);
                if (!reloaded) LOG.warn("❌ [CLEANUP] Failed to reinitialize cache: {}", reloaded.error());
            }
        } else {
            LOG.info(" [CLEANUP] Cache and DB both empty - nothing to clean");
        }
        co_return report;
    }
    if (!rows) {
        LOG.warn("❌ [CLEANUP] Failed to fetch tokens from database: {} - ABORTING", rows.error());
        co_return report;
    }
    LOG.info(" [CLEANUP] Analyzing {} tokens from DATABASE (not cache)", rows->size());
    report.examined = true;

    std::vector<std::int64_t> quiet_since;
    for (const auto& row : *rows) {
        // The judgement holds references to the pool and the row. Both belong to this frame and
        // outlive it, because it is awaited before the loop moves on.
        auto judging = judge_token(*pool, row, now);
        Selection s = co_await std::move(judging);
        if (!s.remove) {
            ++report.kept;
            continue;
        }
        (void)cache::invalidate_token_cache(row.mint);
        // These two pushes must stay paired: a skipped or reordered one would give a token another
        // token's cut-off in the deletion job.
        report.selected.push_back(row.mint);
        quiet_since.push_back(s.quiet_since);
        LOG.info("🗑️ [REMOVED-DB] {} - {}", core::short_id(row.mint), s.reason);
    }

    if (!report.selected.empty()) {
        // Lends services and report by reference to the coroutine, which is sound because it is
        // awaited at once while both live in this frame. The removed list read below is filled in
        // there.
        auto removing = remove_selected(services, report, std::move(quiet_since));
        co_await std::move(removing);
    }

    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
    const std::size_t removed = report.removed.size();
    if (removed == 0) {
        LOG.info(" [SIMPLE-CLEANUP] No tokens removed - all meet criteria ({} kept, {}ms)", report.kept, ms);
    } else {
        LOG.info(" [SIMPLE-CLEANUP] Removed {} tokens, kept {} tokens ({}ms)", removed, report.kept, ms);
    }
    co_return report;
}

void sync_cache_and_frontend_after_cleanup(const CleanupServices& services, const std::vector<std::string>& mints) {
    LOG.info("🗑️ [CLEANUP-SYNC] Notifying frontend about {} removed tokens (NO RELOAD)", mints.size());
    // Without a handle only the message is lost; by this point the tokens are already gone from
    // the store.
    auto app = services.rt.current_app_handle();
    if (!app) {
        LOG.warn("⚠️ [CLEANUP-SYNC] No app handle available for frontend sync");
        return;
    }
    emit_quietly(*app, events::periodic_cleanup_tokens_removed(mints, services.now_ms()));
    LOG.info("✅ [CLEANUP-SYNC] Removal notification sent ({} tokens)", mints.size());
}

// Compares the mints of the store with those of the cache in both directions. With A and B in the
// store and B and C in the cache, C is dropped as orphaned, A is rebuilt as missing and B is left
// untouched.
core::Task<core::Status> force_cache_db_resync_after_cleanup(CleanupServices services) {
    LOG.info("🔍 [RESYNC] Starting cache-DB resync verification...");
    PoolPtr pool = services.rt.current_pool();
    if (!pool) co_return core::Status::failure("No database pool available");

    auto reading = pool->request(radar::jobs::GetLiveTokensData{std::nullopt});
    auto stored = co_await std::move(reading);
    // Returning here matters: an empty set built from a failed read would make each cached token
    // look orphaned and clear the cache.
    if (!stored) co_return core::Status::failure("Failed to get DB tokens: " + stored.error());
    std::unordered_set<std::string> db_set;
    for (const auto& t : *stored) db_set.insert(t.mint);

    auto listing = cache::get_all_cached_tokens_mem(pool);
    const auto cached = co_await std::move(listing);
    std::unordered_set<std::string> cache_set;
    for (const auto& t : cached) cache_set.insert(t.mint);

    std::vector<std::string> orphaned;
    for (const auto& mint : cache_set) {
        if (!db_set.contains(mint)) orphaned.push_back(mint);
    }
    std::vector<std::string> missing;
    for (const auto& mint : db_set) {
        if (!cache_set.contains(mint)) missing.push_back(mint);
    }
    if (orphaned.empty() && missing.empty()) {
        LOG.info("✅ [RESYNC] Cache and DB are perfectly synchronized (no orphans, no missing)");
        co_return core::Status::success();
    }
    LOG.info("🔧 [RESYNC] Found {} orphaned and {} missing entries - fixing...", orphaned.size(), missing.size());

    if (!orphaned.empty()) {
        LOG.info("🗑️ [RESYNC] Removing {} orphaned cache entries...", orphaned.size());
        for (const auto& mint : orphaned) {
            // Every orphan leaves the cache before the first event goes out, so a listener that
            // reads the cache in response no longer finds it.
            cache::remove_from_mem_cache(mint);
            LOG.info("   🗑️ Removed orphaned: {}", mint);
        }
        if (auto app = services.rt.current_app_handle()) {
            for (const auto& mint : orphaned) {
                emit_quietly(*app, events::cache_token_removed(mint, "resync_orphaned", services.now_ms()));
            }
        }
    }

    if (!missing.empty()) {
        LOG.info("➕ [RESYNC] Adding {} missing cache entries from DB...", missing.size());
        for (const auto& mint : missing) {
            // Without a rebuild hook the missing tokens cannot be recreated, so the loop ends at
            // its first pass and the function still reports success.
            if (!services.rebuild) break;
            auto rebuilding = services.rebuild(mint);
            auto record = co_await std::move(rebuilding);
            // One token that cannot be rebuilt does not stop the others. It stays out of the cache
            // and is found missing again by a later resync if the store still lists it.
            if (!record) {
                LOG.warn("   ⚠️ Failed to recalculate token {}: {}", mint, record.error());
                continue;
            }
            cache::insert_cached_token_mem(mint, *record);
            LOG.info("   ➕ Added missing: {}", mint);
            // The handle is looked up for each token because a rebuild was awaited since the last
            // one, and the application may have changed state meanwhile.
            if (auto app = services.rt.current_app_handle()) {
                // The record as cached, like the pool's own sync of a token.
                emit_quietly(*app, events::individual_token_record_update(*record));
            }
        }
    }
    LOG.info("✅ [RESYNC] Cache-DB resync completed: {} orphaned removed, {} missing added", orphaned.size(),
             missing.size());
    co_return core::Status::success();
}

core::Task<void> periodic_cleanup_loop(CleanupServices services) {
    // The reference stays valid for the loop's whole life because services was taken by value and
    // lives in this coroutine's frame.
    core::Clock& clock = *services.rt.clock;
    LOG.info("🕐 [PERIODIC-CLEANUP] Waiting 1 minute before starting cleanup (APP STARTUP RULE)...");
    co_await clock.sleep_for(kPeriodicCleanupStartDelay);
    LOG.info("✅ [PERIODIC-CLEANUP] 1 minute elapsed - starting simple periodic cleanup");
    {
        auto first = run_simple_cleanup(services);
        (void)co_await std::move(first);
    }
    // Created after the first run has finished, so the time that run took does not count against
    // the schedule.
    core::Interval every(clock, kPeriodicCleanupInterval);
    LOG.info("🔄 [PERIODIC-CLEANUP] Simple cleanup loop started - every 60 seconds");
    for (;;) {
        co_await every.tick();
        LOG.info(" [PERIODIC-CLEANUP]  Tick - running simple cleanup");
        auto run = run_simple_cleanup(services);
        (void)co_await std::move(run);
    }
}

bool PeriodicCleanup::start(CleanupServices services) {
    bool expected = false;
    // The atomic exchange lets exactly one of several concurrent callers change false to true; a
    // separate load and store could let two of them start a loop each. The flag is not reset, so a
    // second start on the same object returns false.
    if (!started_.compare_exchange_strong(expected, true)) {
        LOG.info(" [PERIODIC-CLEANUP]  Already started - ignoring duplicate call");
        return false;
    }
    LOG.info("🕐 [PERIODIC-CLEANUP] 🚀 Starting SIMPLE cleanup system with new rules");
    // Copied out first because the next call moves services away, and the order in which a call's
    // arguments are evaluated is not fixed: the executor could otherwise be read from a moved-from
    // object.
    const core::Executor executor = services.rt.executor;
    asio::co_spawn(executor, periodic_cleanup_loop(std::move(services)), asio::detached);
    return true;
}

// start and the status report must reach the same object, since the started flag lives in it.
PeriodicCleanup& periodic_cleanup() { return core::state<PeriodicCleanup>(); }

void start_periodic_unified_cleanup(CleanupServices services) { periodic_cleanup().start(std::move(services)); }

core::Json get_periodic_cleanup_status() {
    core::Json rules = core::Json::object();
    rules["simple_rule_1"] = "price_change < -50% AND token_age > 2min";
    rules["simple_rule_2"] = "no_tx > 2min (3 or more whole minutes without a transaction) AND token_age >= 2min";
    rules["global_rule"] = "app_running > 2min (mandatory)";
    core::Json status = core::Json::object();
    status["periodic_cleanup_started"] = periodic_cleanup().started();
    // The schedule and the rule texts are literals, not derived from the constants in the header,
    // so a change to those constants has to be repeated here.
    status["interval_seconds"] = 60;
    status["startup_delay_seconds"] = 60;
    status["rules"] = std::move(rules);
    status["description"] =
        "Removes every token without an open trade that has had no transaction for more than 2 minutes or whose "
        "price fell more than 50% below its high; runs every 60 seconds after a 60-second start-up delay";
    return status;
}

}  // namespace vexarin::services
