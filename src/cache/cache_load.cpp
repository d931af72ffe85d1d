#include "cache/cache_load.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "cache/mem_cache.hpp"
#include "cache/score_order.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "model/token_records.hpp"
#include "database_pool/read_operations.hpp"
#include "events/cache_events.hpp"
#include "events/radar_events.hpp"
#include "feed/radar_seam.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::cache {
namespace {

const core::Logger LOG{"vexarin::cache::mem_cache"};

using namespace std::chrono_literals;

constexpr auto kListenerPause = 500ms;

// Kept byte for byte as the front end's log readers know them.
constexpr const char* kDuplicateRequest =
    "\xEF\xBF\xBD [MEM-RELOAD] Scan already in progress - ignoring duplicate request";
constexpr const char* kRadarSyncFailed = "\xEF\xBF\xBD \xEF\xB8\x8F [MEM-RELOAD] Failed to emit tokens to radar after init: {}";

// Clears the load flag however the load ends.
class ScanClaim {
public:
    ScanClaim() = default;
    ScanClaim(const ScanClaim&) = delete;
    ScanClaim& operator=(const ScanClaim&) = delete;
    ~ScanClaim() { mem_scan_in_progress().store(false); }
};

template <typename T>
std::shared_ptr<T> ask(const std::function<std::shared_ptr<T>()>& source) {
    return source ? source() : nullptr;
}

bool radar_initialising(const CacheLoadServices& services) {
    return services.radar_initialising != nullptr && services.radar_initialising->load();
}

// Detached: has the radar send every cached token; only its log says how it went.
core::Task<void> radar_sync_task(std::shared_ptr<feed::RadarOperations> radar, std::shared_ptr<shell::AppHandle> app) {
    core::Status sent = core::Status::failure("Radar not available");
    if (radar) {
        auto emit = radar->emit_all_cached_tokens(std::move(app));
        sent = co_await std::move(emit);
    }
    if (sent) {
        LOG.info("✅ [MEM-RELOAD] Successfully emitted all tokens to radar after initialization");
    } else {
        LOG.warn(kRadarSyncFailed, sent.error());
    }
}

core::Task<core::Status> load_empty(const CacheLoadServices& services) {
    LOG.info("📭 [MEM-RELOAD] No tokens found in database - completing initialization with empty cache");
    auto app = ask(services.app);
    if (!app) {
        LOG.error("❌ [MEM-RELOAD] app_handle not available - cannot emit events!");
    } else {
        // The completion carries the time of the decision, before the pause.
        const events::Event complete = events::cache_init_complete(0, 0, 0.0, core::now_millis());
        LOG.info("⏳ [MEM-RELOAD] Waiting 500ms for frontend listeners to be ready...");
        auto pause = services.clock->sleep_for(kListenerPause);
        co_await std::move(pause);

        LOG.info("📡 [MEM-RELOAD] NOW emitting cache-init-complete for empty DB");
        events::emit(*app, complete);
        LOG.info("✅ [MEM-RELOAD] cache-init-complete emitted successfully");

        const events::Event cleared = events::cache_cleared(core::now_millis());
        LOG.info("📡 [MEM-RELOAD] Emitting cache-cleared for empty DB");
        events::emit(*app, cleared);
        LOG.info("✅ [MEM-RELOAD] cache-cleared emitted successfully");
    }
    LOG.info("✅ [MEM-RELOAD] Empty cache initialization completed");
    co_return core::Status::success();
}

core::Task<core::Status> load_all(const CacheLoadServices& services, std::vector<model::TokenMetadata> tokens) {
    const std::uint64_t total = tokens.size();
    std::vector<model::LiveTokenData> records;
    records.reserve(tokens.size());
    if (services.preload_windows) {
        std::vector<std::string> mints;
        mints.reserve(tokens.size());
        for (const auto& token : tokens) mints.push_back(token.mint);
        auto preload = services.preload_windows(std::move(mints));
        core::Status preloaded = co_await std::move(preload);
        if (!preloaded) LOG.warn("⚠️ [MEM-RELOAD] Trade windows not read in bulk: {}", preloaded.error());
    }

    for (std::uint64_t i = 0; i < total; ++i) {
        const model::TokenMetadata& token = tokens[i];
        if (auto app = ask(services.app)) {
            events::emit(*app, events::cache_init_progress(i + 1, total, core::short_id(token.mint), token.symbol));
        }

        core::Result<model::LiveTokenData> rebuilt = core::Result<model::LiveTokenData>::failure(
            "Token rebuild not available");
        if (services.rebuild) {
            auto rebuild = services.rebuild(token.mint);
            rebuilt = co_await std::move(rebuild);
        }
        if (!rebuilt) {
            LOG.warn("❌ [MEM-RELOAD] Failed to recalculate token {}: {}", core::short_id(token.mint), rebuilt.error());
            continue;
        }
        records.push_back(std::move(*rebuilt));
    }

    sort_by_score(records);
    if (!records.empty()) {
        const auto& best = records.front();
        const auto& worst = records.back();
        LOG.info("🏆 [SCAN-DETAIL] Best token: {} (score: {})", core::short_id(best.mint),
                 core::format_float(best.comprehensive_score));
        LOG.info("🗑️ [SCAN-DETAIL] Worst token: {} (score: {})", core::short_id(worst.mint),
                 core::format_float(worst.comprehensive_score));
    }

    std::int64_t loaded = 0;
    for (const auto& record : records) {
        insert_cached_token_mem(record.mint, record);
        if (services.follow_token) {
            auto follow = services.follow_token(record.mint);
            co_await std::move(follow);
        }
        ++loaded;
    }

    if (auto app = ask(services.app)) {
        LOG.info("⏳ [MEM-RELOAD] Waiting 500ms for frontend listeners to be ready...");
        auto pause = services.clock->sleep_for(kListenerPause);
        co_await std::move(pause);
        const double top_score = records.empty() ? 0.0 : records.front().comprehensive_score;
        LOG.info("📡 [MEM-RELOAD] NOW emitting cache-init-complete with {} tokens loaded", loaded);
        events::emit(*app, events::cache_init_complete(total, loaded, top_score, core::now_millis()));
        if (!radar_initialising(services)) {
            auto executor = co_await asio::this_coro::executor;
            asio::co_spawn(executor, radar_sync_task(ask(services.radar), app), [](std::exception_ptr e) {
                if (e) LOG.error("❌ [MEM-RELOAD] Radar sync task ended abnormally");
            });
        }
    }

    auto app = ask(services.app);
    if (app && !radar_initialising(services)) {
        if (auto pool = ask(services.pool)) {
            auto read = database_pool::get_token_stats(*pool);
            auto stats = co_await std::move(read);
            if (stats) events::emit(*app, events::database_stats_after_cache_load(*stats, loaded, core::now_millis()));
        }
    }
    co_return core::Status::success();
}

core::Task<core::Status> load(const CacheLoadServices& services) {
    auto pool = ask(services.pool);
    if (!pool) co_return core::Status::failure("Database pool not available");
    auto read = database_pool::get_all_token_metadata(*pool);
    auto tokens = co_await std::move(read);
    if (!tokens) co_return core::Status::failure("Failed to fetch all token metadata: " + tokens.error());
    if (tokens->empty()) {
        auto empty = load_empty(services);
        co_return co_await std::move(empty);
    }
    auto full = load_all(services, std::move(*tokens));
    co_return co_await std::move(full);
}

}  // namespace

core::Task<core::Status> initialize_mem_cache_from_db(CacheLoadServices services) {
    bool idle = false;
    if (!mem_scan_in_progress().compare_exchange_strong(idle, true)) {
        LOG.warn(kDuplicateRequest);
        co_return core::Status::success();
    }
    ScanClaim claim;
    auto run = load(services);
    co_return co_await std::move(run);
}

}  // namespace vexarin::cache
