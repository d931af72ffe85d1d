// The price bus: every token update of the radar reaches the buy worker and
// every sell engine through it.
//
//   auto bus = std::make_shared<PriceUpdateBus>();
//   auto rx = bus->subscribe();
//   bus->publish(price_update_from_token(token, now_ms));
//   auto next = co_await rx.recv();   // shared update, Lagged{n} or Closed
//
// The radar publishes in-process, right after a token's rebuild (radar/
// token_update_seam.hpp); events that pages emit never reach the bus. One
// update is built per token update and shared by pointer among all
// receivers. publish never blocks and never fails: with nobody subscribed
// the update is dropped (and not even built, see wants_updates), and a
// receiver that falls more than the capacity behind is told how many it
// missed and goes on with the oldest update still kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/broadcast.hpp"
#include "core/json.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::trading {

// One token update on the bus, shared read-only by every receiver.
struct PriceUpdate {
    std::string mint;
    std::optional<std::string> source;
    std::optional<std::int64_t> timestamp;  // Unix ms
    // The token's record as the cache holds it after the update; absent when
    // the publisher had none.
    std::optional<model::LiveTokenData> token;
    // The event payload, when the update came from one.
    std::optional<core::Json> payload;
};

using SharedPriceUpdate = std::shared_ptr<const PriceUpdate>;
using PriceUpdateReceiver = core::BroadcastReceiver<SharedPriceUpdate>;

// The source named in updates that the radar publishes.
inline constexpr std::string_view RADAR_SOURCE = "radar";

class PriceUpdateBus {
public:
    static constexpr std::size_t DEFAULT_CAPACITY = 2048;

    explicit PriceUpdateBus(std::size_t capacity = DEFAULT_CAPACITY) : channel_(capacity) {}

    // Shares the update with every current receiver; how many there are.
    std::size_t publish(PriceUpdate update);
    std::size_t publish(SharedPriceUpdate update);

    // A receiver of every update published after this call.
    PriceUpdateReceiver subscribe() { return channel_.subscribe(); }

    // False while nobody listens: a publisher may then skip building updates.
    // Ends the bus: receivers drain what is kept and then learn it is closed
    // (the sell engines end). Later publishes are dropped.
    void close() { channel_.close(); }

    bool wants_updates() const { return channel_.receiver_count() > 0; }
    std::size_t receiver_count() const { return channel_.receiver_count(); }
    std::size_t capacity() const { return channel_.capacity(); }

private:
    core::Broadcast<SharedPriceUpdate> channel_;
};

// The update the radar publishes for a freshly rebuilt token.
PriceUpdate price_update_from_token(const model::LiveTokenData& token, std::int64_t now_ms);

}  // namespace vexarin::trading
