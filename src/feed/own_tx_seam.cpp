/*
 * Keeps the detector and the wallet key source in slots of the shared feed state, where a new
 * registration replaces the old; a reader's shared pointer keeps the object it took alive.
 */
#include "feed/own_tx_seam.hpp"

#include "core/slot.hpp"
#include "feed/feed_state.hpp"

namespace vexarin::feed {
namespace {

core::Slot<OwnTxDetector>& detector_slot() { return feed_state().own_tx_detector; }

core::Slot<const WalletKeySource>& key_source_slot() { return feed_state().wallet_key_source; }

}  // namespace

void set_own_tx_detector(std::shared_ptr<OwnTxDetector> detector) { detector_slot().set(std::move(detector)); }

std::shared_ptr<OwnTxDetector> own_tx_detector() { return detector_slot().get(); }

void set_wallet_public_key_source(WalletKeySource source) {
    // An empty function is stored as null, so the reader's one null test covers both never
    // registered and cleared.
    key_source_slot().set(source ? std::make_shared<const WalletKeySource>(std::move(source)) : nullptr);
}

std::optional<std::string> cached_wallet_public_key() {
    // Called outside the slot's lock: the source has its own.
    const std::shared_ptr<const WalletKeySource> source = key_source_slot().get();
    if (!source) return std::nullopt;
    return (*source)();
}

}  // namespace vexarin::feed
