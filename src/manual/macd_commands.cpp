// update_macd_config and get_macd_config: the MACD periods of the token
// score, stored as the custom configuration "macd_parameters" that every
// token recalculation reads.
#include <utility>

#include <fmt/format.h>

#include "cache/rebuild_settings.hpp"
#include "core/log.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "events/maintenance_events.hpp"
#include "manual/settings_commands.hpp"
#include "strategy/strategy_config_jobs.hpp"

namespace vexarin::manual {
namespace {

const core::Logger LOG{"vexarin::manual::macd"};

// The Bollinger strategy's entry filters the settings screen shows beside the
// periods, with the values used when the strategy sets none.
const core::Json& filter_defaults() {
    static const core::Json defaults = {
        {"min_transaction_count", 19.0},
        {"min_total_volume", 13.8},
        {"max_candles_since_cross", 2u},
        {"min_market_cap", 8000u},
    };
    return defaults;
}

void put_periods(core::Json& view, const cache::MacdPeriods& periods) {
    view["fast_period"] = periods.fast;
    view["slow_period"] = periods.slow;
    view["signal_period"] = periods.signal;
}

bool in_range(std::uint64_t period) { return period >= MACD_PERIOD_MIN && period <= MACD_PERIOD_MAX; }

// The filters of the active "bollinger" strategy, when it is the active one.
core::Task<std::optional<core::Json>> active_bollinger_filters(database_pool::DatabasePool& pool) {
    auto active_task = pool.request(database_pool::GetActiveStrategy{});
    auto active = co_await std::move(active_task);
    if (!active || !*active || **active != "bollinger") co_return std::nullopt;
    auto params_task = pool.request(strategy::jobs::GetStrategyConfig{"bollinger"});
    auto params = co_await std::move(params_task);
    if (!params || !*params || !(*params)->custom_params.is_object()) co_return std::nullopt;
    co_return (*params)->custom_params;
}

}  // namespace

core::Task<core::Result<std::string>> update_macd_config(const SettingsServices& s, std::uint64_t fast,
                                                         std::uint64_t slow, std::uint64_t signal) {
    using Answer = core::Result<std::string>;
    LOG.info("🔧 Updating MACD config: fast={}, slow={}, signal={}", fast, slow, signal);
    if (!(fast < slow)) co_return Answer::failure("Fast period must be less than slow period");
    if (signal == 0) co_return Answer::failure("Signal period must be greater than 0");
    if (!in_range(fast) || !in_range(slow) || !in_range(signal)) {
        co_return Answer::failure(
            fmt::format("MACD periods must be between {} and {}", MACD_PERIOD_MIN, MACD_PERIOD_MAX));
    }

    std::shared_ptr<database_pool::DatabasePool> pool;
    if (s.runtime.owned_pool) {
        auto pool_task = s.runtime.owned_pool();
        pool = co_await std::move(pool_task);
    }
    if (!pool) co_return Answer::failure("App not initialized");

    core::Json record = core::Json::object();
    put_periods(record, {fast, slow, signal});
    // The pool forgets its kept copy of the row with this write.
    auto save_task = database_pool::save_custom_config(*pool, std::string(MACD_CONFIG_KEY), record);
    auto saved = co_await std::move(save_task);
    if (!saved) co_return Answer::failure("Failed to save MACD config: " + saved.error());

    if (s.trading_config) s.trading_config->invalidate();
    LOG.info("MACD config updated - tokens will recalculate on next update");
    if (auto app = s.runtime.current_app_handle()) {
        try {
            events::emit(*app, events::macd_config_updated(fast, slow, signal));
        } catch (const std::exception&) {
            // The page reads the periods again when it is next shown.
        }
    }
    co_return fmt::format("MACD configuration updated: ({}, {}, {})", fast, slow, signal);
}

core::Task<core::Result<core::Json>> get_macd_config(const SettingsServices& s) {
    using Answer = core::Result<core::Json>;
    std::shared_ptr<database_pool::DatabasePool> pool;
    if (s.runtime.owned_pool) {
        auto pool_task = s.runtime.owned_pool();
        pool = co_await std::move(pool_task);
    }
    if (!pool) co_return Answer::failure("App not initialized");

    auto read_task = database_pool::get_custom_config(*pool, std::string(MACD_CONFIG_KEY));
    auto stored = co_await std::move(read_task);
    if (!stored) co_return Answer::failure("Failed to get MACD config: " + stored.error());

    core::Json view = core::Json::object();
    if (!*stored) {
        // Nothing stored: the periods the token scores are computed with.
        put_periods(view, cache::MacdPeriods{});
        view.update(filter_defaults());
        co_return view;
    }

    if ((*stored)->is_object()) view = **stored;
    // The periods as the recalculation reads them, so a damaged member shows
    // the value actually used.
    put_periods(view, cache::macd_periods_from_json(**stored));
    auto filters_task = active_bollinger_filters(*pool);
    if (auto filters = co_await std::move(filters_task)) {
        for (const auto& [name, fallback] : filter_defaults().items()) {
            if (auto it = filters->find(name); it != filters->end()) view[name] = *it;
        }
    }
    for (const auto& [name, fallback] : filter_defaults().items()) {
        if (!view.contains(name)) view[name] = fallback;
    }
    co_return view;
}

}  // namespace vexarin::manual
