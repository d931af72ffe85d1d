// What the front end learns of the live feed connection: whether it is
// starting, connecting, open, waiting to reconnect (and until when) or
// stopped for good. The feed client and its supervisor publish each change;
// the app plugs in a listener that announces it to the pages, and the
// "get_feed_connection_status" command reads the newest state.
//
//   feed::publish_feed_status({FeedLinkState::reconnecting, clock.now() + delay, &clock});
//   feed::FeedConnectionStatus now = feed::current_feed_status();
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/clock.hpp"

namespace vexarin::feed {

enum class FeedLinkState {
    starting,      // the feed client has not run yet
    connecting,    // a connection is being opened
    connected,     // a connection's read loop is running
    reconnecting,  // waiting before the next attempt
    stopped,       // the supervisor gave up (duplicate connection, too many failures)
};

// The state's name on the wire: "starting", "connecting", …
std::string_view feed_link_state_name(FeedLinkState state);

struct FeedConnectionStatus {
    FeedLinkState state = FeedLinkState::starting;
    // When the next attempt is due (reconnecting only), on `clock`.
    std::optional<core::Clock::time_point> next_attempt;
    const core::Clock* clock = nullptr;

    // Milliseconds until the next attempt from now (never below 0); nothing
    // when no attempt is scheduled.
    std::optional<long long> retry_in_ms() const;
};

using FeedStatusListener = std::function<void(const FeedConnectionStatus&)>;

// Records `status` and hands it to the listener; changes are announced in
// the order they are recorded (a throwing listener is logged and ignored).
void publish_feed_status(FeedConnectionStatus status);
FeedConnectionStatus current_feed_status();

// The one listener of the process; an empty function removes it.
void set_feed_status_listener(FeedStatusListener listener);

}  // namespace vexarin::feed
