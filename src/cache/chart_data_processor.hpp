// Price candles from a token's stored trades.
//
// A trade here is a RawTransaction whose tx_type is exactly "buy" or "sell";
// other records (the creation, odd spellings) are not trades. Lists come in
// any order (the store hands out newest first); the processor orders by
// timestamp_ms itself, keeping the list order among equal times.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "database/live_token_data.hpp"
#include "database/token_records.hpp"

namespace vexarin::cache::charts {

using database::OHLCVData;
using database::RawTransaction;

// The records ordered by timestamp_ms, oldest first, equal times in list
// order (a stable sort), as pointers into `records`. Linear for a list that
// is already ordered either way, as the store's lists are.
std::vector<const RawTransaction*> oldest_first(std::span<const RawTransaction> records);

class ChartDataProcessor {
public:
    // One candle per `timeframe_seconds` interval that holds a trade, oldest
    // first, the running interval included; intervals without trades give no
    // candle. Interval starts are multiples of the timeframe in Unix seconds
    // (the second being timestamp_ms / 1000 truncated toward zero). Empty for
    // timeframe 0.
    static std::vector<OHLCVData> calculate_ohlcv_dynamic(std::span<const RawTransaction> transactions,
                                                          std::uint64_t timeframe_seconds);
    // The same over records already ordered as oldest_first gives them.
    static std::vector<OHLCVData> calculate_ohlcv_ordered(std::span<const RawTransaction* const> ordered,
                                                          std::uint64_t timeframe_seconds);

    // The candles whose interval started before the interval that holds now
    // (now_millis, or `now_ms`), in the given order. Empty for timeframe 0.
    static std::vector<OHLCVData> get_closed_candles_only(std::span<const OHLCVData> candles,
                                                          std::uint64_t timeframe_seconds);
    static std::vector<OHLCVData> get_closed_candles_only(std::span<const OHLCVData> candles,
                                                          std::uint64_t timeframe_seconds, std::int64_t now_ms);
};

}  // namespace vexarin::cache::charts
