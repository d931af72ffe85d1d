// Sales that went through on chain but whose record failed to be written:
// kept for the life of the process, per trade (and per take-profit step), so
// that the next attempt records the swap it already has instead of swapping
// the same tokens a second time.
//
//   keep_unrecorded_sale(trade_id, "", sale);            // the close failed
//   if (auto kept = find_unrecorded_sale(trade_id, "")) ... // record *kept, no swap
//   forget_unrecorded_sale(trade_id, "");                // once recorded
//
// An empty step id stands for the trade's full sale.
#pragma once

#include <optional>
#include <string>

#include "trading/real_sale.hpp"

namespace vexarin::trading {

void keep_unrecorded_sale(const std::string& trade_id, const std::string& step_id, RealSaleResult sale);
std::optional<RealSaleResult> find_unrecorded_sale(const std::string& trade_id, const std::string& step_id);
void forget_unrecorded_sale(const std::string& trade_id, const std::string& step_id);

}  // namespace vexarin::trading
