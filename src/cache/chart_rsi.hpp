// The RSI the candle chart shows: for every candle from the 15th on, a plain
// average of the last 14 close-to-close gains and losses, recomputed per
// candle (no smoothing from one candle to the next). The streaming RSI of the
// indicator set is a different series.
#pragma once

#include <cstddef>
#include <span>

#include "model/live_token_data.hpp"

namespace vexarin::cache::charts {

inline constexpr std::size_t CHART_RSI_PERIOD = 14;

// Sets rsi_value of candles[CHART_RSI_PERIOD..] (oldest first) and clears it
// before; with fewer than CHART_RSI_PERIOD candles none gets one. A window
// without losses is 100, also when it holds no gain either. Answers how many
// candles got a value.
std::size_t fill_chart_rsi(std::span<model::OHLCVData> candles);

}  // namespace vexarin::cache::charts
