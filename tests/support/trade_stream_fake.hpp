// A loopback SOL/USDT trade stream: a websocket server whose messages are
// trades in the exchange's layout (tests/data/sol_usd_stream/trade.json) with
// the price "p" of the test's choosing.
//
//   TradeStreamFake stream;
//   options.url = stream.url();
//   ASSERT_TRUE(stream.server.wait_for_connections(1));
//   stream.send_trade(0, "187.42");          // "p":"187.42"
//   stream.send_trade(0, 187.42);            // "p":187.42 (a number: no trade)
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "support/loopback_ws_server.hpp"

namespace vexarin::testing {

class TradeStreamFake {
public:
    // The stream's address, with the path the exchange uses.
    std::string url() const { return server.url("/ws/solusdt@trade"); }

    // The fixture trade with "p" set to `price` (a JSON string, a number,
    // null...); a discarded value removes "p".
    static std::string trade(const nlohmann::json& price);

    void send_trade(LoopbackWsServer::ConnectionId id, const nlohmann::json& price) { server.send(id, trade(price)); }

    LoopbackWsServer server;
};

}  // namespace vexarin::testing
