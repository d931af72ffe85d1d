// Radar snapshots: the compact record of one token (MiniTokenSnapshot) that
// the radar's short lists and the token subscriptions send to the front end,
// and the list of the best-scored cached tokens in that form.
//
//   auto snapshot = co_await radar::get_radar_mini_snapshot(runtime, std::nullopt);  // the 500 best
//   core::OrderedJson first = (*snapshot)[0];                               // 20 keys, nulls kept
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::radar {

// How many tokens a snapshot holds when no limit is given.
inline constexpr std::uint64_t kSnapshotDefaultLimit = 500;

// Texts are absent when blank (only white space); a text that is not blank
// is kept as it is, surrounding white space included.
struct MiniTokenSnapshot {
    std::string mint;
    std::optional<std::string> symbol;
    std::optional<std::string> price_formatted;
    std::optional<double> price_change_total;   // always set
    std::optional<double> comprehensive_score;  // always set
    std::optional<std::string> image;
    std::optional<std::string> market_cap_formatted;
    std::optional<double> tx_per_min;  // the token's transactions per minute; always set
    std::optional<std::string> age_formatted;
    std::optional<double> price_value;       // current price when above 0
    std::optional<double> market_cap_value;  // current market cap when above 0
    std::optional<double> liquidity_usd;
    std::optional<std::string> liquidity_formatted;  // set exactly when liquidity_usd is
    std::optional<std::string> score_color;          // always set
    std::optional<std::int64_t> holder_count;
    std::optional<double> top_10_holders_ratio;
    std::optional<double> dev_percentage;
    std::optional<std::string> website;
    std::optional<std::string> twitter;
    std::optional<std::string> telegram;

    bool operator==(const MiniTokenSnapshot&) const = default;
};

// All twenty keys in declaration order; absent values and non-finite numbers
// are null.
void to_json(core::OrderedJson& j, const MiniTokenSnapshot& snapshot);

// The compact form of one live record.
MiniTokenSnapshot to_mini_token_snapshot(const model::LiveTokenData& token);

// "#22c55e" from 80, "#84cc16" from 65, "#eab308" from 50, "#f97316" from
// 35, else (NaN too) "#ef4444".
std::string score_color(double score);

// Dollars with two decimals: "$1.23M" from a million, "$45.60K" from a
// thousand, else "$999.50".
std::string format_liquidity(double usd);

// The cached tokens (an empty cache is reloaded first), highest score first
// (NaN last, ties in the cache's order), cut to `limit` (500 when absent),
// each in compact form; the cache is read through the runtime's pool. Error:
// "Failed to get cached tokens: {e}".
core::Task<core::Result<std::vector<MiniTokenSnapshot>>> get_radar_mini_snapshot(runtime::Runtime rt,
                                                                                   std::optional<std::uint64_t> limit);

}  // namespace vexarin::radar
