// Trades and stored feed trades written straight into a database file, for
// the query, statistics and trading-cache suites. Values go in as bound
// parameters; `raw` then overwrites columns with SQL literals ("NULL",
// "'abc'") to build rows the store itself would never write.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/wall_clock.hpp"
#include "database/db_test_util.hpp"
#include "model/trade_record.hpp"

namespace vexarin::database::test::queries {

// One hour in milliseconds, to be added to or taken from core::now_millis().
inline constexpr std::int64_t kHour = 3'600'000;

// Callers fill this with designated initializers, which C++ accepts only in declaration order, so
// moving a field breaks their code. The defaults make an open simulation trade with no close time.
struct TradeSpec {
    std::string id;
    std::string status = "open";
    std::string mint = "MintA";
    std::string mode = "simulation";
    std::int64_t open_date = 1'000;
    std::optional<std::int64_t> close_date;
    double amount_sol = 1.0;
    double buy_price = 0.001;
    double current_price = 0.001;
    std::string take_profit_mode = "sell_all";
    double original_token_amount = 0.0;
    double realized_pnl = 0.0;
    std::optional<double> net_pnl = 0.0;  // the column default; nullopt stores NULL
    std::string steps_json = "[]";
    std::string symbol = "SYM";
    // Column name → SQL literal, applied after the insert.
    std::vector<std::pair<std::string, std::string>> raw;
};

inline void insert_trade(SQLite::Database& db, const TradeSpec& t) {
    // Fifteen parameters fill 17 columns: name is the fixed text 'Name', and ?12 is used twice,
    // for the original and the remaining token amount. A new column needs a place in both lists
    // and a bind of the matching number.
    SQLite::Statement q(db,
                        "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, open_date, close_date, "
                        "status, mode, current_price, take_profit_mode, original_token_amount, "
                        "remaining_token_amount, realized_pnl, net_pnl, steps_json) "
                        "VALUES (?1, ?2, ?3, 'Name', ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12, ?13, ?14, ?15)");
    q.bind(1, t.id);
    q.bind(2, t.mint);
    q.bind(3, t.symbol);
    q.bind(4, t.amount_sol);
    q.bind(5, t.buy_price);
    q.bind(6, t.open_date);
    // bind with an index alone stores NULL, which is how a trade without a close time gets into
    // the table.
    if (t.close_date) q.bind(7, *t.close_date); else q.bind(7);
    q.bind(8, t.status);
    q.bind(9, t.mode);
    q.bind(10, t.current_price);
    q.bind(11, t.take_profit_mode);
    q.bind(12, t.original_token_amount);
    q.bind(13, t.realized_pnl);
    if (t.net_pnl) q.bind(14, *t.net_pnl); else q.bind(14);
    q.bind(15, t.steps_json);
    q.exec();
    // The literal becomes part of the SQL text, so it carries its own quotes; only the id is
    // bound. The pairs run one by one in list order, so when a column appears twice the later
    // value stays.
    for (const auto& [column, literal] : t.raw) {
        SQLite::Statement u(db, "UPDATE trades SET " + column + " = " + literal + " WHERE id = ?1");
        u.bind(1, t.id);
        u.exec();
    }
}

inline void insert_trades(const std::filesystem::path& file, const std::vector<TradeSpec>& trades) {
    auto db = raw(file);
    // One transaction holds the whole list: if an insert throws, commit is not reached, the
    // destructor rolls back and no trade of the list remains.
    SQLite::Transaction tx(db);
    for (const auto& t : trades) insert_trade(db, t);
    tx.commit();
}

// One stored feed trade of `mint` at `price`.
struct PriceSpec {
    std::string mint;
    double price = 0.0;
    std::int64_t timestamp = 0;
};

inline void insert_prices(const std::filesystem::path& file, const std::vector<PriceSpec>& prices) {
    auto db = raw(file);
    SQLite::Transaction tx(db);
    int n = 0;
    for (const auto& p : prices) {
        SQLite::Statement q(db,
                            "INSERT INTO raw_transactions (signature, mint, trader_public_key, tx_type, token_amount, "
                            "sol_amount, v_tokens_in_bonding_curve, v_sol_in_bonding_curve, price, market_cap_sol, "
                            "pool, timestamp) VALUES (?1, ?2, 'trader', 'buy', 1, 1, 1, 1, ?3, 1, 'pump', ?4)");
        // The counter makes signatures differ within one call even for equal mint and time, as in
        // sig-0-MintA-5 and sig-1-MintA-5. It restarts at 0 in the next call.
        q.bind(1, "sig-" + std::to_string(n++) + "-" + p.mint + "-" + std::to_string(p.timestamp));
        q.bind(2, p.mint);
        q.bind(3, p.price);
        q.bind(4, p.timestamp);
        q.exec();
    }
    tx.commit();
}

// Steps as stored in steps_json: (sell percentage, status, step P&L or none).
struct StepSpec {
    double sell_percentage;
    std::string status;
    std::optional<double> step_pnl;
    double target = 10.0;
};

// Builds the JSON by hand, numbering the ids tp1, tp2 and so on. std::to_string prints six
// decimals, so 25 becomes 25.000000 and 0.0000001 becomes zero. The status goes in unescaped and
// must hold no quotes or backslashes. No steps give [].
inline std::string steps_json(const std::vector<StepSpec>& steps) {
    std::string out = "[";
    int n = 0;
    for (const auto& s : steps) {
        if (n > 0) out += ",";
        out += R"({"id":"tp)" + std::to_string(++n) + R"(","profit_pct_target":)" + std::to_string(s.target) +
               R"(,"sell_percentage":)" + std::to_string(s.sell_percentage) + R"(,"status":")" + s.status + "\"";
        // A step without P&L leaves the key out rather than writing null.
        if (s.step_pnl) out += R"(,"step_pnl":)" + std::to_string(*s.step_pnl);
        out += "}";
    }
    return out + "]";
}

inline std::vector<std::string> ids_of(const std::vector<model::TradeRecord>& trades) {
    std::vector<std::string> ids;
    for (const auto& t : trades) ids.push_back(t.id);
    return ids;
}

}  // namespace vexarin::database::test::queries
