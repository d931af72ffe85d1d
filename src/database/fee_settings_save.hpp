// The three fee settings of the stored global configuration, written without
// touching anything else of it: a save of the fees can never put back a
// trading mode (or any other setting) that changed since the caller last read
// the row.
//
//   auto fees = model::GlobalTradingConfig{};   // what a missing row becomes
//   fees.priority_fee_sol = 0.0001;
//   auto saved = database::save_fee_settings(db, fees);
//
// With row 1 stored, only its priority_fee_sol, network_fee_sol and
// slippage_percentage change. Without it, `config` is stored whole (the
// caller passes the default configuration carrying its three values). One
// transaction, so the check and the write see the same row.
#pragma once

#include "core/result.hpp"

namespace vexarin::model {
struct GlobalTradingConfig;
}

namespace vexarin::database {

class Database;

core::Status save_fee_settings(Database& db, const model::GlobalTradingConfig& config);

}  // namespace vexarin::database
