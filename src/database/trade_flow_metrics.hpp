// Buy and sell counts straight from the stored feed trades of a token: the
// last minute with its ratio, all time, the refresh pass that stores both in
// token_features for every token active in the last hour, the developer-sell
// check, and the bundle count (buys in the token's creation block).
//
// A trade's side is the tx_type text: the one-minute and all-time counts
// take "buy" and "sell" exactly as stored; the bundle count takes any letter
// case. Times are Unix milliseconds; every window excludes its cut-off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/database.hpp"

namespace vexarin::database {

struct BuySellMetrics1m {
    std::int32_t buys = 0;
    std::int32_t sells = 0;
    // buys / sells; the number of buys itself when there was no sell.
    double ratio = 0.0;

    bool operator==(const BuySellMetrics1m&) const = default;
};

struct BuySellCounts {
    std::int32_t buys = 0;
    std::int32_t sells = 0;

    bool operator==(const BuySellCounts&) const = default;
};

// Trades newer than now_ms - 60 s. Fails only when a statement cannot be
// prepared; a count that cannot be read is 0.
core::Result<BuySellMetrics1m> calculate_buy_sell_metrics_1m_at(Database& db, std::string_view mint,
                                                                std::int64_t now_ms);

// All trades of the mint; same failure rule.
core::Result<BuySellCounts> calculate_total_buy_sell_counts(Database& db, std::string_view mint);

// One token's counts as the refresh pass stores them.
struct BuySellFeatures {
    std::string mint;
    BuySellMetrics1m minute;
    BuySellCounts total;

    bool operator==(const BuySellFeatures&) const = default;
};

// The refresh pass in steps (the pool's sweep): the next mints after `after`
// (in byte order, "" for the first) with a trade newer than one hour before
// `now_ms`, at most `limit` of them and at most `steps` distinct stored mints
// looked at, each with its counts. `next` is where the following step starts,
// empty once every stored mint was looked at. Each step walks the mints by
// the trade key, one seek per mint, never the hour's trades.
struct BuySellStep {
    std::vector<BuySellFeatures> features;
    std::string next;
};
core::Result<BuySellStep> compute_buy_sell_step(Database& db, std::string_view after, std::int64_t now_ms,
                                                std::size_t limit, std::size_t steps);
// Writes each token's counts as the refresh pass does (row updated or
// inserted); rows that cannot be written are logged as the pass logs them,
// never returned.
core::Status write_buy_sell_features(Database& db, const std::vector<BuySellFeatures>& features,
                                     std::int64_t now_ms);

// Writes both kinds of counts into token_features (updating the mint's row,
// or inserting one) for every mint with a trade newer than one hour before
// now_ms. Fails only when the mint list cannot be queried; a mint whose
// counts cannot be computed is skipped, and write failures are logged, not
// returned.
core::Status update_all_buy_sell_metrics_1m_at(Database& db, std::int64_t now_ms);

// Whether `dev_address` sold the mint within the last `minutes`. A window
// too large for the clock's range covers all time; a negative one is empty.
core::Result<bool> has_dev_sold_recently(Database& db, std::string_view mint, std::string_view dev_address,
                                         std::int64_t minutes);
core::Result<bool> has_dev_sold_recently_at(Database& db, std::string_view mint, std::string_view dev_address,
                                            std::int64_t minutes, std::int64_t now_ms);

// Counts the buys in the token's creation block, stores the count in
// tokens_metadata.bundle_count (0 included) and logs 10 or more. A token
// without metadata or creation block is left alone and succeeds. When the
// count itself cannot be taken, the stored count is kept and the error
// returned.
core::Status calculate_bundle_count(Database& db, std::string_view mint);

}  // namespace vexarin::database
