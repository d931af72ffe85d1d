#include "fees/trading_fees.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/fields.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/record_reader.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/global_settings_lock.hpp"
#include "database_pool/pool.hpp"
#include "fees/fee_settings_jobs.hpp"
#include "model/trading_config.hpp"

namespace vexarin::fees {
namespace {

const core::Logger LOG{"vexarin::fees::trading_fees"};

const core::RecordFields<TradingFees>& trading_fees_fields() {
    using core::Presence;
    static const core::RecordFields<TradingFees> fields(
        "TradingFees", {
                           core::field<&TradingFees::priority_fee_sol>("priority_fee_sol", Presence::required),
                           core::field<&TradingFees::network_fee_sol>("network_fee_sol", Presence::required),
                           core::field<&TradingFees::slippage_percentage>("slippage_percentage", Presence::required),
                       });
    return fields;
}

core::Status check_fee(double value, std::string_view key) {
    if (std::isfinite(value) && value >= 0.0) return core::Status::success();
    return core::Status::failure(fmt::format("Invalid fee settings: {} must be a finite number ≥ 0", key));
}

}  // namespace

core::Result<TradingFees> TradingFees::from_json(const core::Json& value) {
    return core::read_record(value, trading_fees_fields(), TradingFees{});
}

core::Result<TradingFees> TradingFees::from_json_text(std::string_view text) {
    return core::read_record_text(text, trading_fees_fields(), TradingFees{});
}

void to_json(core::Json& j, const TradingFees& fees) { j = core::write_fields<core::Json>(fees, trading_fees_fields()); }

void to_json(core::OrderedJson& j, const TradingFees& fees) {
    j = core::write_fields<core::OrderedJson>(fees, trading_fees_fields());
}

core::Result<TradingFees> settled_trading_fees(const TradingFees& requested) {
    if (auto ok = check_fee(requested.priority_fee_sol, "priority_fee_sol"); !ok) return ok.take_error();
    if (auto ok = check_fee(requested.network_fee_sol, "network_fee_sol"); !ok) return ok.take_error();
    if (std::isnan(requested.slippage_percentage)) {
        return core::Result<TradingFees>::failure("Invalid fee settings: slippage_percentage must be a number");
    }
    TradingFees settled = requested;
    settled.slippage_percentage =
        std::clamp(requested.slippage_percentage, MIN_SLIPPAGE_PERCENTAGE, MAX_SLIPPAGE_PERCENTAGE);
    return settled;
}

core::Task<TradingFees> get_trading_fees_config(database_pool::PoolLookup find_pool) {
    // The lookup waits a bounded time for the application object and lets it
    // go again before the read below waits on the database.
    std::shared_ptr<database_pool::DatabasePool> pool;
    if (find_pool) {
        auto lookup = find_pool();
        pool = co_await std::move(lookup);
    }
    if (!pool) co_return TradingFees{};
    auto read_task = database_pool::get_global_trading_config(*pool);
    auto stored = co_await std::move(read_task);
    if (!stored || !*stored) co_return TradingFees{};
    const model::GlobalTradingConfig& global = **stored;
    co_return TradingFees{global.priority_fee_sol, global.network_fee_sol, global.slippage_percentage};
}

core::Task<core::Status> save_trading_fees_config(const TradingFeesServices& services, TradingFees config) {
    auto settled = settled_trading_fees(config);
    if (!settled) co_return settled.take_error();
    if (settled->slippage_percentage != config.slippage_percentage) {
        LOG.warn("⚠️ [FEE-SETTINGS] Slippage {}% is outside 0-50%: saved as {}%",
                 core::format_float(config.slippage_percentage), core::format_float(settled->slippage_percentage));
    }

    // The same lock as a change of the whole configuration: that change reads
    // the row, checks and writes it back, and a fee save landing in between
    // would be lost, or would be the one to lose a change of trading mode.
    auto lock_task = database_pool::global_settings_lock().lock();
    auto guard = co_await std::move(lock_task);

    std::shared_ptr<database_pool::DatabasePool> pool;
    if (services.pool) {
        auto lookup = services.pool();
        pool = co_await std::move(lookup);
    }
    if (!pool) co_return core::Status::failure(std::string(database_pool::DATABASE_NOT_AVAILABLE));

    // A missing row becomes the default configuration carrying these values.
    model::GlobalTradingConfig row;
    row.priority_fee_sol = settled->priority_fee_sol;
    row.network_fee_sol = settled->network_fee_sol;
    row.slippage_percentage = settled->slippage_percentage;
    auto save_task = pool->request(jobs::SaveFeeSettings{std::move(row)});
    auto saved = co_await std::move(save_task);
    if (!saved) co_return core::Status::failure("Failed to save config: " + saved.error());

    LOG.info("✅ [FEE-SETTINGS] Saved: priority fee {} SOL, network fee {} SOL, slippage {}%",
             core::format_float(settled->priority_fee_sol), core::format_float(settled->network_fee_sol),
             core::format_float(settled->slippage_percentage));
    if (services.trading_config) services.trading_config->invalidate();
    co_return core::Status::success();
}

}  // namespace vexarin::fees
