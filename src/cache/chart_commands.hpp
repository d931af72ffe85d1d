// The front end's chart commands, read from the mint's newest 5000 stored
// trades:
//   get_chart_data       {mint, timeframe, limit?}: candles of the timeframe
//                        (parse_timeframe_to_seconds), each from the 15th on
//                        with a 14-candle RSI, the newest `limit` of them,
//                        and the token's statistics (charts::ChartDataResponse)
//   get_live_chart_data  {mint}: one point per trade, newest first, and the
//                        statistics (charts::LiveChartDataResponse)
// Both answer "Database not available" without a pool and the store's error
// text when the read fails; they store nothing and emit nothing.
//
//   cache::register_chart_commands(router, clock);
#pragma once

#include "core/clock.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::cache {

// `clock` measures the bounded wait for the application object's pool.
void register_chart_commands(shell::CommandRouter& router, core::Clock& clock = core::system_clock());

}  // namespace vexarin::cache
