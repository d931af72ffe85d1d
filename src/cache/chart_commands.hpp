// The front end's chart commands, read from the mint's newest 5000 stored
// trades:
//   get_chart_data       {mint, timeframe, limit?}: candles of the timeframe
//                        (parse_timeframe_to_seconds), each from the 15th on
//                        with a 14-candle RSI, the newest `limit` of them,
//                        and the token's statistics (charts::ChartDataResponse)
//   get_live_chart_data  {mint}: one point per trade, newest first, and the
//                        statistics (charts::LiveChartDataResponse)
//   get_live_chart_points {mint, limit}: the newest `limit` stored records,
//                        oldest first, as the live chart draws them: four
//                        columns {"timestamp_ms", "price", "sol_amount",
//                        "comprehensive_score"} of equal length (a score not
//                        stored is null); a tenth of the records' full text
// All answer "Database not available" without a pool and the store's error
// text when the read fails; they store nothing and emit nothing.
//
//   cache::register_chart_commands(router, runtime);
#pragma once

#include "runtime/runtime.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::cache {

// The commands find the pool through the runtime's owned_pool (the
// application object's, with its bounded wait).
void register_chart_commands(shell::CommandRouter& router, const runtime::Runtime& rt);

}  // namespace vexarin::cache
