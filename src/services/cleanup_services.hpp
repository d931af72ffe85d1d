// What the token cleanups reach besides the token cache itself: the runtime
// (pool, application handle, clocks, executor) and a few neighbours that
// app/ binds. Tests build one around their own pool, handle and clocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "cache/token_rebuild.hpp"
#include "core/asio.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::services {

struct CleanupServices {
    // pool: the registered pool (never waits); owned_pool: the commands' way
    // to the application object's pool; app_handle; executor; clock;
    // now_millis.
    runtime::Runtime rt;
    // Unix ms of the application object's first registration; nothing before.
    std::function<std::optional<std::int64_t>()> app_start;
    // The configuration directory (where last_activity.txt lives).
    std::function<core::Result<std::filesystem::path>()> config_dir;
    // Refills the token cache from the store.
    std::function<core::Task<core::Status>()> reload_cache;
    // A token's fresh record from its stored trades.
    cache::TokenRebuild rebuild;
    // Drops the candle trackers of tokens gone from the store; the number
    // dropped, or nothing without a candle manager.
    std::function<core::Task<std::optional<std::size_t>>()> cleanup_orphaned_candles;

    std::int64_t now_ms() const { return rt.now_millis(); }
};

// The runtime's pool, handle and clocks, the configuration directory, the
// cache load, the token rebuild and the process's candle manager; `app_start`
// comes from the registry, which only app/ reads.
CleanupServices production_cleanup_services(const runtime::Runtime& rt,
                                            std::function<std::optional<std::int64_t>()> app_start);

}  // namespace vexarin::services
