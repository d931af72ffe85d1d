// The comprehensive score: the number by which the whole system ranks tokens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cache/trade_rows.hpp"
#include "model/live_token_data.hpp"
#include "model/token_records.hpp"

namespace vexarin::cache {

// The score stage of the token rebuild. `trades` are the token's newest stored
// trades, newest first (the rebuild's one read); `record` is the record under
// construction, whose behaviour and activity fields this fills. Returns the
// score (in [0.1, 100] for a non-empty list).
double calculate_comprehensive_score_with_real_data(const std::string& mint, model::LiveTokenData& record,
                                                    const std::vector<model::RawTransaction>& trades,
                                                    std::int64_t now_ms);
// The same over a list's rows (see trade_rows.hpp).
double calculate_comprehensive_score_with_real_data(const std::string& mint, model::LiveTokenData& record,
                                                    const TradeRows& trades, std::int64_t now_ms);

}  // namespace vexarin::cache
