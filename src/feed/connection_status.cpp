/*
 * Keeps the newest feed status and one listener on a process-wide board. Publishing stores the
 * status and picks up the listener under the inner lock, then calls the listener with just the
 * ordering lock held. A listener may therefore read the status or replace the listener, but must
 * not publish on the same thread, since that would lock `order` twice.
 */
#include "feed/connection_status.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "core/log.hpp"
#include "core/process_state.hpp"

namespace vexarin::feed {
namespace {

const core::Logger LOG{"vexarin::feed::status"};

struct Board {
    // Held while a change is recorded and announced, so the pages hear the
    // changes in the order they were recorded.
    std::mutex order;
    std::mutex mutex;
    FeedConnectionStatus status;
    std::shared_ptr<const FeedStatusListener> listener;
};

Board& board() { return core::state<Board>(); }

}  // namespace

std::string_view feed_link_state_name(FeedLinkState state) {
    switch (state) {
        case FeedLinkState::starting: return "starting";
        case FeedLinkState::connecting: return "connecting";
        case FeedLinkState::connected: return "connected";
        case FeedLinkState::reconnecting: return "reconnecting";
        case FeedLinkState::stopped: return "stopped";
    }
    return "starting";
}

std::optional<long long> FeedConnectionStatus::retry_in_ms() const {
    // `clock` is not owned, so it must outlive the copies of the status that point to it. An
    // attempt due in 1500 ms gives 1500; one that was due 200 ms ago gives 0.
    if (!next_attempt || clock == nullptr) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next_attempt - clock->now()).count();
    return left > 0 ? static_cast<long long>(left) : 0LL;
}

void publish_feed_status(FeedConnectionStatus status) {
    Board& b = board();
    std::lock_guard ordered(b.order);
    std::shared_ptr<const FeedStatusListener> listener;
    {
        std::lock_guard lock(b.mutex);
        b.status = status;
        // The shared pointer keeps this listener alive through the call below, even if another one
        // is set meanwhile.
        listener = b.listener;
    }
    if (!listener || !*listener) return;
    try {
        (*listener)(status);
    } catch (const std::exception& e) {
        LOG.warn("⚠️ [WEBSOCKET] Feed status not announced: {}", e.what());
    }
}

FeedConnectionStatus current_feed_status() {
    Board& b = board();
    std::lock_guard lock(b.mutex);
    return b.status;
}

void set_feed_status_listener(FeedStatusListener listener) {
    Board& b = board();
    std::lock_guard lock(b.mutex);
    // An empty function is stored as a null pointer, which publishing tests before it calls.
    b.listener = listener ? std::make_shared<const FeedStatusListener>(std::move(listener)) : nullptr;
}

}  // namespace vexarin::feed
