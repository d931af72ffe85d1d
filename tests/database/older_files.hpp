// Files older versions of the agent left, written with raw SQL: every table
// those versions created at every opening, in their older layouts, with the
// rows each opening seeded, in the rollback journal mode SQLite starts in and
// without the agent's application id.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexarin::database::test {

// The SQL of every such table but those in `except`, which a test writes in
// the layout it is about.
inline std::string older_agent_tables(std::initializer_list<std::string_view> except = {}) {
    // Pairs each table name with the script that creates the table and, for most, seeds it. The
    // views point at string literals, so the list can be built once and kept. No table refers to
    // another by foreign key, so any of them can be left out; the rows are linked only by the
    // shared old-mint in raw_transactions, tokens_metadata and trades. An INSERT without a column
    // list depends on the column order and count of its CREATE TABLE, so a column added there
    // needs a value in the row too.
    static const std::vector<std::pair<std::string_view, std::string_view>> tables{
        {"raw_transactions",
         "CREATE TABLE raw_transactions (signature TEXT PRIMARY KEY, mint TEXT NOT NULL, token_amount REAL NOT NULL,"
         " sol_amount REAL NOT NULL, v_tokens_in_bonding_curve REAL NOT NULL, v_sol_in_bonding_curve REAL NOT NULL,"
         " price REAL NOT NULL, market_cap_sol REAL NOT NULL, pool TEXT NOT NULL, timestamp INTEGER NOT NULL);"
         "INSERT INTO raw_transactions VALUES ('old-sig', 'old-mint', 10, 0.1, 1, 2, 0.00001, 30, 'pump', 1700000000000);"},
        {"tokens_metadata",
         "CREATE TABLE tokens_metadata (mint TEXT PRIMARY KEY, name TEXT, symbol TEXT, image TEXT, description TEXT,"
         " created_on TEXT, twitter TEXT, telegram TEXT, website TEXT, uri TEXT NOT NULL, fetched_at INTEGER NOT NULL);"
         "INSERT INTO tokens_metadata (mint, name, uri, fetched_at) VALUES ('old-mint', 'Old', 'ipfs://old', 5);"},
        {"trades",
         "CREATE TABLE trades (id TEXT PRIMARY KEY, mint TEXT NOT NULL, symbol TEXT NOT NULL, name TEXT NOT NULL,"
         " amount_sol REAL NOT NULL, buy_price REAL NOT NULL, sell_price REAL, open_date INTEGER NOT NULL,"
         " close_date INTEGER, status TEXT NOT NULL DEFAULT 'open', mode TEXT NOT NULL DEFAULT 'simulation',"
         " signature TEXT, max_change_pct REAL NOT NULL DEFAULT 0.0, auto BOOLEAN NOT NULL DEFAULT 0,"
         " auto_sell_forbidden BOOLEAN NOT NULL DEFAULT 0, image TEXT, current_price REAL DEFAULT 0.0,"
         " change_pct REAL DEFAULT 0.0, pnl REAL DEFAULT 0.0, buy_snapshot TEXT, sell_snapshot TEXT,"
         " take_profit_mode TEXT DEFAULT 'sell_all', original_token_amount REAL DEFAULT 0.0,"
         " remaining_token_amount REAL DEFAULT 0.0, total_sold_sol REAL DEFAULT 0.0, steps_json TEXT DEFAULT '[]');"
         "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, sell_price, open_date, close_date, status,"
         " pnl) VALUES ('old-trade', 'old-mint', 'OLD', 'Old', 0.5, 0.001, 0.002, 1700000000000, 1700000600000,"
         " 'closed', 0.5);"},
        {"custom_configs", "CREATE TABLE custom_configs (key TEXT PRIMARY KEY, config TEXT NOT NULL, updated_at INTEGER NOT NULL);"},
        {"global_trading_config",
         "CREATE TABLE global_trading_config (id INTEGER PRIMARY KEY DEFAULT 1, buy_amount_sol REAL NOT NULL,"
         " max_trades_per_token INTEGER NOT NULL, max_concurrent_trades INTEGER NOT NULL, stop_loss_pct REAL,"
         " trading_mode TEXT, trading_enabled BOOLEAN, max_age_minutes REAL, max_total_sol_at_risk REAL,"
         " trailing_stop_enabled BOOLEAN, created_at INTEGER, updated_at INTEGER);"
         "INSERT INTO global_trading_config VALUES (1, 0.25, 2, 4, 12.0, 'simulation', 1, 90.0, 3.5, 1, 1600000000,"
         " 1600000000);"},
        {"strategy_configs",
         "CREATE TABLE strategy_configs (strategy_name TEXT PRIMARY KEY, entry_threshold REAL, take_profit_pct REAL,"
         " custom_params TEXT, created_at INTEGER, updated_at INTEGER);"
         "INSERT INTO strategy_configs VALUES ('rsi', 60.0, 25.0, '{}', 1600000000, 1600000000);"},
        {"active_strategy",
         "CREATE TABLE active_strategy (id INTEGER PRIMARY KEY DEFAULT 1, strategy_name TEXT NOT NULL DEFAULT"
         " 'bollinger', updated_at INTEGER);"
         "INSERT INTO active_strategy VALUES (1, 'rsi', 1600000000);"},
        {"config",
         "CREATE TABLE config (key TEXT PRIMARY KEY, value TEXT NOT NULL, created_at INTEGER, updated_at INTEGER);"
         "INSERT INTO config (key, value) VALUES ('initial_sol_balance', '10.0'), ('initial_balance_simulation', '7.5'),"
         " ('initial_balance_real', '0.0'), ('wallet_sol_balance_real', '0.0');"},
    };
    std::string sql;
    // The scripts come out in the order of the list, whatever the order of the names in except.
    for (const auto& [name, statements] : tables) {
        // Names are compared whole and with case. A name that matches no entry is passed over
        // silently, and the table it was meant to leave out is still created; a test that then
        // creates its own table of that name on the same file is refused, as the table exists.
        if (std::find(except.begin(), except.end(), name) != except.end()) continue;
        // Each script ends in a semicolon, so they can be joined with nothing between them; one
        // without it would run into the next CREATE TABLE.
        sql += statements;
    }
    // The text holds several statements, so the caller must run it as a whole script: preparing it
    // as one statement would take in the first only. It is empty when except names each table.
    return sql;
}

}  // namespace vexarin::database::test
