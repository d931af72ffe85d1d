// Price candles and chart statistics from a token's stored trades.
//
// A trade here is a RawTransaction whose tx_type is exactly "buy" or "sell";
// other records (the creation, odd spellings) are not trades. Lists come in
// any order (the store hands out newest first); the processor orders by
// timestamp_ms itself, keeping the list order among equal times.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cache/chart_records.hpp"
#include "cache/trade_rows.hpp"
#include "model/live_token_data.hpp"
#include "model/token_records.hpp"

namespace vexarin::cache::charts {

using model::OHLCVData;
using model::RawTransaction;

// Exactly "buy" or "sell" (compared by length and letters, without a call).
inline bool is_trade(const RawTransaction& t) {
    const std::string& k = t.tx_type;
    if (k.size() == 3) return k[0] == 'b' && k[1] == 'u' && k[2] == 'y';
    return k.size() == 4 && k[0] == 's' && k[1] == 'e' && k[2] == 'l' && k[3] == 'l';
}

inline bool is_trade(const TradeRow& t) { return t.is(kExactBuy) || t.is(kExactSell); }

// The start (Unix seconds) of the candle interval that holds a time: the
// second (timestamp_ms / 1000, truncated) less its remainder by the
// timeframe (0 for a timeframe beyond the signed range).
std::int64_t candle_interval_start(std::int64_t timestamp_ms, std::uint64_t timeframe_seconds);

// The steps by which a candle takes its trades in time order, the same for
// every builder of candles: opened by its first trade, each trade added
// (its own first too), closed by its latest.
inline void open_candle(OHLCVData& c, std::int64_t start_seconds, double price) {
    c = OHLCVData{};
    c.timestamp = start_seconds * 1000;  // |start| <= |timestamp_ms| / 1000: cannot overflow
    c.open = price;
    c.low = std::numeric_limits<double>::infinity();
}
inline void add_to_candle(OHLCVData& c, double price, double sol_amount) {
    if (price > c.high) c.high = price;  // NaN prices leave high and low alone
    if (price < c.low) c.low = price;
    c.volume += std::fabs(sol_amount);
}
inline void close_candle(OHLCVData& c, double price, std::optional<double> score) {
    c.close = price;
    c.comprehensive_score = score;
}

// The records ordered by timestamp_ms, oldest first, equal times in list
// order (a stable sort), as pointers into `records`. Linear for a list that
// is already ordered either way, as the store's lists are.
std::vector<const RawTransaction*> oldest_first(std::span<const RawTransaction> records);
std::vector<const TradeRow*> oldest_first(std::span<const TradeRow> records);

class ChartDataProcessor {
public:
    // One candle per `timeframe_seconds` interval that holds a trade, oldest
    // first, the running interval included; intervals without trades give no
    // candle. Interval starts are multiples of the timeframe in Unix seconds
    // (the second being timestamp_ms / 1000 truncated toward zero). Empty for
    // timeframe 0.
    static std::vector<OHLCVData> calculate_ohlcv_dynamic(std::span<const RawTransaction> transactions,
                                                          std::uint64_t timeframe_seconds);
    // The same over rows already ordered as oldest_first gives them.
    static std::vector<OHLCVData> calculate_ohlcv_ordered(std::span<const TradeRow* const> ordered,
                                                          std::uint64_t timeframe_seconds);

    // The candles whose interval started before the interval that holds now
    // (now_millis, or `now_ms`), in the given order. Empty for timeframe 0.
    static std::vector<OHLCVData> get_closed_candles_only(std::span<const OHLCVData> candles,
                                                          std::uint64_t timeframe_seconds);
    static std::vector<OHLCVData> get_closed_candles_only(std::span<const OHLCVData> candles,
                                                          std::uint64_t timeframe_seconds, std::int64_t now_ms);
    // The same in place: removes the candles get_closed_candles_only leaves
    // out (for time-ordered candles, the running one at the end), keeping the
    // order of the rest.
    static void keep_closed_candles_only(std::vector<OHLCVData>& candles, std::uint64_t timeframe_seconds,
                                         std::int64_t now_ms);

    // The latest trade's price and market cap, the 1 h and 24 h price
    // changes (0 when absent), the trade volume of the last 24 hours and the
    // record counts, measured from now_millis or `now_ms`. Of trades with
    // equal times the one later in the list is the latest.
    static TokenStats get_token_stats(std::span<const RawTransaction> transactions);
    static TokenStats get_token_stats(std::span<const RawTransaction> transactions, std::int64_t now_ms);

    // The latest trade's price against the earliest trade at most `hours`
    // old, in percent. Absent with fewer than two trades or no trade inside
    // the window; 0 when that trade is the latest one; not finite when the
    // reference price is 0.
    static std::optional<double> calculate_price_change(std::span<const RawTransaction> transactions,
                                                        std::uint64_t hours);
    static std::optional<double> calculate_price_change(std::span<const RawTransaction> transactions,
                                                        std::uint64_t hours, std::int64_t now_ms);
};

}  // namespace vexarin::cache::charts
