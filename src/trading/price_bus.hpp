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
//
// A sell engine follows one token: subscribe_mint gives it a receiver that
// is woken only for that token's updates (mint_updates.hpp) and otherwise
// sees the bus as any receiver does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/broadcast.hpp"
#include "core/json.hpp"
#include "model/live_token_data.hpp"
#include "trading/mint_updates.hpp"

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

    explicit PriceUpdateBus(std::size_t capacity = DEFAULT_CAPACITY);

    // Shares the update with every current receiver; how many there are.
    std::size_t publish(PriceUpdate update);
    std::size_t publish(SharedPriceUpdate update);

    // A receiver of every update published after this call.
    PriceUpdateReceiver subscribe() { return channel_.subscribe(); }
    // A receiver of the mint's updates published after this call, woken for
    // no other token's.
    MintUpdateReceiver subscribe_mint(std::string mint) { return MintUpdateReceiver(mints_, std::move(mint)); }

    // False while nobody listens: a publisher may then skip building updates.
    // Ends the bus: receivers drain what is kept and then learn it is closed
    // (the sell engines end). Later publishes are dropped.
    void close();

    bool wants_updates() const { return receiver_count() > 0; }
    // Receivers of the whole bus and of one mint together.
    std::size_t receiver_count() const { return channel_.receiver_count() + mints_->receivers(); }
    std::size_t capacity() const { return channel_.capacity(); }

private:
    core::Broadcast<SharedPriceUpdate> channel_;
    std::shared_ptr<detail::MintRing> mints_;
    // Closes the mint receivers' side with the last copy of the bus, as the
    // broadcast closes itself.
    std::shared_ptr<void> mints_closer_;
};

// The update the radar publishes for a freshly rebuilt token.
PriceUpdate price_update_from_token(model::LiveTokenData token, std::int64_t now_ms);

}  // namespace vexarin::trading
