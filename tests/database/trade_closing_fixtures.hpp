// Shared by the trade-closing suites: stored trades built column by column on
// a side connection, the stored trade read back, a store opened with a fake
// token cache, and a cache that notes whether the store's connection was
// inside a transaction when it was asked.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "database/db_test_util.hpp"
#include "model/trade_record.hpp"
#include "database/trade_row.hpp"
#include "support/fake_token_cache.hpp"

namespace vexarin::database::test::trade_closing {

// One stored trade. Text columns given as nullopt are stored as NULL;
// `steps_sql` and the `*_sql` overrides are SQL expressions, for values of
// the wrong kind (an integer step list, a text amount).
struct TradeSeed {
    std::string id;
    std::string mint = "MintAAA";
    std::string status = "open";
    double amount_sol = 1.0;
    double buy_price = 1.0;
    double max_change_pct = 0.0;
    double current_price = 1.5;
    double remaining_token_amount = 0.0;
    double total_sold_sol = 0.0;
    double realized_pnl = 0.0;
    std::int64_t open_date = 1'700'000'000'000;
    std::optional<std::string> steps_json = "[]";
    std::optional<std::string> image;
    std::optional<std::string> close_reason;
    std::optional<std::string> steps_sql;
    std::optional<std::string> buy_price_sql;
    std::optional<std::string> amount_sql;
    std::optional<std::string> open_date_sql;
};

inline void insert_trade(const std::filesystem::path& file, const TradeSeed& s) {
    auto db = raw(file);
    const std::string sql =
        "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, open_date, status, max_change_pct, "
        "current_price, remaining_token_amount, total_sold_sol, realized_pnl, steps_json, image, close_reason) "
        "VALUES (?1, ?2, 'SYM', 'Name', " +
        s.amount_sql.value_or("?3") + ", " + s.buy_price_sql.value_or("?4") + ", " + s.open_date_sql.value_or("?5") +
        ", ?6, ?7, ?8, ?9, ?10, ?11, " + s.steps_sql.value_or("?12") + ", ?13, ?14)";
    SQLite::Statement q(db, sql);
    q.bind(1, s.id);
    q.bind(2, s.mint);
    if (!s.amount_sql) q.bind(3, s.amount_sol);
    if (!s.buy_price_sql) q.bind(4, s.buy_price);
    if (!s.open_date_sql) q.bind(5, s.open_date);
    q.bind(6, s.status);
    q.bind(7, s.max_change_pct);
    q.bind(8, s.current_price);
    q.bind(9, s.remaining_token_amount);
    q.bind(10, s.total_sold_sol);
    q.bind(11, s.realized_pnl);
    if (!s.steps_sql) {
        if (s.steps_json) q.bind(12, *s.steps_json); else q.bind(12);
    }
    if (s.image) q.bind(13, *s.image); else q.bind(13);
    if (s.close_reason) q.bind(14, *s.close_reason); else q.bind(14);
    q.exec();
}

// The stored trade as the shared row reader sees it.
inline model::TradeRecord read_trade(const std::filesystem::path& file, const std::string& id) {
    auto db = raw(file);
    SQLite::Statement q(db, "SELECT " + trade_column_list() + " FROM trades WHERE id = ?1");
    q.bind(1, id);
    if (!q.executeStep()) {
        ADD_FAILURE() << "no trade " << id;
        return {};
    }
    auto record = build_trade_record_from_row(q);
    if (!record) {
        ADD_FAILURE() << "trade " << id << " unreadable: " << record.error();
        return {};
    }
    return std::move(record).value();
}

// One stored cell as "typeof:value" text, e.g. "null:", "real:1.5", "text:[]".
inline std::string cell_of(const std::filesystem::path& file, const std::string& id, const std::string& column) {
    auto db = raw(file);
    SQLite::Statement q(db, "SELECT typeof(" + column + "), " + column + " FROM trades WHERE id = ?1");
    q.bind(1, id);
    if (!q.executeStep()) return "missing";
    return q.getColumn(0).getString() + ":" + q.getColumn(1).getText("");
}

// The whole stored row as text, to show that a close left it alone.
inline std::string row_text(const std::filesystem::path& file, const std::string& id) {
    auto db = raw(file);
    SQLite::Statement q(db, "SELECT * FROM trades WHERE id = ?1");
    q.bind(1, id);
    if (!q.executeStep()) return "missing";
    std::string out;
    for (int i = 0; i < q.getColumnCount(); ++i) {
        out += std::string(q.getColumnName(i)) + "=" + q.getColumn(i).getText("NULL") + ";";
    }
    return out;
}

inline model::TradeStep step(std::string id, std::string status) {
    model::TradeStep s;
    s.id = std::move(id);
    s.profit_pct_target = 15.0;
    s.sell_percentage = 25.0;
    s.status = model::parse_step_status(status).value();
    return s;
}

inline std::vector<std::string> step_statuses(const model::TradeRecord& trade) {
    std::vector<std::string> out;
    for (const auto& s : trade.steps) out.emplace_back(model::to_string(s.status));
    return out;
}

inline model::LiveTokenData cached_token(std::string mint, double score, std::optional<std::string> macd) {
    model::LiveTokenData t;
    t.mint = std::move(mint);
    t.comprehensive_score = score;
    t.macd_signal = std::move(macd);
    t.current_price = 0.0021;
    t.current_market_cap = 45'000.0;
    t.transaction_count = 321;
    t.zone_category = "hot";
    return t;
}

// Answers like a token cache holding `token`, and notes for every question
// whether `watched` (the store's connection) had a transaction open.
class TransactionProbeCache final : public TokenCacheView {
public:
    sqlite3* watched = nullptr;
    std::optional<model::LiveTokenData> token;
    mutable std::vector<bool> asked_inside_transaction;

    std::optional<model::LiveTokenData> get_cached_token_mem(std::string_view) const override {
        asked_inside_transaction.push_back(watched != nullptr && ::sqlite3_get_autocommit(watched) == 0);
        return token;
    }
};

inline bool transaction_open(Database& db) { return ::sqlite3_get_autocommit(db.connection().getHandle()) == 0; }

// The picture the strategy would give of a token; stands in for the real
// debug snapshot builder.
inline core::Json fake_debug_snapshot(const model::LiveTokenData& token) {
    return core::Json{{"candles", 3}, {"mint", token.mint}, {"rsi", 55.5}};
}

// A store on a fresh file in a temporary directory with a fake token cache
// (and the fake debug builder).
class ClosingTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        OpenOptions options;
        options.token_cache = cache_;
        options.debug_snapshot = fake_debug_snapshot;
        db_.emplace(open_ok(options));
    }

    Database& db() { return *db_; }
    void seed(const TradeSeed& s) { insert_trade(file(), s); }
    model::TradeRecord trade(const std::string& id) { return read_trade(file(), id); }
    std::string cell(const std::string& id, const std::string& column) { return cell_of(file(), id, column); }

    std::shared_ptr<testing::FakeTokenCache> cache_ = std::make_shared<testing::FakeTokenCache>();
    std::optional<Database> db_;
};

}  // namespace vexarin::database::test::trade_closing
