// Shared by the suites of the trade writers (opening, live updates, take-profit
// steps, updates and removal): a store opened with a fake token cache, trade
// rows put in and read back through a side connection, and sample records.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "database/database.hpp"
#include "database/sql_value.hpp"
#include "model/trade_record.hpp"
#include "database/trade_row.hpp"
#include "db_test_util.hpp"
#include "support/fake_token_cache.hpp"

namespace vexarin::database::test::trade_writes {

using Columns = std::vector<std::pair<std::string, SqlValue>>;

inline constexpr std::int64_t kOpenDate = 1'700'000'000'000;

inline void bind_value(SQLite::Statement& q, int index, const SqlValue& v) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) q.bind(index);
            else q.bind(index, x);
        },
        v);
}

// Puts in one trade row by raw SQL: an open simulation trade of "MintA"
// bought for 1 SOL at 0.001, unless `columns` says otherwise (NULL and values
// of the wrong kind included).
inline void put_trade(SQLite::Database& db, const std::string& id, const Columns& columns = {}) {
    std::map<std::string, SqlValue> row = {
        {"id", id},
        {"mint", std::string("MintA")},
        {"symbol", std::string("SYM")},
        {"name", std::string("Token")},
        {"amount_sol", 1.0},
        {"buy_price", 0.001},
        {"open_date", kOpenDate},
        {"status", std::string("open")},
        {"mode", std::string("simulation")},
    };
    for (const auto& [name, value] : columns) row[name] = value;
    std::string names, marks;
    int n = 0;
    for (const auto& [name, value] : row) {
        names += (n ? ", " : "") + name;
        marks += (n ? ", ?" : "?") + std::to_string(n + 1);
        ++n;
    }
    SQLite::Statement q(db, "INSERT INTO trades (" + names + ") VALUES (" + marks + ")");
    int i = 0;
    for (const auto& [name, value] : row) bind_value(q, ++i, value);
    q.exec();
}

// One stored cell of a trade; the test fails when there is no such trade.
inline SqlValue cell(SQLite::Database& db, const std::string& id, const std::string& column) {
    SQLite::Statement q(db, "SELECT " + column + " FROM trades WHERE id = ?1");
    q.bind(1, id);
    if (!q.executeStep()) {
        ADD_FAILURE() << "no trade " << id;
        return nullptr;
    }
    const auto& c = q.getColumn(0);
    switch (c.getType()) {
        case SQLITE_INTEGER: return SqlValue(static_cast<std::int64_t>(c.getInt64()));
        case SQLITE_FLOAT: return SqlValue(c.getDouble());
        case SQLITE_TEXT: return SqlValue(c.getString());
        default: return nullptr;
    }
}

inline double real_cell(SQLite::Database& db, const std::string& id, const std::string& column) {
    auto v = cell(db, id, column);
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    ADD_FAILURE() << column << " of " << id << " is not a number";
    return -12345.0;
}

inline std::optional<std::string> text_cell(SQLite::Database& db, const std::string& id, const std::string& column) {
    auto v = cell(db, id, column);
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (!std::holds_alternative<std::nullptr_t>(v)) ADD_FAILURE() << column << " of " << id << " is not text";
    return std::nullopt;
}

inline bool is_null(SQLite::Database& db, const std::string& id, const std::string& column) {
    return std::holds_alternative<std::nullptr_t>(cell(db, id, column));
}

// The whole stored trade through the shared row reader.
inline model::TradeRecord stored_trade(SQLite::Database& db, const std::string& id) {
    SQLite::Statement q(db, "SELECT " + trade_column_list() + " FROM trades WHERE id = ?1");
    q.bind(1, id);
    if (!q.executeStep()) {
        ADD_FAILURE() << "no trade " << id;
        return {};
    }
    auto record = build_trade_record_from_row(q);
    if (!record) {
        ADD_FAILURE() << record.error();
        return {};
    }
    return std::move(record).value();
}

inline std::vector<model::TradeStep> stored_steps(SQLite::Database& db, const std::string& id) {
    auto text = text_cell(db, id, "steps_json");
    auto steps = model::steps_from_json_text(text.value_or("null"));
    if (!steps) ADD_FAILURE() << steps.error();
    return steps ? std::move(steps).value() : std::vector<model::TradeStep>{};
}

inline model::TradeStep step(std::string id, double target, std::string status = "pending") {
    model::TradeStep s;
    s.id = std::move(id);
    s.profit_pct_target = target;
    s.sell_percentage = 33.0;
    s.status = model::parse_step_status(status).value();
    return s;
}

inline model::LiveTokenData token(std::string mint, double score, std::optional<std::string> macd) {
    model::LiveTokenData t;
    t.mint = std::move(mint);
    t.comprehensive_score = score;
    t.macd_signal = std::move(macd);
    t.current_price = 0.0042;
    t.current_market_cap = 52000.0;
    t.transaction_count = 321;
    t.risk_level = "low";
    t.zone_category = "hot";
    t.top_wallet_ratio = 0.12;
    return t;
}

inline bool in_transaction(Database& db) { return ::sqlite3_get_autocommit(db.connection().getHandle()) == 0; }

// A store on a fresh file, with a fake token cache, and a side connection
// for putting rows in and looking at what was committed.
class TradeStoreTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        OpenOptions options;
        options.token_cache = cache_;
        db_.emplace(open_ok(options));
        side_.emplace(raw(file()));
    }

    Database& db() { return *db_; }
    SQLite::Database& side() { return *side_; }

    std::int64_t count(const std::string& sql) { return side().execAndGet(sql).getInt64(); }

    std::shared_ptr<testing::FakeTokenCache> cache_ = std::make_shared<testing::FakeTokenCache>();
    std::optional<Database> db_;
    std::optional<SQLite::Database> side_;
};

}  // namespace vexarin::database::test::trade_writes
