#include "radar/radar_query_commands.hpp"

#include <string>
#include <utility>

#include "core/wall_clock.hpp"
#include "cache/mem_cache.hpp"
#include "cache/token_rebuild.hpp"
#include "model/token_json.hpp"
#include "model/trade_record.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "radar/cached_tokens.hpp"
#include "shell/router.hpp"

namespace vexarin::radar {
namespace {

using model::LiveTokenData;
using TokenList = std::vector<LiveTokenData>;

// The statistics with the pool's error kept: the typed read of the pool turns
// a failure into zeros, while this status must say the database is not there.
core::Task<core::Result<model::TradeStats>> trade_stats(database_pool::DatabasePool& pool) {
    auto task = pool.request(database_pool::GetTradeStats{});
    co_return co_await std::move(task);
}

core::Json database_status(std::string error) {
    core::Json status = core::Json::object();
    status["connected"] = false;
    status["error"] = std::move(error);
    return status;
}

core::Task<core::Json> null_answer() { co_return core::Json(nullptr); }

}  // namespace

QueryServices production_query_services(const runtime::Runtime& rt) {
    QueryServices services;
    services.cached_tokens = [rt] { return get_cached_tokens(rt); };
    services.rebuild = cache::production_token_rebuild(rt);
    services.pool = rt.pool;
    return services;
}

core::Task<core::Result<TokenList>> get_radar_tokens_v2(QueryServices services) {
    auto listing = services.cached_tokens();
    auto tokens = co_await std::move(listing);
    if (!tokens) co_return core::Result<TokenList>::failure("Failed to get radar tokens V2: " + tokens.error());
    co_return std::move(tokens).value();
}

core::Task<core::Result<std::optional<LiveTokenData>>> get_token_data_by_mint(std::string mint,
                                                                               QueryServices services) {
    using Answer = core::Result<std::optional<LiveTokenData>>;
    auto listing = services.cached_tokens();
    auto tokens = co_await std::move(listing);
    if (tokens) {
        // A mint the cache does not hold is simply not there: no rebuild.
        for (auto& token : *tokens) {
            if (token.mint == mint) co_return std::optional<LiveTokenData>(std::move(token));
        }
        co_return std::optional<LiveTokenData>();
    }
    // Without a cache listing the database is the only source left; the
    // listing's own error says nothing the rebuild's does not.
    auto rebuild = services.rebuild(std::move(mint));
    auto fresh = co_await std::move(rebuild);
    if (!fresh) co_return Answer::failure("Failed to get token data: " + fresh.error());
    co_return std::optional<LiveTokenData>(std::move(fresh).value());
}

core::Task<core::Json> get_radar_system_status(QueryServices services) {
    core::Json status = core::Json::object();
    status["cache"] = cache::get_cache_stats_mem();

    if (auto pool = services.pool()) {
        auto read = trade_stats(*pool);
        auto stats = co_await std::move(read);
        if (stats) {
            core::Json database = core::Json::object();
            database["connected"] = true;
            database["stats"] = *stats;
            status["database"] = std::move(database);
        } else {
            status["database"] = database_status(stats.error());
        }
    } else {
        status["database"] = database_status("Database pool not available");
    }

    core::Json system = core::Json::object();
    system["cache_type"] = "mem";
    system["lock_free"] = true;
    system["memory_optimized"] = true;
    system["version"] = "mem";
    status["system"] = std::move(system);
    status["timestamp"] = core::now_millis();
    co_return status;
}

void register_radar_query_commands(shell::CommandRouter& router, QueryServices services) {
    router.add_async("get_radar_tokens_v2", [services] { return get_radar_tokens_v2(services); });
    router.add_async("get_token_data_by_mint", {"mint"},
                     [services](std::string mint) { return get_token_data_by_mint(std::move(mint), services); });
    router.add_async("get_radar_system_status", [services] { return get_radar_system_status(services); });
    // Kept for front ends that still call them: the radar pushes its data by
    // itself and starts with start_radar_live_updates.
    for (const char* name : {"emit_radar_data", "request_radar_snapshot", "initialize_radar"}) {
        router.add_async(name, [] { return null_answer(); });
    }
}

}  // namespace vexarin::radar
