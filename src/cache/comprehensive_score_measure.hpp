// What the comprehensive score measures in a token's trades: volumes, times,
// prices and the per-trader picture (concentration, repeated amounts, busy
// wallets), all in one pass over the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cache/trade_rows.hpp"
#include "model/token_records.hpp"

namespace vexarin::cache::scoring {

struct TradeQuantities {
    std::size_t trades = 0;
    double buy_volume = 0.0;   // SOL of trades whose type is exactly "buy"
    double sell_volume = 0.0;  // SOL of trades whose type is exactly "sell"
    double total_volume = 0.0;
    std::int64_t first_timestamp = 0;  // smallest
    std::int64_t last_timestamp = 0;   // greatest
    std::int64_t age_ms = 0;           // now − first (a first time below 10^12 read as seconds)
    double age_minutes = 1.0;          // whole minutes, at least 1
    std::int64_t ms_since_last_trade = 0;
    double minutes_since_last_trade = 0.0;  // whole minutes
    double volume_ratio = 1.0;
    double price_change = 0.0;  // percent, newest price against oldest
    double trades_per_minute = 0.0;
    std::size_t unique_traders = 0;
    double top_wallet_ratio = 0.0;      // percent of all trader volume
    std::size_t repeated_trades = 0;    // trades in a (trader, amount) group of 3 or more
    std::size_t active_traders = 0;     // 4 or more trades
    std::size_t heavy_traders = 0;      // 8 or more trades
    double trades_per_trader = 0.0;
    double avg_price = 0.0;
    double max_price = 0.0;  // never below 0
    double min_price = 0.0;  // +inf only for an empty list
};

// `trades` newest first, as the store returns them. An empty list gives the
// defaults with min_price +inf. When `trader_of_trade` is given it receives,
// per trade, its trader's number (0 … unique_traders − 1, by first sight).
TradeQuantities measure_trades(std::span<const model::RawTransaction> trades, std::int64_t now_ms,
                               std::vector<std::uint32_t>* trader_of_trade = nullptr);
// The same over a list's rows.
TradeQuantities measure_trades(const TradeRows& trades, std::int64_t now_ms);

// A SOL amount's identity as text with exactly four decimals: two amounts
// get the same key exactly when their four-decimal texts are equal, without
// writing the text (this runs for every trade of every rebuild).
struct AmountKey {
    std::int64_t value = 0;
    std::uint8_t kind = 0;
    bool operator==(const AmountKey&) const = default;
};
AmountKey amount_key(double sol_amount);

}  // namespace vexarin::cache::scoring
