// JSON forms of the chart records: keys in the records' declared order, a
// float that is not finite written as null. The candles inside a chart
// answer use the OHLCVData writer of model/token_json.hpp.
#pragma once

#include <string>

#include "cache/chart_records.hpp"
#include "core/json_fwd.hpp"

namespace vexarin::cache::charts {

void to_json(core::OrderedJson& j, const TokenStats& stats);
void to_json(core::OrderedJson& j, const LiveChartPoint& point);
void to_json(core::OrderedJson& j, const ChartDataResponse& response);
void to_json(core::OrderedJson& j, const LiveChartDataResponse& response);

// Compact text.
std::string to_json_text(const TokenStats& stats);
std::string to_json_text(const LiveChartPoint& point);
std::string to_json_text(const ChartDataResponse& response);
std::string to_json_text(const LiveChartDataResponse& response);

}  // namespace vexarin::cache::charts
