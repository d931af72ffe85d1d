#include "support/loopback_feed.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <utility>

#include "core/text.hpp"
#include "support/loopback_loop.hpp"

namespace vexarin::testing {

LoopbackFeed::LoopbackFeed() = default;

std::string LoopbackFeed::url() const { return server_.url("/"); }

std::string LoopbackFeed::refused_url() {
    return "ws://127.0.0.1:" + std::to_string(refused_loopback_port()) + "/";
}

bool LoopbackFeed::wait(const std::function<bool()>& done, const std::function<bool()>& block,
                        std::chrono::milliseconds timeout) const {
    if (!pump_) return block();
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        pump_();
    }
    return true;
}

bool LoopbackFeed::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
    return wait([&] { return server_.connection_count() >= count; },
                [&] { return server_.wait_for_connections(count, timeout); }, timeout);
}

bool LoopbackFeed::wait_for_close(ConnectionId id, std::chrono::milliseconds timeout) const {
    return wait([&] { return id < server_.connection_count() && !server_.is_open(id); },
                [&] { return server_.wait_for_close(id, timeout); }, timeout);
}

bool LoopbackFeed::wait_for_received(ConnectionId id, std::size_t count, std::chrono::milliseconds timeout) const {
    return wait([&] { return server_.messages(id).size() >= count; },
                [&] { return server_.wait_for_messages(id, count, timeout); }, timeout);
}

bool LoopbackFeed::wait_for_pings(ConnectionId id, std::size_t count, std::chrono::milliseconds timeout) const {
    return wait([&] { return pings_received(id).size() >= count; },
                [&] { return server_.wait_for_pings(id, count, timeout); }, timeout);
}

::testing::AssertionResult LoopbackFeed::expect_subscribed(ConnectionId id, std::chrono::milliseconds timeout) const {
    if (!wait_for_received(id, 1, timeout)) {
        return ::testing::AssertionFailure() << "connection " << id << " sent nothing";
    }
    const std::string first = server_.messages(id).front();
    if (first != kSubscription) {
        return ::testing::AssertionFailure() << "connection " << id << " opened with " << core::debug_quoted(first)
                                             << " instead of " << kSubscription;
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> LoopbackFeed::pings_received(ConnectionId id) const {
    if (id >= server_.connection_count()) return {};
    return server_.connection(id).pings;
}

std::vector<std::string> LoopbackFeed::pongs_received(ConnectionId id) const {
    if (id >= server_.connection_count()) return {};
    return server_.connection(id).pongs;
}

void LoopbackFeed::play(ConnectionId id, std::vector<FeedFrame> script) {
    for (auto& frame : script) {
        switch (frame.kind) {
            case FeedFrame::Kind::text:
                server_.send(id, std::move(frame.payload));
                break;
            case FeedFrame::Kind::binary:
                server_.send_binary(id, std::move(frame.payload));
                break;
            case FeedFrame::Kind::ping:
                server_.ping(id, std::move(frame.payload));
                break;
        }
    }
}

::testing::AssertionResult LoopbackFeed::ping_and_expect_pong(ConnectionId id, std::string payload,
                                                              std::chrono::milliseconds timeout) {
    if (id >= server_.connection_count()) return ::testing::AssertionFailure() << "no connection " << id;
    const std::size_t before = pongs_received(id).size();
    server_.ping(id, payload);
    const bool answered = wait([&] { return pongs_received(id).size() > before; },
                               [&] { return server_.wait_for_pongs(id, before + 1, timeout); }, timeout);
    if (!answered) {
        return ::testing::AssertionFailure() << "no pong after the ping " << core::debug_quoted(payload);
    }
    const std::string pong = server_.connection(id).pongs[before];
    if (pong != payload) {
        return ::testing::AssertionFailure() << "the ping " << core::debug_quoted(payload) << " was answered with "
                                             << core::debug_quoted(pong);
    }
    return ::testing::AssertionSuccess();
}

void LoopbackFeed::set_on_subscribed(std::function<void(ConnectionId)> handler) {
    server_.set_on_message([this, handler = std::move(handler)](ConnectionId id, const std::string& text) {
        if (text != kSubscription || !handler) return;
        // Only the opening frame counts.
        if (server_.messages(id).size() == 1) handler(id);
    });
}

}  // namespace vexarin::testing
