// Records for the token-store suites: a feed trade and a metadata row with
// every stored field set, built from the few values a test cares about.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "model/token_records.hpp"

namespace vexarin::database::test {

// The price is stored as given and is not worked out from the amounts, which stay fixed, so a test
// must not expect price, token_amount and sol_amount to agree with each other.
inline model::RawTransaction feed_trade(std::string signature, std::string mint, std::int64_t timestamp, double price,
                                 std::string tx_type = "buy") {
    model::RawTransaction t;
    t.signature = std::move(signature);
    t.mint = std::move(mint);
    t.trader_public_key = "Trader1111111111111111111111111111111111111";
    t.tx_type = std::move(tx_type);
    // The fractional part would be lost if the amount were ever stored as an integer, so a
    // comparison after reading it back would show it.
    t.token_amount = 35'000.125;
    t.sol_amount = 0.25;
    t.v_tokens_in_bonding_curve = 1'000'000'000.0;
    t.v_sol_in_bonding_curve = 30.5;
    t.price = price;
    t.market_cap_sol = 28.75;
    t.pool = "pump";
    t.timestamp = timestamp;
    return t;
}

// Everything but the mint is constant, so two records built for the same mint are equal and can
// serve as the expected value of a round trip.
inline model::TokenMetadata token_metadata(std::string mint) {
    model::TokenMetadata m;
    m.mint = std::move(mint);
    m.name = "Pepe Coin";
    m.symbol = "PEPE";
    m.image = "https://example.invalid/pepe.png";
    m.description = "a frog";
    m.created_on = "https://pump.fun";
    m.twitter = "https://x.com/pepe";
    m.telegram = "https://t.me/pepe";
    m.website = "https://pepe.example";
    m.uri = "https://ipfs.example/meta.json";
    m.fetched_at = 1'700'000'000'000;
    m.creation_block = 250'000'000;
    m.bundle_count = 3;
    m.decimals = 6;
    m.mayhem_mode = true;
    m.total_supply = 1e15;
    m.initial_bonding_curve_supply = 7.93e14;
    m.dev_initial_buy = 3.5e13;
    m.initial_price = 2.8e-8;
    m.dev_address = "Dev111111111111111111111111111111111111111";
    return m;
}

// SQLite switches autocommit off while an explicit transaction or an outermost savepoint is open,
// so a result of 0 means that one has not been finished yet.
inline bool in_transaction(Database& db) { return ::sqlite3_get_autocommit(db.connection().getHandle()) == 0; }

}  // namespace vexarin::database::test
