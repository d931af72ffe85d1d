#include "feed/own_tx_seam.hpp"

#include <mutex>

namespace vexarin::feed {
namespace {
std::mutex slot_mutex;
std::shared_ptr<OwnTxDetector> detector_slot;
std::shared_ptr<const WalletKeySource> key_source_slot;
}  // namespace

void set_own_tx_detector(std::shared_ptr<OwnTxDetector> detector) {
    std::lock_guard lock(slot_mutex);
    detector_slot = std::move(detector);
}

std::shared_ptr<OwnTxDetector> own_tx_detector() {
    std::lock_guard lock(slot_mutex);
    return detector_slot;
}

void set_wallet_public_key_source(WalletKeySource source) {
    auto shared = source ? std::make_shared<const WalletKeySource>(std::move(source)) : nullptr;
    std::lock_guard lock(slot_mutex);
    key_source_slot = std::move(shared);
}

std::optional<std::string> cached_wallet_public_key() {
    std::shared_ptr<const WalletKeySource> source;
    {
        std::lock_guard lock(slot_mutex);
        source = key_source_slot;
    }
    // Called outside the lock: the source has its own.
    if (!source) return std::nullopt;
    return (*source)();
}

}  // namespace vexarin::feed
