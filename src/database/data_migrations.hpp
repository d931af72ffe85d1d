// Row-level migrations of the schema set-up: finalising closed trades that
// predate the final columns, and completing the default strategies' rows.
#pragma once

#include <SQLiteCpp/Database.h>

#include "core/result.hpp"

namespace vexarin::database {

class Database;

// Gives every closed trade with a sell price but no final values its final
// change, P&L and maximum change, the token's cached scores when the lookup
// cache holds the mint, and a close reason when it has none. A row with NULL
// numbers reads them as 0; a row that still cannot be read is skipped with a
// warning. Fails only when the trades cannot be queried at all.
core::Status finalise_closed_trades(Database& db);

// Once per file (PRAGMA user_version 1 marks it done): every closed trade whose net P&L
// was never written gets its money settled by the one rule of
// database/trade_settlement.hpp: realised = what its sales brought (the steps'
// SOL plus the tokens they left at the sell price; a close without a sell
// price keeps its P&L) − amount, net = realised − total fees, no tokens left.
// One transaction; a failure is logged and the next opening tries again.
core::Status settle_closed_trades_once(Database& db);

// Makes every default strategy present with all of its default parameter
// keys: a missing or empty row gets the defaults, a row missing some keys gets
// them merged in (stored values win). Fails only when the lookup statement
// cannot be prepared.
core::Status migrate_strategy_parameters(Database& db);

}  // namespace vexarin::database
