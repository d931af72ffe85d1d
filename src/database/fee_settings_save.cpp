/*
 * Tries a narrow UPDATE first and falls back to the full configuration save when no row matched,
 * both inside one immediate transaction.
 */
#include "database/fee_settings_save.hpp"

#include <SQLiteCpp/Statement.h>

#include <exception>

#include "database/database.hpp"
#include "database/sql.hpp"
#include "model/trading_config.hpp"

namespace vexarin::database {
namespace {

constexpr const char* kUpdateFees =
    "UPDATE global_trading_config SET priority_fee_sol = ?1, network_fee_sol = ?2, slippage_percentage = ?3 "
    "WHERE id = 1";

}  // namespace

core::Status save_fee_settings(Database& db, const model::GlobalTradingConfig& config) {
    return sql::in_immediate_transaction(db.connection(), [&]() -> core::Status {
        int changed = 0;
        try {
            auto lent_q = db.statement(kUpdateFees);
            SQLite::Statement& q = *lent_q;
            q.bind(1, config.priority_fee_sol);
            q.bind(2, config.network_fee_sol);
            q.bind(3, config.slippage_percentage);
            changed = q.exec();
        } catch (const std::exception& e) {
            return sql::error_from(e);
        }
        // SQLite counts matched rows even when the new values equal the old ones, so saving
        // unchanged fees still gives 1, and 0 means that row 1 is missing.
        if (changed > 0) return core::Status::success();
        return db.save_global_trading_config(config);
    });
}

}  // namespace vexarin::database
