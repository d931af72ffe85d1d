// The realtime balance manager's price monitor: every period (the first look
// at once) it reads the open trades of every mode, looks each one's token up
// in the token cache and, when any price moved, asks for one recalculation
// (PriceChange with the first moved token) and waits for it. Tokens that are
// not cached are skipped.
//
// A token's price counts as moved when it is seen for the first time, when
// its last counted price is 360,000 ms old or older, or when it differs from
// that price by more than 1 % (either way; from a counted price of 0 any other
// price is a move). A moved price is counted before the recalculation is
// asked for, so a failed one is not asked again until the price moves again.
// With no open trade the monitor says so at most once a minute.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "balances/balance_trigger.hpp"
#include "balances/snapshot_calculation.hpp"
#include "core/asio.hpp"
#include "core/clock.hpp"
#include "model/trade_record.hpp"

namespace vexarin::balances {

class RealtimeBalanceManager;

inline constexpr std::int64_t PRICE_RECHECK_MILLIS = 360'000;
inline constexpr double PRICE_MOVE_PERCENT = 1.0;

class PriceWatch {
public:
    // Whether `price` counts as a move of the mint's price at `now_ms`; a move
    // is remembered as the mint's last counted price.
    bool moved(const std::string& mint, double price, std::int64_t now_ms);

private:
    struct Seen {
        double price = 0.0;
        std::int64_t at_ms = 0;
    };
    std::unordered_map<std::string, Seen> last_;
};

struct PriceTick {
    std::optional<PriceChange> change;  // the first token that moved
    std::size_t moved = 0;              // tokens that moved
};

// One look over the open trades.
PriceTick look_at_prices(PriceWatch& watch, const std::vector<model::TradeRecord>& trades,
                         const PriceLookup& cached_price, std::int64_t now_ms);

// Runs until the manager is gone.
core::Task<void> price_monitoring_loop(std::weak_ptr<RealtimeBalanceManager> manager, BalanceSources sources,
                                       core::Clock& clock, core::Clock::duration period);

}  // namespace vexarin::balances
