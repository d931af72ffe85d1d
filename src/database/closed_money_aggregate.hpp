// The SQL aggregate closed_money(pnl, duration_ms, fees_sol, amount_sol):
// everything the unified statistics sum over a set of closed trades, in one
// step per trade. Eleven built-in aggregates cost eleven steps per trade, and
// over 100,000 closed trades those steps were most of the statistics' time.
//
//   SELECT strategy, closed_money(net, close_date - open_date, total_fees_sol, amount_sol)
//   FROM trades WHERE ... GROUP BY strategy
//
// Every connection has it (Database::open registers it). A NULL pnl counts the
// trade and nothing else, and a NULL duration, fee or amount is skipped, as
// the built-in aggregates skip NULL. The result is a blob that
// closed_money_of() reads; NULL over no row.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Column.h>

#include <cstdint>
#include <optional>

#include "core/result.hpp"

namespace vexarin::database {

struct ClosedMoney {
    std::int64_t trades = 0;
    std::int64_t priced = 0;      // with a pnl
    std::int64_t wins = 0;        // pnl above 0
    std::int64_t losses = 0;      // pnl below 0
    std::int64_t dated = 0;       // with a duration
    double pnl = 0.0;
    double gross_profit = 0.0;    // the wins' sum
    double gross_loss = 0.0;      // the losses' sum, as a positive amount
    double best = 0.0;            // highest pnl (priced > 0)
    double worst = 0.0;           // lowest pnl (priced > 0)
    double duration_ms = 0.0;     // sum over the dated trades
    double fees_sol = 0.0;
    double volume_sol = 0.0;
};

core::Status register_closed_money_aggregate(SQLite::Database& db);

// The aggregate's result; nothing for NULL or a value it did not make.
std::optional<ClosedMoney> closed_money_of(const SQLite::Column& column);

}  // namespace vexarin::database
