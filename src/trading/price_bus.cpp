#include "trading/price_bus.hpp"

#include <utility>

namespace vexarin::trading {

std::size_t PriceUpdateBus::publish(PriceUpdate update) {
    // Nobody to share it with: not even the pointer is made.
    if (!wants_updates()) return 0;
    return publish(std::make_shared<const PriceUpdate>(std::move(update)));
}

PriceUpdateBus::PriceUpdateBus(std::size_t capacity)
    : channel_(capacity),
      mints_(std::make_shared<detail::MintRing>(capacity)),
      mints_closer_(nullptr, [ring = mints_](void*) { ring->close(); }) {}

std::size_t PriceUpdateBus::publish(SharedPriceUpdate update) {
    const std::size_t mint_receivers = update ? mints_->send(update) : 0;
    return channel_.send(std::move(update)) + mint_receivers;
}

void PriceUpdateBus::close() {
    channel_.close();
    mints_->close();
}

PriceUpdate price_update_from_token(model::LiveTokenData token, std::int64_t now_ms) {
    PriceUpdate update;
    update.mint = token.mint;
    update.source = std::string(RADAR_SOURCE);
    update.timestamp = now_ms;
    update.token = std::move(token);
    return update;
}

}  // namespace vexarin::trading
