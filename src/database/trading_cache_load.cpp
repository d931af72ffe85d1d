/*
 * Builds the trading snapshot from the database. The open trades are loaded first, because their
 * mints decide which prices are fetched; counts and the realised total come from SQL aggregates
 * over the trades table. The unrealised figure and the win rate are then computed in memory from
 * those results. All steps fill one TradingCache, and the first error drops it, so a caller gets a
 * full snapshot or an error.
 */
#include "database/trading_cache_load.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <vector>

#include "core/wall_clock.hpp"
#include "core/precise_decimal.hpp"
#include "database/position_value.hpp"
#include "database/row_cells.hpp"
#include "database/sql.hpp"
#include "database/statement_cells.hpp"
#include "database/trade_row.hpp"
#include "database/trade_select.hpp"

namespace vexarin::database {
namespace {

// Stays well inside SQLite's limit on bound parameters, so any number of
// open trades can be priced.
constexpr std::size_t kMintsPerStatement = 500;

// Fetches prices in batches of 500 mints: 1200 mints give the ranges 0-499, 500-999 and 1000-1199.
// An empty set runs no query and succeeds. A mint without stored trades gets no entry in prices,
// which load() has to allow for.
core::Status load_latest_prices(SQLite::Database& db, const std::set<std::string>& mints,
                                std::map<std::string, double>& prices) {
    const std::vector<std::string> all(mints.begin(), mints.end());
    for (std::size_t start = 0; start < all.size(); start += kMintsPerStatement) {
        const std::size_t end = std::min(all.size(), start + kMintsPerStatement);
        std::string placeholders;
        // Placeholder numbers start again at ?1 in each batch, and the bind loop below uses the
        // same i - start + 1. Mint 500 of the list is therefore ?1 of the second statement.
        for (std::size_t i = start; i < end; ++i) {
            if (i > start) placeholders += ",";
            placeholders += "?" + std::to_string(i - start + 1);
        }
        SQLite::Statement q(db,
                            "SELECT mint, price FROM raw_transactions\n"
                            "WHERE mint IN (" +
                                placeholders +
                                ") AND timestamp = (\n"
                                "SELECT MAX(timestamp) FROM raw_transactions AS rt2 "
                                "WHERE rt2.mint = raw_transactions.mint\n"
                                ")");
        for (std::size_t i = start; i < end; ++i) q.bind(static_cast<int>(i - start + 1), all[i]);
        while (q.executeStep()) {
            const StatementCells row(q);
            auto mint = read_text_cell(row, 0);
            if (!mint) return mint.take_error();
            auto price = read_real_cell(row, 1);
            if (!price) return price.take_error();
            // Several trades at the latest timestamp: the last one read wins.
            prices[*mint] = *price;
        }
    }
    return {};
}

// SUM over an empty table is NULL, hence the COALESCE to 0. A closed trade whose realized_pnl is 0
// or NULL counts as closed but as neither win nor loss, so wins and losses may add up to less than
// closed.
core::Status load_counts(SQLite::Database& db, TradingCache& cache) {
    SQLite::Statement q(db,
                        "SELECT COUNT(*) as total,\n"
                        "COALESCE(SUM(CASE WHEN status = 'closed' THEN 1 ELSE 0 END), 0) as closed,\n"
                        "COALESCE(SUM(CASE WHEN status = 'closed' AND realized_pnl > 0 THEN 1 ELSE 0 END), 0) as wins,\n"
                        "COALESCE(SUM(CASE WHEN status = 'closed' AND realized_pnl < 0 THEN 1 ELSE 0 END), 0) as losses\n"
                        "FROM trades");
    if (!q.executeStep()) return sql::no_rows_error();
    const StatementCells row(q);
    // The order of these pointers must match the order of the SELECT columns, since the loop pairs
    // them by index.
    std::int64_t* fields[] = {&cache.total_trades, &cache.closed_trades, &cache.winning_trades,
                              &cache.losing_trades};
    for (int i = 0; i < 4; ++i) {
        auto value = read_integer_cell(row, i);
        if (!value) return value.take_error();
        *fields[i] = *value;
    }
    return {};
}

// SUM skips NULL values, and with no matching trade the fallback 0.0 is returned as a real number.
core::Status load_realized_total(SQLite::Database& db, TradingCache& cache) {
    SQLite::Statement q(db, "SELECT COALESCE(SUM(realized_pnl), 0.0) FROM trades WHERE status IN ('closed', 'partial')");
    if (!q.executeStep()) return sql::no_rows_error();
    auto total = read_real_cell(StatementCells(q), 0);
    if (!total) return total.take_error();
    cache.realized_pnl_total = *total;
    return {};
}

// A trade sold in steps is priced by what is left of it. With 40 percent sold of a 1 SOL buy,
// unsold_fraction is 0.6; if 600 tokens remain at 0.002 SOL they are worth 1.2 against a cost
// share of 0.6, a gain of 0.6, to which the result of the executed steps is added. Other modes, or
// a missing original amount, use the plain calculation over the whole buy.
double open_position_value(const model::TradeRecord& t, double latest_price) {
    if (t.take_profit_mode == "partial_steps" && t.original_token_amount > 0.0) {
        const double unsold_fraction = (100.0 - executed_sell_percentage(t.steps)) / 100.0;
        const double unsold_tokens = unsold_token_amount(unsold_fraction, t.original_token_amount);
        return executed_step_pnl(t.steps) + (unsold_tokens * latest_price - t.amount_sol * unsold_fraction);
    }
    return core::calculate_pnl(latest_price, t.buy_price, t.amount_sol);
}

core::Result<TradingCache> load(Database& store) {
    SQLite::Database& db = store.connection();
    TradingCache cache;
    // The time is taken before the first query, so a trade changed after last_updated may or may
    // not be in the snapshot.
    cache.last_updated = core::now_millis();

    auto open = select_trades(store,
                              "SELECT " + trade_column_list({}, TRADE_CACHE_COLUMN_COUNT) +
                                  "\nFROM trades WHERE status IN ('open', 'partial')\n"
                                  "ORDER BY open_date DESC");
    if (!open) return open.take_error();
    for (auto& t : *open) {
        // The id is copied first because t, its id included, is moved into the map by the next
        // statement.
        std::string id = t.id;
        cache.open_trades.insert_or_assign(std::move(id), std::move(t));
    }

    if (!cache.open_trades.empty()) {
        // The set folds several open trades of one token into a single price lookup.
        std::set<std::string> mints;
        for (const auto& [id, t] : cache.open_trades) mints.insert(t.mint);
        if (auto st = load_latest_prices(db, mints, cache.latest_prices); !st) return st.take_error();
    }
    if (auto st = load_counts(db, cache); !st) return st.take_error();
    if (auto st = load_realized_total(db, cache); !st) return st.take_error();

    for (const auto& [id, t] : cache.open_trades) {
        const auto price = cache.latest_prices.find(t.mint);
        if (price == cache.latest_prices.end()) continue;
        cache.unrealized_pnl += open_position_value(t, price->second);
    }
    cache.open_trades_count = static_cast<std::int64_t>(cache.open_trades.size());
    // With 3 wins among 8 closed trades this gives 37.5. Break-even trades stay in the divisor and
    // so lower the rate; the test keeps an empty history from dividing by zero.
    cache.win_rate = cache.closed_trades > 0 ? static_cast<double>(cache.winning_trades) /
                                                   static_cast<double>(cache.closed_trades) * 100.0
                                             : 0.0;
    cache.total_pnl = cache.realized_pnl_total + cache.unrealized_pnl;
    return cache;
}

}  // namespace

// Turns exceptions thrown by the SQLite wrapper into an error result, so callers need to check the
// result only.
core::Result<TradingCache> load_trading_cache(Database& db) {
    try {
        return load(db);
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace vexarin::database
