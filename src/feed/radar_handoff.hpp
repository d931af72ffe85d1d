// How a stored feed trade reaches the radar. Outside an initialisation it is
// handed over at once, and the token's rebuild runs apart from the feed. While the radar initialises it is held
// (runtime::HeldRadarTrades) and the radar takes it at the end of its load;
// when that list is full the caller waits for room, so the feed holds back
// instead of growing without bound. Trades an initialisation left behind
// (one that ended without its hand-over) go first, in their order.
#pragma once

#include "core/asio.hpp"
#include "model/token_records.hpp"
#include "feed/feed_message_services.hpp"

namespace vexarin::feed {

// Returns once the trade is held or handed to the radar, never waiting for a
// rebuild: a step the trade starts runs on its own and its failure is logged
// here ("❌ Failed to process token transaction for cache: {}").
core::Task<void> hand_trade_to_radar(const FeedMessageServices& services, model::RawTransaction trade);

}  // namespace vexarin::feed
