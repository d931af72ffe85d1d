// What the feed connection hands each text message to. The read loop awaits
// handle_message before reading the next message: a sink that queues returns
// once the message is queued, so a full queue holds the socket back. The sink
// reports its own failures (the connection discards them).
#pragma once

#include <string>

#include "core/asio.hpp"

namespace vexarin::feed {

class FeedMessageSink {
public:
    virtual ~FeedMessageSink() = default;
    virtual core::Task<void> handle_message(std::string text) = 0;
};

}  // namespace vexarin::feed
