// Everything a token rebuild computes once its reads are done: from the
// metadata row and the trades (newest first, as read once) to the finished
// live record with its comprehensive score. No I/O, no clock: the caller
// passes what it read and when.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cache/rebuild_settings.hpp"
#include "cache/sol_price_seam.hpp"
#include "cache/trade_rows.hpp"
#include "model/live_token_data.hpp"
#include "model/token_records.hpp"

namespace vexarin::cache {

struct RebuildContext {
    double sol_usd_price = FALLBACK_SOL_USD_PRICE;
    std::int64_t now_ms = 0;
    std::uint64_t timeframe_seconds = 0;  // 0: one price point per trade, no candles
    MacdPeriods macd;
};

// The start record for an empty list. Otherwise totals, prices, market cap
// and liquidity in US dollars, 24 h change, holder figures, display texts,
// velocity, indicators, one-minute counts, Bollinger and RSI values, the
// closed candles with their RSI and Bollinger series, and last the score;
// a flat price history ends the work after the velocity (no indicators,
// counts or score).
model::LiveTokenData build_token_record(const std::string& mint, const model::TokenMetadata& metadata,
                                           const std::vector<model::RawTransaction>& newest_first,
                                           const RebuildContext& context);
// The same over the list's rows (a trade window hands them out without
// copying a text per trade; a list read from the store is turned into them
// first, so every stage reads its trades one way).
model::LiveTokenData build_token_record(const std::string& mint, const model::TokenMetadata& metadata,
                                           const TradeRows& newest_first, const RebuildContext& context);

}  // namespace vexarin::cache
