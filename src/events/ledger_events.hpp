// The balance ledger changed a wallet's balance or recorded a trade's fees:
//
//   balance-updated   {timestamp, wallet_id}
//
// (The settings commands send "balance-updated" with the realtime balance
// instead: config_events.hpp.) The timestamp is Unix milliseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "events/event.hpp"

namespace vexarin::events {

Event ledger_balance_updated(std::string_view wallet_id, std::int64_t now_ms);

// What the balance ledger announces its changes through: the application
// handle, and the clock of the stamp (now_millis unless a test sets it).
class EventEmitter {
public:
    explicit EventEmitter(std::shared_ptr<shell::AppHandle> app, std::function<std::int64_t()> now_millis = {});

    // Emits "balance-updated" for the wallet, stamped now; never suspends.
    // Error: "Failed to emit balance update: {e}" with the framework's text.
    core::Status emit_balance_updated(std::string_view wallet_id) const;

private:
    std::shared_ptr<shell::AppHandle> app_;
    std::function<std::int64_t()> now_millis_;
};

}  // namespace vexarin::events
