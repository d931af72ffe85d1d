// Stored feed trades and token metadata written with plain SQL on a side
// connection, for the suites that read them back through the store.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db_test_util.hpp"

namespace vexarin::database::test::trade_flow {

struct Trade {
    std::string mint = "MintAAAAAAAAAAAAAAAA";
    std::string tx_type = "buy";
    std::int64_t timestamp = 0;
    double price = 1.0;
    double sol_amount = 0.1;
    std::string trader = "trader";
    std::optional<std::int64_t> block;
    std::string signature;  // generated when empty
};

struct Metadata {
    std::string mint = "MintAAAAAAAAAAAAAAAA";
    std::optional<std::string> name = "Token";
    std::optional<std::string> symbol = "TOK";
    std::optional<std::string> image = "https://img.example/t.png";
    std::optional<std::string> twitter;
    std::optional<std::string> telegram;
    std::optional<std::string> website;
    std::int64_t fetched_at = 1'700'000'000'000;
    std::optional<std::int64_t> creation_block;
    std::int64_t bundle_count = 0;
};

// Writes rows into one file through its own connection.
class Rows {
public:
    // Fixture writes need not survive a crash.
    explicit Rows(const std::filesystem::path& file) : db_(raw(file)) { db_.exec("PRAGMA synchronous = OFF"); }

    void trade(const Trade& t) {
        SQLite::Statement q(db_,
                            "INSERT INTO raw_transactions (signature, mint, trader_public_key, tx_type, token_amount,"
                            " sol_amount, v_tokens_in_bonding_curve, v_sol_in_bonding_curve, price, market_cap_sol,"
                            " pool, timestamp, inserted_at, block) VALUES (?1, ?2, ?3, ?4, 1000, ?5, 1, 1, ?6, 30,"
                            " 'pump', ?7, ?7, ?8)");
        q.bind(1, t.signature.empty() ? "sig-" + std::to_string(++serial_) : t.signature);
        q.bind(2, t.mint);
        q.bind(3, t.trader);
        q.bind(4, t.tx_type);
        q.bind(5, t.sol_amount);
        q.bind(6, t.price);
        q.bind(7, t.timestamp);
        if (t.block) {
            q.bind(8, *t.block);
        } else {
            q.bind(8);
        }
        q.exec();
    }

    // One trade per price, one second apart, the last at `newest`.
    void prices(const std::string& mint, const std::vector<double>& prices, std::int64_t newest) {
        const auto n = static_cast<std::int64_t>(prices.size());
        for (std::int64_t i = 0; i < n; ++i) {
            trade({.mint = mint, .timestamp = newest - (n - 1 - i) * 1000, .price = prices[static_cast<std::size_t>(i)]});
        }
    }

    void metadata(const Metadata& m) {
        SQLite::Statement q(db_,
                            "INSERT INTO tokens_metadata (mint, name, symbol, image, twitter, telegram, website, uri,"
                            " fetched_at, creation_block, bundle_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7,"
                            " 'https://meta.example/x.json', ?8, ?9, ?10)");
        q.bind(1, m.mint);
        bind_optional(q, 2, m.name);
        bind_optional(q, 3, m.symbol);
        bind_optional(q, 4, m.image);
        bind_optional(q, 5, m.twitter);
        bind_optional(q, 6, m.telegram);
        bind_optional(q, 7, m.website);
        q.bind(8, m.fetched_at);
        if (m.creation_block) {
            q.bind(9, *m.creation_block);
        } else {
            q.bind(9);
        }
        q.bind(10, m.bundle_count);
        q.exec();
    }

    SQLite::Database& db() { return db_; }

private:
    static void bind_optional(SQLite::Statement& q, int index, const std::optional<std::string>& value) {
        if (value) {
            q.bind(index, *value);
        } else {
            q.bind(index);
        }
    }

    SQLite::Database db_;
    int serial_ = 0;
};

}  // namespace vexarin::database::test::trade_flow
