// What the chart commands answer: a token's chart statistics, one trade as a
// point of the live chart, and the two answers built from them. Plain values;
// their JSON forms are in cache/chart_json.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/live_token_data.hpp"

namespace vexarin::cache::charts {

// The statistics shown beside a chart (not the database pool's token and
// transaction counts, which share the short name).
struct TokenStats {
    double current_price = 0.0;       // price of the latest trade; 0 without trades
    double market_cap = 0.0;          // market_cap_sol of the latest trade; 0 without trades
    double price_change_1h = 0.0;     // percent; 0 when it cannot be computed, may be non-finite
    double price_change_total = 0.0;  // the same over 24 hours
    double volume_24h = 0.0;          // absolute SOL of the trades of the last 24 hours
    std::int64_t total_transactions = 0;  // every record of the list, trades or not
    std::int64_t buy_count = 0;
    std::int64_t sell_count = 0;

    bool operator==(const TokenStats&) const = default;
};

// One trade on the live chart.
struct LiveChartPoint {
    std::int64_t timestamp = 0;  // the trade's timestamp_ms
    double price = 0.0;
    double volume = 0.0;  // absolute SOL amount

    bool operator==(const LiveChartPoint&) const = default;
};

struct ChartDataResponse {
    std::string mint;
    std::string timeframe;  // the candle width in seconds followed by "s"
    std::vector<model::OHLCVData> data;
    TokenStats stats;
};

struct LiveChartDataResponse {
    std::string mint;
    std::vector<LiveChartPoint> data;
    TokenStats stats;
};

}  // namespace vexarin::cache::charts
