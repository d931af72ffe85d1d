// The trading cache's start-up snapshot: every open trade in full, the
// latest stored trade price of each of their tokens, trade counts, the win
// rate and P&L totals, built in one pass over the database.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "core/result.hpp"
#include "database/database.hpp"
#include "model/trade_record.hpp"

namespace vexarin::database {

// A snapshot: nothing keeps it current; a later load builds a new one. The
// default value is empty with every figure 0.
struct TradingCache {
    std::map<std::string, model::TradeRecord> open_trades;  // by trade id: status "open" or "partial"
    std::map<std::string, double> latest_prices;     // by mint: price of its latest stored trade
    // Left for the live cache built on this snapshot (trades with a sell in
    // flight, mints being cleaned up); a load always leaves them empty.
    std::set<std::string> trades_being_sold;
    std::set<std::string> mints_being_cleaned;
    std::int64_t total_trades = 0;
    std::int64_t open_trades_count = 0;  // entries of open_trades
    std::int64_t closed_trades = 0;
    std::int64_t winning_trades = 0;  // closed, realized_pnl > 0
    std::int64_t losing_trades = 0;   // closed, realized_pnl < 0
    double win_rate = 0.0;            // percent of closed trades; 0 without any
    double realized_pnl_total = 0.0;  // SOL, closed and partial trades
    double unrealized_pnl = 0.0;      // SOL, open positions at their latest prices
    double total_pnl = 0.0;           // realized_pnl_total + unrealized_pnl
    std::int64_t last_updated = 0;    // time of the load, Unix ms
};

// Unlike the trade statistics, wins and losses go by realized_pnl alone. An
// open trade whose token has no stored trade adds nothing to the unrealised
// P&L. Any statement or row error fails the whole load.
core::Result<TradingCache> load_trading_cache(Database& db);

}  // namespace vexarin::database
