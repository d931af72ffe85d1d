// A small store the pool suites ask about, put in before each test:
//
//   trades   t-open    MintA open, bought 1 SOL at 0.001 two hours ago
//            t-steps   MintB open, partial_steps with steps tp1 (+10 %) and
//                      tp2 (+50 %), 1000 tokens, opened an hour ago
//            t-closed  MintA closed a day ago with +1 SOL
//            t-real    MintC (no metadata) closed two days ago, mode real, -0.5 SOL
//            t-ancient MintA closed 400 days ago
//   tokens   MintA (no creation block, developer DevA), MintB (block 100),
//            MintZ (fetched long ago, never traded)
//   feed     a1 MintA buy 0.001 30 min ago, a2 MintA sell by DevA 0.003
//            10 min ago, a3 MintA buy 0.002 5 min ago, b1 MintB buy 0.01
//            3 h ago in block 100
//   configs  "macd" {"fast":12,"slow":26}, "broken" holding text that is
//            not JSON
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <type_traits>
#include <utility>
#include <variant>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/wall_clock.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/sql_value.hpp"
#include "database/token_metadata_store.hpp"
#include "model/trade_record.hpp"
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool_fixture.hpp"
#include "database_pool/test_jobs.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "database_pool/trade_write_jobs.hpp"

namespace vexarin::database_pool::test {

inline constexpr std::int64_t kMinute = 60'000;
inline constexpr std::int64_t kHour = 60 * kMinute;
inline constexpr std::int64_t kDay = 24 * kHour;

inline model::RawTransaction feed_trade(std::string signature, std::string mint, std::int64_t timestamp,
                                           double price, std::string side = "buy",
                                           std::string trader = "Trader1111111111111111111111111111111111111") {
    model::RawTransaction t;
    t.signature = std::move(signature);
    t.mint = std::move(mint);
    t.trader_public_key = std::move(trader);
    t.tx_type = std::move(side);
    t.token_amount = 1000.0;
    t.sol_amount = 0.5;
    t.v_tokens_in_bonding_curve = 1'000'000'000.0;
    t.v_sol_in_bonding_curve = 30.0;
    t.price = price;
    t.market_cap_sol = 30.0;
    t.pool = "pump";
    t.timestamp = timestamp;
    return t;
}

inline model::TokenMetadata token(std::string mint, std::int64_t fetched_at,
                                     std::optional<std::int64_t> creation_block = std::nullopt,
                                     std::optional<std::string> dev = std::nullopt) {
    model::TokenMetadata m;
    m.mint = std::move(mint);
    m.name = "Name of " + m.mint;
    m.symbol = "SYM";
    m.uri = "https://example.invalid/" + m.mint + ".json";
    m.fetched_at = fetched_at;
    m.creation_block = creation_block;
    m.dev_address = std::move(dev);
    return m;
}

inline model::TradeRecord trade_record(std::string id, std::string mint, std::string status) {
    model::TradeRecord t;
    t.id = std::move(id);
    t.mint = std::move(mint);
    t.symbol = "SYM";
    t.name = "Token";
    t.amount_sol = 1.0;
    t.buy_price = 0.001;
    t.open_date = core::now_millis();
    t.status = model::parse_trade_status(status).value();
    t.mode = model::TradeMode::simulation;
    t.take_profit_mode = "sell_all";
    return t;
}

using Columns = std::vector<std::pair<std::string, database::SqlValue>>;

// One trade row by raw SQL: an open simulation trade of MintA bought for
// 1 SOL at 0.001, unless `columns` says otherwise.
inline void put_trade(SQLite::Database& db, const std::string& id, const Columns& columns = {}) {
    std::map<std::string, database::SqlValue> row = {
        {"id", id},
        {"mint", std::string("MintA")},
        {"symbol", std::string("SYM")},
        {"name", std::string("Token")},
        {"amount_sol", 1.0},
        {"buy_price", 0.001},
        {"open_date", std::int64_t{1'700'000'000'000}},
        {"status", std::string("open")},
        {"mode", std::string("simulation")},
    };
    for (const auto& [name, value] : columns) row[name] = value;
    std::vector<std::string> names;
    std::vector<std::string> marks;
    for (const auto& [name, value] : row) {
        names.push_back(name);
        marks.push_back("?" + std::to_string(names.size()));
    }
    SQLite::Statement q(db, fmt::format("INSERT INTO trades ({}) VALUES ({})", fmt::join(names, ", "),
                                        fmt::join(marks, ", ")));
    int i = 0;
    for (const auto& [name, value] : row) {
        ++i;
        std::visit(
            [&](const auto& v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::nullptr_t>) {
                    q.bind(i);
                } else {
                    q.bind(i, v);
                }
            },
            value);
    }
    q.exec();
}

class SeededPoolTest : public PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (HasFatalFailure()) return;
        now_ = core::now_millis();
        const std::string steps =
            R"([{"id":"tp1","profit_pct_target":10.0,"sell_percentage":50.0,"status":"pending"},)"
            R"({"id":"tp2","profit_pct_target":50.0,"sell_percentage":50.0,"status":"pending"}])";
        put_trade(side(), "t-open",
                  {{"open_date", now_ - 2 * kHour}, {"max_change_pct", 5.0}, {"current_price", 0.001}});
        put_trade(side(), "t-steps",
                  {{"mint", std::string("MintB")},
                   {"open_date", now_ - kHour},
                   {"take_profit_mode", std::string("partial_steps")},
                   {"original_token_amount", 1000.0},
                   {"remaining_token_amount", 1000.0},
                   {"steps_json", steps}});
        put_trade(side(), "t-closed",
                  {{"open_date", now_ - 2 * kDay},
                   {"close_date", now_ - kDay},
                   {"status", std::string("closed")},
                   {"sell_price", 0.002},
                   {"change_pct", 100.0},
                   {"pnl", 1.0},
                   {"realized_pnl", 1.0},
                   {"net_pnl", 1.0}});
        put_trade(side(), "t-real",
                  {{"mint", std::string("MintC")},
                   {"mode", std::string("real")},
                   {"open_date", now_ - 3 * kDay},
                   {"close_date", now_ - 2 * kDay},
                   {"status", std::string("closed")},
                   {"sell_price", 0.0005},
                   {"pnl", -0.5},
                   {"realized_pnl", -0.5},
                   {"net_pnl", -0.5}});
        put_trade(side(), "t-ancient",
                  {{"open_date", now_ - 401 * kDay},
                   {"close_date", now_ - 400 * kDay},
                   {"status", std::string("closed")},
                   {"sell_price", 0.0011},
                   {"pnl", 0.1},
                   {"realized_pnl", 0.1},
                   {"net_pnl", 0.1}});

        // The store's own writers on a connection of the test's, so that the
        // pool's follow-ups see nothing of the seeding.
        auto db = database::Database::open(file());
        ASSERT_TRUE(db) << db.error();
        for (const auto& m : {token("MintA", now_ - 3 * kHour, std::nullopt, "DevA"),
                              token("MintB", now_ - 2 * kHour, 100), token("MintZ", 1'600'000'000'000)}) {
            auto st = database::insert_token_metadata(*db, m);
            ASSERT_TRUE(st) << st.error();
        }
        auto b1 = feed_trade("b1", "MintB", now_ - 3 * kHour, 0.01);
        b1.block = 100;
        for (const auto& t : {feed_trade("a1", "MintA", now_ - 30 * kMinute, 0.001),
                              feed_trade("a2", "MintA", now_ - 10 * kMinute, 0.003, "sell", "DevA"),
                              feed_trade("a3", "MintA", now_ - 5 * kMinute, 0.002), b1}) {
            auto st = database::insert_raw_transaction(*db, t);
            ASSERT_TRUE(st) << st.error();
        }
        side().exec(fmt::format(
            "INSERT INTO custom_configs (key, config, updated_at) VALUES ('macd', '{{\"fast\":12,\"slow\":26}}', {0}),"
            " ('broken', 'not json', {0})",
            now_));
    }

    std::int64_t now_ = 0;
};

}  // namespace vexarin::database_pool::test
