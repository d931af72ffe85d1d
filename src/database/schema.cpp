#include "database/schema.hpp"

#include <array>
#include <string>

#include "core/log.hpp"
#include "database/raw_transactions_layout.hpp"
#include "database/sql.hpp"

namespace vexarin::database::schema {
namespace {

using sql::ColumnAddition;

const core::Logger LOG{"vexarin::database::schema"};

// Clustered by (mint, timestamp): see database/raw_transactions_layout.hpp.
const std::string kRawTransactions = raw_transactions_create_statement();

constexpr std::array kRawTransactionLateColumns{
    ColumnAddition{"block", "INTEGER"},
};

const std::string kTokensMetadata =
    "CREATE TABLE IF NOT EXISTS tokens_metadata (\n"
    "mint TEXT PRIMARY KEY,\n"
    "name TEXT,\n"
    "symbol TEXT,\n"
    "image TEXT,\n"
    "description TEXT,\n"
    "created_on TEXT,\n"
    "twitter TEXT,\n"
    "telegram TEXT,\n"
    "website TEXT,\n"
    "uri TEXT NOT NULL,\n"
    "fetched_at INTEGER NOT NULL,\n"
    "creation_block INTEGER,\n"
    "bundle_count INTEGER DEFAULT 0,\n"
    "total_supply REAL,\n"
    "initial_bonding_curve_supply REAL,\n"
    "dev_initial_buy REAL,\n"
    "initial_price REAL,\n"
    "dev_address TEXT\n"
    ")";

constexpr std::array kTokensMetadataLateColumns{
    ColumnAddition{"creation_block", "INTEGER"},
    ColumnAddition{"bundle_count", "INTEGER DEFAULT 0"},
    ColumnAddition{"decimals", "INTEGER DEFAULT 9"},
    ColumnAddition{"mayhem_mode", "INTEGER DEFAULT 0"},
    ColumnAddition{"total_supply", "REAL"},
    ColumnAddition{"initial_bonding_curve_supply", "REAL"},
    ColumnAddition{"dev_initial_buy", "REAL"},
    ColumnAddition{"initial_price", "REAL"},
    ColumnAddition{"dev_address", "TEXT"},
    // 1 when the decimals column holds what a source gave; rows written
    // before it held the placeholder 9 whatever the token had.
    ColumnAddition{"decimals_known", "INTEGER DEFAULT 0"},
};

const std::string kTrades =
    "CREATE TABLE IF NOT EXISTS trades (\n"
    "id TEXT PRIMARY KEY,\n"
    "mint TEXT NOT NULL,\n"
    "symbol TEXT NOT NULL,\n"
    "name TEXT NOT NULL,\n"
    "amount_sol REAL NOT NULL,\n"
    "buy_price REAL NOT NULL,\n"
    "sell_price REAL,\n"
    "open_date INTEGER NOT NULL,\n"
    "close_date INTEGER,\n"
    "status TEXT NOT NULL DEFAULT 'open',\n"
    "mode TEXT NOT NULL DEFAULT 'simulation',\n"
    "signature TEXT,\n"
    "max_change_pct REAL NOT NULL DEFAULT 0.0,\n"
    "auto BOOLEAN NOT NULL DEFAULT 0,\n"
    "auto_sell_forbidden BOOLEAN NOT NULL DEFAULT 0,\n"
    "strategy TEXT,\n"
    "image TEXT,\n"
    "current_price REAL DEFAULT 0.0,\n"
    "change_pct REAL DEFAULT 0.0,\n"
    "pnl REAL DEFAULT 0.0,\n"
    "buy_snapshot TEXT,\n"
    "sell_snapshot TEXT,\n"
    "take_profit_mode TEXT DEFAULT 'sell_all',\n"
    "original_token_amount REAL DEFAULT 0.0,\n"
    "remaining_token_amount REAL DEFAULT 0.0,\n"
    "total_sold_sol REAL DEFAULT 0.0,\n"
    "steps_json TEXT DEFAULT '[]',\n"
    "close_reason TEXT DEFAULT NULL\n"
    ")";

constexpr std::array kTradeLateColumns{
    ColumnAddition{"realized_pnl", "REAL DEFAULT 0.0"},
    ColumnAddition{"final_change_pct", "REAL"},
    ColumnAddition{"final_pnl", "REAL"},
    ColumnAddition{"final_max_change_pct", "REAL"},
    ColumnAddition{"token_image_url", "TEXT"},
    ColumnAddition{"comprehensive_score_at_buy", "REAL"},
    ColumnAddition{"comprehensive_score_at_sell", "REAL"},
    ColumnAddition{"macd_signal_at_buy", "TEXT"},
    ColumnAddition{"macd_signal_at_sell", "TEXT"},
    ColumnAddition{"close_reason", "TEXT"},
    ColumnAddition{"buy_fees_breakdown", "TEXT"},
    ColumnAddition{"sell_fees_breakdown", "TEXT"},
    ColumnAddition{"effective_buy_price", "REAL DEFAULT 0.0"},
    ColumnAddition{"effective_sell_price", "REAL DEFAULT 0.0"},
    ColumnAddition{"total_fees_sol", "REAL DEFAULT 0.0"},
    ColumnAddition{"net_pnl", "REAL DEFAULT 0.0"},
    ColumnAddition{"buy_response_raw", "TEXT"},
    ColumnAddition{"sell_response_raw", "TEXT"},
    // A real sale's own transaction; `signature` keeps the buy's.
    ColumnAddition{"sell_signature", "TEXT"},
};

const std::string kCustomConfigs =
    "CREATE TABLE IF NOT EXISTS custom_configs (\n"
    "key TEXT PRIMARY KEY,\n"
    "config TEXT NOT NULL,\n"
    "updated_at INTEGER NOT NULL\n"
    ")";

// One-minute buy/sell activity per mint, refreshed by the token store's
// metrics pass; values arrive as decimal text and take the column affinity.
const std::string kTokenFeatures =
    "CREATE TABLE IF NOT EXISTS token_features (\n"
    "mint TEXT PRIMARY KEY,\n"
    "buy_count_1m INTEGER NOT NULL DEFAULT 0,\n"
    "sell_count_1m INTEGER NOT NULL DEFAULT 0,\n"
    "buy_sell_ratio_1m REAL NOT NULL DEFAULT 0.0,\n"
    "total_buy_count INTEGER NOT NULL DEFAULT 0,\n"
    "total_sell_count INTEGER NOT NULL DEFAULT 0,\n"
    "last_updated INTEGER NOT NULL DEFAULT 0\n"
    ")";

// After the feed-transaction indexes (RAW_TRANSACTION_INDEXES).
constexpr std::array kIndexes{
    "CREATE INDEX IF NOT EXISTS idx_trades_mint ON trades(mint)",
    "CREATE INDEX IF NOT EXISTS idx_trades_status ON trades(status)",
    "CREATE INDEX IF NOT EXISTS idx_trades_open_date ON trades(open_date)",
    "CREATE INDEX IF NOT EXISTS idx_tokens_metadata_mint ON tokens_metadata(mint)",
    // Pages of closed trades, newest close first, without sorting every
    // closed trade for each page.
    "CREATE INDEX IF NOT EXISTS idx_trades_status_close_date ON trades(status, close_date)",
    // The unified statistics of a mode (after the late columns and the
    // strategy column exist): the closed trades' money per strategy, answered
    // from this index alone in strategy order (no wide row, no sort)...
    "CREATE INDEX IF NOT EXISTS idx_trades_closed_stats ON trades(mode, strategy, net_pnl, realized_pnl, "
    "amount_sol, total_fees_sol, open_date, close_date, status) WHERE status = 'closed'",
    // ...and the mode's newest closed trades, walked newest first.
    "CREATE INDEX IF NOT EXISTS idx_trades_closed_by_mode ON trades(mode, close_date) WHERE status = 'closed'",
};

constexpr std::array kRawTransactionPerformanceColumns{
    ColumnAddition{"trader_public_key", "TEXT DEFAULT ''"},
    ColumnAddition{"tx_type", "TEXT DEFAULT 'unknown'"},
    ColumnAddition{"comprehensive_score", "REAL"},
};

constexpr std::array kGlobalConfigTrailingColumns{
    ColumnAddition{"trailing_stop_enabled", "BOOLEAN NOT NULL DEFAULT 1"},
    ColumnAddition{"trailing_retrace_pct", "REAL NOT NULL DEFAULT 50.0"},
    ColumnAddition{"min_trailing_protection", "REAL NOT NULL DEFAULT 3.0"},
    ColumnAddition{"min_profit_for_trailing", "REAL NOT NULL DEFAULT 35.0"},
};

constexpr std::array kTradePerformanceColumns{
    ColumnAddition{"realized_pnl", "REAL DEFAULT 0.0"},
};

}  // namespace

// Closed trades still waiting for their final values: almost always none, so
// the finalisation at every start reads this (nearly empty) partial index
// instead of every closed trade.
constexpr const char* kUnfinalisedIndex =
    "CREATE INDEX IF NOT EXISTS idx_trades_unfinalised ON trades(status) "
    "WHERE status = 'closed' AND (final_change_pct IS NULL OR final_pnl IS NULL)";

// The money of the closed trades of a mode (the realtime balance's sums):
// answered from this index alone, without reading a wide trade row for each
// of the thousands of closed trades (status is listed so that the statement
// needs no column the index lacks).
constexpr const char* kClosedMoneyIndex =
    "CREATE INDEX IF NOT EXISTS idx_trades_closed_money ON trades(mode, status, pnl, total_fees_sol) "
    "WHERE status = 'closed'";

core::Status create_data_tables(SQLite::Database& db) {
    if (auto st = sql::exec(db, kRawTransactions); !st) return st;
    sql::add_missing_columns(db, "raw_transactions", kRawTransactionLateColumns);
    // An older rowid table still works, only slower: a failed rebuild keeps
    // it as it was and the next start tries again.
    if (auto st = cluster_raw_transactions(db); !st) {
        LOG.warn("⚠️ raw_transactions keeps its older layout: {}", st.error());
    }
    if (auto st = sql::exec(db, kTokensMetadata); !st) return st;
    sql::add_missing_columns(db, "tokens_metadata", kTokensMetadataLateColumns);
    if (auto st = sql::exec(db, kTrades); !st) return st;
    sql::add_missing_columns(db, "trades", kTradeLateColumns);
    if (auto st = sql::exec(db, kUnfinalisedIndex); !st) return st;
    if (auto st = sql::exec(db, kClosedMoneyIndex); !st) return st;
    if (auto st = sql::exec(db, kCustomConfigs); !st) return st;
    return sql::exec(db, kTokenFeatures);
}

core::Status create_indexes(SQLite::Database& db) {
    for (const char* statement : RAW_TRANSACTION_INDEXES) {
        if (auto st = sql::exec(db, statement); !st) return st;
    }
    for (const char* statement : kIndexes) {
        if (auto st = sql::exec(db, statement); !st) return st;
    }
    return {};
}

void add_performance_columns(SQLite::Database& db) {
    sql::add_missing_columns(db, "raw_transactions", kRawTransactionPerformanceColumns);
    sql::add_missing_columns(db, "global_trading_config", kGlobalConfigTrailingColumns);
    sql::add_missing_columns(db, "trades", kTradePerformanceColumns);
}

core::Status add_strategy_column(SQLite::Database& db) {
    auto columns = sql::table_columns(db, "trades");
    if (columns && sql::contains(*columns, "strategy")) return {};
    return sql::exec(db, "ALTER TABLE trades ADD COLUMN strategy TEXT");
}

}  // namespace vexarin::database::schema
