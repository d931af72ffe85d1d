// BinanceWebSocket: the SOL/USD price, kept current from the exchange's
// public SOL/USDT trade stream. Every USD figure of the agent (token records,
// trade notices, token lists) converts SOL with it.
//
//   auto feed = wallet::BinanceWebSocket::start(executor, options);   // streams at once
//   double usd_per_sol = feed->get_current_sol_usd_price();             // never waits
//
// The stream task connects (TLS; the path alone selects the trade stream,
// nothing is sent), takes the price "p" of every trade message and, after a
// failed connection, a close, a read error or the end of the stream, waits
// `reconnect_delay` and connects again, for as long as the feed is held. A
// price is taken only when it is a finite decimal above zero; any other
// message is skipped and the price keeps its last value, across reconnections
// too. Before this feed has read a price it answers the last price any feed
// of the process read, else FALLBACK_SOL_USD_PRICE (150 USD), logging one
// Warn line the first time the process falls back.
//
// The task holds only the feed's shared state: once the feed is released it
// ends at its next message or wake-up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cache/sol_price_seam.hpp"
#include "core/asio.hpp"
#include "core/clock.hpp"
#include "net/websocket_client.hpp"

namespace vexarin::wallet {

inline constexpr std::string_view DEFAULT_SOL_USD_STREAM_URL = "wss://stream.binance.com:9443/ws/solusdt@trade";
inline constexpr std::chrono::milliseconds SOL_USD_RECONNECT_DELAY{5000};

// The price of one trade message: the JSON object's "p" member, a string of
// decimal text giving a finite value above zero. Anything else: nothing.
std::optional<double> parse_trade_price(std::string_view message);

struct SolPriceStreamOptions {
    std::string url{DEFAULT_SOL_USD_STREAM_URL};
    core::Clock* clock = &core::system_clock();
    std::chrono::milliseconds reconnect_delay = SOL_USD_RECONNECT_DELAY;
    net::WebSocketOptions websocket;
};

class BinanceWebSocket final : public cache::SolUsdPriceSource {
public:
    // Spawns the stream task on a strand of `executor` and returns without
    // waiting for a connection. A URL that cannot be read is logged at Error
    // and no task runs (the feed then answers as before any price).
    static std::shared_ptr<BinanceWebSocket> start(core::Executor executor, SolPriceStreamOptions options);

    // A feed without a stream (no URL configured): it only ever falls back.
    BinanceWebSocket();
    ~BinanceWebSocket() override;
    BinanceWebSocket(const BinanceWebSocket&) = delete;
    BinanceWebSocket& operator=(const BinanceWebSocket&) = delete;

    // This feed's last price, else the process's last known one, else 150.
    double get_current_sol_usd_price() const;
    // The last price this feed read; nothing before its first.
    std::optional<double> received_price() const;
    // Whether the stream is connected at this instant.
    bool connected() const;
    // Text messages read so far, whether their price was taken or not.
    std::uint64_t messages_read() const;

    core::Task<std::optional<double>> current_sol_usd_price() override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The last price any feed of the process read; nothing before the first.
std::optional<double> last_known_sol_usd_price();

}  // namespace vexarin::wallet
