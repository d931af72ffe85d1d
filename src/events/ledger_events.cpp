#include "events/ledger_events.hpp"

#include <string>

namespace vexarin::events {

Event ledger_balance_updated(std::string_view wallet_id, std::int64_t now_ms) {
    return {"balance-updated", core::Json{{"timestamp", now_ms}, {"wallet_id", std::string(wallet_id)}}};
}

}  // namespace vexarin::events
