// The settings jobs (job.hpp): the global trading settings, strategies,
// custom configurations, the key-value rows and balances. The reads of the
// global settings and of a custom configuration keep their answer among the
// pool's read caches; the writes name what they change there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"
#include "database/custom_configs.hpp"
#include "database/database.hpp"
#include "database/fee_settings_save.hpp"
#include "database_pool/job.hpp"
#include "model/trading_config.hpp"

namespace vexarin::database_pool {

using StrategyConfigList = std::vector<std::pair<std::string, model::StrategyParameters>>;

// ---------------------------------------------------------------- reads

struct GetGlobalTradingConfig {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetGlobalTradingConfig";
    using Answer = std::optional<model::GlobalTradingConfig>;
    core::Result<Answer> run(JobContext& c) {
        // Taken before the store is read: a number taken afterwards could already count a write
        // made during the read, and the older settings would be filed under the newer generation.
        // Without caches the 0 is a filler nothing uses, since the keep below tests the same
        // pointer.
        const auto before = c.caches ? c.caches->generation() : 0;
        auto config = c.db.get_global_trading_config();
        // A failed read is not kept, but an empty optional is handed over like a full one. This
        // has to come before the return, which moves the result away.
        if (config && c.caches) c.caches->keep_global_config(*config, before);
        // The prefix is put before a store error only: "disk I/O error" would reach the caller as
        // "Get global trading config failed: disk I/O error".
        return prefixed<Answer>("Get global trading config failed: ", std::move(config));
    }
};

// Does not use the read caches, so each request served asks the store again.
struct GetActiveStrategy {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetActiveStrategy";
    using Answer = std::optional<std::string>;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get active strategy failed: ", c.db.get_active_strategy());
    }
};

// Every stored strategy, ordered by name.
struct GetAllStrategyConfigs {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetAllStrategyConfigs";
    using Answer = StrategyConfigList;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get all strategy configs failed: ", c.db.get_all_strategy_configs());
    }
};

// The store's error comes back as it is.
struct GetCustomConfig {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetCustomConfig";
    using Answer = std::optional<core::Json>;
    std::string key;
    core::Result<Answer> run(JobContext& c) {
        // As in GetGlobalTradingConfig, the generation must be older than the read, or a save of
        // the same key landing in between could leave the previous JSON marked as current.
        const auto before = c.caches ? c.caches->generation() : 0;
        auto config = database::read_custom_config(c.db, key);
        // Kept per key, where get_custom_config looks before it sends a request. An error is not
        // kept, so the next call tries the store again.
        if (config && c.caches) c.caches->keep_custom_config(key, *config, before);
        return config;
    }
};

// The config row's value; nullopt when the key has no row. The store's error
// comes back as it is.
struct GetConfig {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetConfig";
    using Answer = std::optional<std::string>;
    std::string key;
    core::Result<Answer> run(JobContext& c) { return noted(c.db.get_config(key)); }
};

struct GetInitialBalance {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetInitialBalance";
    using Answer = std::optional<double>;
    core::Result<Answer> run(JobContext& c) { return noted(c.db.get_initial_balance()); }
};

// ---------------------------------------------------------------- writes

struct SaveCustomConfig {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "SaveCustomConfig";
    using Answer = void;
    std::string key;
    core::Json config;
    // Names just this key as changed; without it get_custom_config could go on answering with the
    // JSON kept before the save.
    CacheScope cache_scope() const { return CacheScope{.custom_key = key}; }
    core::Result<Answer> run(JobContext& c) {
        core::console("🔧 [WRITE WORKER] Processing SaveCustomConfig for key: {}", key);
        core::console("🔧 [WRITE WORKER] Config JSON: {}", core::dump_json(config));
        auto stored = database::write_custom_config(c.db, key, config);
        if (stored) {
            core::console("✅ [WRITE WORKER] Database insert successful for key: {}", key);
        } else {
            core::console("❌ [WRITE WORKER] Database insert failed for key {}: {}", key, stored.error());
        }
        core::console("🔧 [WRITE WORKER] Sending reply...");
        // Reported by hand, since nothing else in this run does it: the write worker's health
        // would otherwise miss a save that failed for want of space or with an I/O error.
        if (!stored) note_failed_answer(stored.take_error());
        return stored;
    }
    // Ignores both arguments, so the same line is printed after a failed save as after a
    // successful one.
    void answered(bool, const core::Status&) {
        core::console("✅ [WRITE WORKER] Reply sent for SaveCustomConfig");
    }
};

struct SaveGlobalTradingConfig {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "SaveGlobalTradingConfig";
    using Answer = void;
    model::GlobalTradingConfig config;
    // Marks the kept global settings as changed; get_global_trading_config returns a kept answer
    // without asking the store, so it could otherwise serve the settings from before this save.
    CacheScope cache_scope() const { return CacheScope{.global_config = true}; }
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Save global trading config failed: ", c.db.save_global_trading_config(config));
    }
};

// Replaces the key's whole row. The store's error comes back as it is.
struct UpdateConfig {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "UpdateConfig";
    using Answer = void;
    std::string key;
    std::string value;
    core::Result<Answer> run(JobContext& c) { return noted(c.db.set_config(key, value)); }
};

// The amount goes to the store as given, and is 0.0 when the caller sets none, so callers must
// fill it in. A store error comes back without a prefix, as with UpdateConfig.
struct StoreInitialBalance {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "StoreInitialBalance";
    using Answer = void;
    double amount_sol = 0.0;
    core::Result<Answer> run(JobContext& c) { return noted(c.db.store_initial_balance(amount_sol)); }
};

struct UpdateWalletSolBalance {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "UpdateWalletSolBalance";
    using Answer = void;
    double balance_sol = 0.0;
    core::Result<Answer> run(JobContext& c) { return noted(c.db.update_wallet_sol_balance(balance_sol)); }
};

}  // namespace vexarin::database_pool
