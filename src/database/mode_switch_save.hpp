// A change of trading mode as one write: the open trades are counted and the
// new global settings saved inside one transaction, so a trade opened under
// the old mode cannot slip in between the check and the save.
//
//   auto saved = database::save_mode_switch(db, config, real_balance);
//   if (saved && saved->open_trades > 0) ...   // refused: nothing was written
//
// With open trades (status "open" or "partial", either mode) nothing is
// written. Otherwise the real wallet's initial balance is written first when
// one is given (key "initial_balance_real", whatever mode is stored), then the
// settings row. A balance that cannot be written does not stop the save: its
// error comes back beside the outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vexarin::model {
struct GlobalTradingConfig;
}

namespace vexarin::database {

class Database;

// The key-value row of the real wallet's initial balance.
inline constexpr std::string_view REAL_INITIAL_BALANCE_KEY = "initial_balance_real";

struct ModeSwitchSave {
    std::int32_t open_trades = 0;              // above 0: refused, nothing written
    std::optional<std::string> balance_error;  // the balance row failed; the settings were saved
};

core::Result<ModeSwitchSave> save_mode_switch(Database& db, const model::GlobalTradingConfig& config,
                                              std::optional<double> real_initial_balance);

}  // namespace vexarin::database
