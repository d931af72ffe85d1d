// The feed's registration points: what app/ plugs in at start, held by the
// process state (core/process_state.hpp).
#pragma once

#include <functional>
#include <mutex>

#include "core/slot.hpp"
#include "feed/own_tx_seam.hpp"

namespace vexarin::feed {

class AntiCloneFilter;
class MetadataService;
class RadarOperations;

struct FeedState {
    core::Slot<RadarOperations> radar_operations;
    core::Slot<AntiCloneFilter> anti_clone_filter;
    std::mutex anti_clone_fill;  // held by the first fill only, so two first callers share one filter
    core::Slot<OwnTxDetector> own_tx_detector;
    core::Slot<const WalletKeySource> wallet_key_source;
    core::Slot<MetadataService> metadata_service;
    core::Slot<std::function<void()>> deferred_metadata_restart;
};

FeedState& feed_state();

}  // namespace vexarin::feed
