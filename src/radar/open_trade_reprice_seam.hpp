// The re-price of a token's open trades as the radar sees it: a function to
// call with the token's new price after each rebuild. The trades and their
// in-memory figures belong to the trade layer above the radar, which app/
// plugs in at start-up; until then a re-price does nothing and succeeds.
//
//   radar::set_open_trade_repricer([](auto pool, std::string mint, double price) { … });
//   auto repriced = co_await radar::reprice_open_trades(pool, mint, price);
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::radar {

using OpenTradeRepricer = std::function<core::Task<core::Status>(
    std::shared_ptr<database_pool::DatabasePool> pool, std::string mint, double price)>;

// Replaces the registered re-price; an empty function unregisters it.
void set_open_trade_repricer(OpenTradeRepricer repricer);

// The registered re-price's outcome, or success when none is registered.
core::Task<core::Status> reprice_open_trades(std::shared_ptr<database_pool::DatabasePool> pool, std::string mint,
                                             double price);

}  // namespace vexarin::radar
