// The payloads of the two events a stored feed trade can raise. Both are
// free-form objects (keys in ascending order on the wire); a number that is
// not finite is sent as null.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "model/token_records.hpp"

namespace vexarin::feed {

inline constexpr std::string_view kTransactionUpdateEvent = "transaction-update";
inline constexpr std::string_view kDevActionEvent = "dev_action";

// "transaction-update": the stored trade's sixteen fields (texts, numbers,
// both times in Unix ms, the four display texts, and comprehensive_score and
// rsi_value, null while absent).
core::Json transaction_update_payload(const model::RawTransaction& trade);

// "dev_action": the token developer traded; `new_holding` is the developer's
// holding after the trade, `dev_address` as stored in the metadata row.
core::Json dev_action_payload(const model::RawTransaction& trade, const std::string& dev_address,
                              double new_holding);

}  // namespace vexarin::feed
