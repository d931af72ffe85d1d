// The table raw_transactions: storing feed trades, one or a batch, and every
// query that reads them back without computing indicators: the newest trades
// of all mints, the trades of one mint, the mints active since a moment, a
// mint's first and last trade time, the token counts and three price queries.
//
// Times are Unix milliseconds. Storing replaces a trade with the same
// signature whole; inserted_at is always the time of writing.
//
// Read trades carry display texts: token amount with 2 decimals, SOL amount
// with 4, "$" and the price with 9 decimals (8 for get_all_transactions_for_mint),
// time_formatted "now" ("" for get_all_transactions_for_mint), timestamp_ms a
// copy of timestamp. Only get_all_transactions_for_mint reads `block`.
// price_change_total, volume_24h and rsi_value stay absent. A row that cannot
// be read fails the whole list.
//
// Errors are SQLite's messages or the cell reader's. The price queries give
// their neutral value (absent, 0.0) when the mint has no usable prices, and
// an error only when the database itself fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "database/database.hpp"
#include "model/token_records.hpp"

namespace vexarin::database {

core::Status insert_raw_transaction(Database& db, const model::RawTransaction& transaction);

// Whether a trade of the mint is stored (at or after `since_ms`, Unix ms),
// and whether a trade with the signature is stored: single-seek probes.
core::Result<bool> mint_has_transactions(Database& db, std::string_view mint);
core::Result<bool> mint_traded_since(Database& db, std::string_view mint, std::int64_t since_ms);
core::Result<bool> transaction_is_stored(Database& db, std::string_view signature);

// Sets the comprehensive score of the trade with the signature; returns the
// rows changed (0 when no such trade is stored).
core::Result<std::uint64_t> update_transaction_score(Database& db, std::string_view signature, double score);

// Sets one score into the trades with each of the signatures: the prepared
// UPDATE run once per signature. The inner list holds one outcome per
// signature, in order (success also when no such trade is stored, or
// SQLite's message for that signature alone, whose change is undone). Outside
// a transaction all of them run in one transaction of their own; inside the
// caller's, they become part of it. The outer error means nothing of them
// stands: their transaction could not begin or commit, or SQLite ended it
// while a signature failed (the caller's transaction is then gone as well).
core::Result<std::vector<core::Status>> update_transaction_scores(Database& db, std::span<const std::string> signatures,
                                                                 double score);

// All trades in one deferred transaction with one time of writing; returns
// how many were stored. A trade that fails is skipped silently; an empty list
// touches nothing. Fails (storing nothing) when the transaction cannot begin
// or commit, or when SQLite ends the transaction on its own while a trade
// fails.
core::Result<std::size_t> insert_raw_transactions_batch(Database& db, std::span<const model::RawTransaction> transactions);

// The newest `limit` trades of all mints, newest first.
core::Result<std::vector<model::RawTransaction>> get_recent_transactions(Database& db, std::uint64_t limit);

// At most `limit` trades of one mint: the newest first when `newest_first`
// is absent or true, else the oldest first. A limit beyond the signed 64-bit
// range fails before anything is read.
core::Result<std::vector<model::RawTransaction>> get_recent_transactions_by_mint(Database& db, std::string_view mint,
                                                                          std::uint64_t limit,
                                                                          std::optional<bool> newest_first = {});

// Every trade of one mint, oldest first.
core::Result<std::vector<model::RawTransaction>> get_all_transactions_for_mint(Database& db, std::string_view mint);

// The mints with a trade at or after `since_ms`, each once, the most recently
// traded first.
core::Result<std::vector<std::string>> get_all_token_mints_active_since(Database& db, std::int64_t since_ms);

// (first, last) trade time of a mint; nullopt when it has no trade.
core::Result<std::optional<std::pair<std::int64_t, std::int64_t>>> get_token_transaction_timestamps(
    Database& db, std::string_view mint);

// Counts of metadata rows, trades, and mints traded within the last hour and
// day (strictly newer than now minus the window). `_at` takes "now" as given.
core::Result<model::TokenStats> get_token_stats(Database& db);
core::Result<model::TokenStats> get_token_stats_at(Database& db, std::int64_t now_ms);

// The mints traded strictly after now minus an hour and now minus a day.
// `by_key` steps through the mints along the table's (mint, timestamp) key
// and reads each one's newest trade time (its cost follows the number of
// mints); `by_time` visits every trade of the day through the time index
// (for a table of the older layout, which has no such key). Both give the
// same counts; get_token_stats_at picks by the table's layout.
struct ActiveMintCounts {
    std::int64_t last_hour = 0;
    std::int64_t last_day = 0;

    bool operator==(const ActiveMintCounts&) const = default;
};
enum class ActiveMintPlan { by_key, by_time };
core::Result<ActiveMintCounts> count_active_mints(Database& db, std::int64_t now_ms, ActiveMintPlan plan);

// Current (the newest trade's, whatever its value), highest and lowest
// positive price of a mint; nullopt unless all three are above 0.
struct TokenPriceStats {
    double current = 0.0;
    double highest = 0.0;
    double lowest = 0.0;

    bool operator==(const TokenPriceStats&) const = default;
};
core::Result<std::optional<TokenPriceStats>> get_token_price_stats(Database& db, std::string_view mint);

// (highest − lowest) / lowest × 100 over the positive prices; 0.0 when there
// are none or the result is not finite.
core::Result<double> get_token_price_change(Database& db, std::string_view mint);

// Whole minutes (truncated) since the newest trade of the mint priced exactly
// `peak_price`; nullopt when there is none. `_at` takes "now" as given.
core::Result<std::optional<std::int64_t>> get_time_since_price_peak(Database& db, std::string_view mint,
                                                                    double peak_price);
core::Result<std::optional<std::int64_t>> get_time_since_price_peak_at(Database& db, std::string_view mint,
                                                                       double peak_price, std::int64_t now_ms);

}  // namespace vexarin::database
