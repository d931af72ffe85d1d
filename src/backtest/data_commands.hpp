// The two data commands of the back-testing page, run under the optimiser
// state's lock on the optimiser's pool:
//   get_real_trades_for_token {mint}  the token's stored trades (any mode and
//       status), oldest first, each {amount_sol, buy_price, close_date, exit_reason,
//       id, image, is_real: true, mint, name, open_date, realized_pnl,
//       realized_pnl_pct, sell_price, status, symbol}; a mint that is not base58
//       of 32 bytes is refused ("Invalid mint address") before anything is read
//   get_active_strategy_config        {global: 16 of the global settings,
//       strategy: {custom_params, entry_threshold}, strategy_name}
#pragma once

#include <vector>

#include "core/json.hpp"
#include "database/backtest_reads.hpp"

namespace vexarin::shell {
class CommandRouter;
}
namespace vexarin::model {
struct TradingConfiguration;
}

namespace vexarin::backtest {

void register_data_commands(shell::CommandRouter& router);

core::Json real_trades_json(const std::vector<database::MintTradeRow>& rows);
// Fails with "Active strategy '{name}' not found".
core::Result<core::Json> active_strategy_json(const model::TradingConfiguration& config);

}  // namespace vexarin::backtest
