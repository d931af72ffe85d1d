// The chain balance reader and the SOL/USD price feed of the running system:
// where their settings come from and how the commands reach the application
// object.
#pragma once

#include <chrono>
#include <memory>

#include "app/app_config.hpp"
#include "core/asio.hpp"
#include "core/clock.hpp"
#include "runtime/runtime.hpp"
#include "wallet/balance_commands.hpp"

namespace vexarin::wallet {
class BinanceWebSocket;
}

namespace vexarin::app {

// How long the price command waits for the application object's lock.
inline constexpr std::chrono::milliseconds PRICE_FEED_ACCESS_WAIT{100};

// The provider URLs from the settings file on every read.
wallet::RpcBalanceServices production_rpc_balance_services();

// The balance commands wired to the registry, the settings file and the
// wallet's cached public key.
wallet::BalanceCommandServices production_balance_services(const runtime::Runtime& rt);

// A feed streaming from config.sol_usd_stream_url on rt's executor and clock;
// a feed without a stream when the URL is empty.
std::shared_ptr<wallet::BinanceWebSocket> open_sol_price_feed(const runtime::Runtime& rt, const AppConfig& config);

// The registered application object's price feed, or null when there is no
// object or its lock stays busy for PRICE_FEED_ACCESS_WAIT on `clock`.
core::Task<std::shared_ptr<wallet::BinanceWebSocket>> get_binance_ws_safe(core::Clock& clock = core::system_clock());

}  // namespace vexarin::app
