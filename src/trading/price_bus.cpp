#include "trading/price_bus.hpp"

#include <utility>

namespace vexarin::trading {

std::size_t PriceUpdateBus::publish(PriceUpdate update) {
    // Nobody to share it with: not even the pointer is made.
    if (!wants_updates()) return 0;
    return publish(std::make_shared<const PriceUpdate>(std::move(update)));
}

std::size_t PriceUpdateBus::publish(SharedPriceUpdate update) { return channel_.send(std::move(update)); }

PriceUpdate price_update_from_token(const model::LiveTokenData& token, std::int64_t now_ms) {
    PriceUpdate update;
    update.mint = token.mint;
    update.source = std::string(RADAR_SOURCE);
    update.timestamp = now_ms;
    update.token = token;
    return update;
}

}  // namespace vexarin::trading
