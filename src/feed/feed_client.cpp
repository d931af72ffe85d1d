#include "feed/feed_client.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/interval.hpp"
#include "core/log.hpp"
#include "core/process_state.hpp"
#include "core/text.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/token_jobs.hpp"
#include "feed/connection_manager.hpp"
#include "feed/connection_status.hpp"
#include "feed/followed_tokens.hpp"

namespace vexarin::feed {
namespace {

using namespace std::chrono_literals;

const core::Logger LOG{"vexarin::feed::websocket"};
using core::Status;
using core::Task;

constexpr std::chrono::seconds kPingPeriod{20};
// A connection that lasted this long and ended cleanly resets the back-off.
constexpr std::chrono::seconds kMinStableDuration{3};
constexpr std::chrono::seconds kMaxBackoff{30};
constexpr std::chrono::seconds kBackoffStep{5};
// start() waits until this long has passed since the previous accepted call.
constexpr std::int64_t kRestartSpacingSeconds = 5;

// 5 s per failure in a row, at most 30 s.
std::chrono::seconds backoff_delay(std::uint32_t failures) {
    const std::uint32_t steps = std::min<std::uint32_t>(failures, kMaxBackoff / kBackoffStep);
    return kBackoffStep * steps;
}

// Numbers the connections of the process, so that each read loop knows
// whether the manager's mark is still its own.
std::atomic<std::uint64_t>& last_connection_id() {
    struct Cell {
        std::atomic<std::uint64_t> id{0};
    };
    return core::state<Cell>().id;
}

Task<std::uint64_t> mark_connected() {
    const std::uint64_t id = ++last_connection_id();
    auto manager = co_await global_connection_manager().lock();
    manager->is_connected = true;
    manager->connection_id = id;
    publish_feed_status({FeedLinkState::connected});
    co_return id;
}

Task<void> mark_ended(std::uint64_t id) {
    auto manager = co_await global_connection_manager().lock();
    if (manager->connection_id == id) manager->is_connected = false;
}

}  // namespace

FeedClient::FeedClient(std::string url, std::shared_ptr<database_pool::DatabasePool> pool,
                       std::shared_ptr<FeedMessageSink> sink, FeedClientOptions options)
    : url_(std::move(url)), pool_(std::move(pool)), sink_(std::move(sink)), options_(std::move(options)) {
    if (options_.clock == nullptr) options_.clock = &core::system_clock();
}

Task<Status> FeedClient::start() {
    core::Clock& clock = *options_.clock;
    {
        auto manager = co_await global_connection_manager().lock();
        if (manager->is_connected) co_return Status::success();
        if (manager->last_attempt) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - *manager->last_attempt);
            const std::int64_t whole = std::max<std::int64_t>(0, elapsed.count());
            // Still holding the manager: a second caller waits behind this one.
            if (whole < kRestartSpacingSeconds) {
                co_await clock.sleep_for(std::chrono::seconds(kRestartSpacingSeconds - whole));
            }
        }
        manager->last_attempt = clock.now();
    }

    co_await preload_known_tokens();

    std::uint32_t failures = 0;
    for (;;) {
        const auto began = clock.now();
        publish_feed_status({FeedLinkState::connecting});
        auto connection = connect_and_listen();
        Status ended = co_await std::move(connection);
        // The connection's read loop has already cleared is_connected.
        if (ended) {
            if (clock.now() - began >= kMinStableDuration) {
                failures = 0;
                continue;
            }
        } else if (ended.error_kind() == core::ErrorKind::duplicate_connection) {
            co_return ended;
        }
        if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
        const auto delay = backoff_delay(failures);
        // The address may carry a key: only its scheme and host are shown.
        LOG.warn("⚠️ [WEBSOCKET] Feed connection to {} ended: {} - retrying in {} s", core::redact_url(url_),
                 ended ? std::string("closed too soon") : ended.error(),
                 std::chrono::duration_cast<std::chrono::seconds>(delay).count());
        publish_feed_status({FeedLinkState::reconnecting, clock.deadline_after(delay), &clock});
        co_await clock.sleep_for(delay);
    }
}

Task<void> FeedClient::preload_known_tokens() {
    SharedMintSet known = known_tokens_cache();
    // Held across both requests: the message handler waits for a full set.
    auto tokens = co_await known->lock();
    if (!tokens->empty() || !pool_) co_return;
    auto listing = pool_->request(database_pool::ListMetadataMints{});
    auto mints = co_await std::move(listing);
    if (mints) {
        for (auto& mint : *mints) tokens->insert(std::move(mint));
    }
    auto trade_listing = database_pool::list_trades(*pool_);
    auto trades = co_await std::move(trade_listing);
    if (trades) {
        for (const auto& trade : *trades) tokens->insert(trade.mint);
    }
}

Task<Status> FeedClient::connect_and_listen() {
    auto url = net::parse_ws_url(url_);
    if (!url) co_return Status::failure("Invalid URL: " + url.error());
    // The read loop and the ping task share the stream: one strand for both,
    // whatever runtime threads the caller runs on.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto running = asio::co_spawn(strand, run_connection(std::move(*url)), asio::use_awaitable);
    co_return co_await std::move(running);
}

Task<Status> FeedClient::run_connection(net::WsUrl url) {
    auto opening = net::WebSocketClient::connect(std::move(url), options_.transport);
    auto opened = co_await std::move(opening);
    if (!opened) co_return Status::failure("Failed to connect to WebSocket: " + opened.error());
    std::shared_ptr<net::WebSocketClient> ws = std::move(*opened);

    const std::uint64_t id = co_await mark_connected();
    auto subscribing = ws->write_text(std::string(SUBSCRIBE_MESSAGE));
    Status subscribed = co_await std::move(subscribing);
    if (!subscribed) {
        co_await mark_ended(id);
        co_return Status::failure("Failed to send subscription message: " + subscribed.error());
    }

    using namespace asio::experimental::awaitable_operators;
    std::exception_ptr broke;
    Status outcome;
    try {
        // The ping task never finishes on its own: the read loop's end stops it.
        auto reading = read_loop(ws);
        auto pinging = ping_loop(ws);
        auto both = std::move(reading) || std::move(pinging);
        auto first = co_await std::move(both);
        outcome = std::get<0>(std::move(first));
    } catch (...) {
        broke = std::current_exception();
    }
    if (broke) {
        // Cancelled or failed: clear the mark without awaiting here.
        asio::co_spawn(co_await asio::this_coro::executor, mark_ended(id), asio::detached);
        std::rethrow_exception(broke);
    }
    co_await mark_ended(id);
    co_return outcome;
}

Task<Status> FeedClient::read_loop(std::shared_ptr<net::WebSocketClient> ws) {
    for (;;) {
        auto reading = ws->read();
        auto next = co_await std::move(reading);
        if (!next) co_return Status::failure("WebSocket message error: " + next.error());
        if (!*next) co_return Status::success();  // the stream has ended
        net::WsFrame& frame = **next;
        switch (frame.type) {
            case net::WsFrameType::text: {
                auto delivering = deliver(std::move(frame.payload));
                co_await std::move(delivering);
                break;
            }
            case net::WsFrameType::binary: {
                if (!core::is_valid_utf8(frame.payload)) break;
                auto delivering = deliver(std::move(frame.payload));
                co_await std::move(delivering);
                break;
            }
            case net::WsFrameType::ping:  // the stream has answered it with the same payload
            case net::WsFrameType::pong:
                break;
            case net::WsFrameType::close:
                // The server's close reason is its only word on a second
                // connection for the key: its text is matched here, once.
                if (frame.payload.find(DUPLICATE_CONNECTION_REASON) != std::string::npos) {
                    co_return Status::failure(fmt::format("{}: {}", DUPLICATE_CONNECTION, core::log_text(frame.payload)),
                                              core::ErrorKind::duplicate_connection);
                }
                co_return Status::success();
        }
    }
}

Task<void> FeedClient::ping_loop(std::shared_ptr<net::WebSocketClient> ws) {
    core::Interval every(*options_.clock, kPingPeriod);
    co_await every.tick();  // the first tick comes at once and sends nothing
    for (;;) {
        co_await every.tick();
        auto pinging = ws->ping();
        Status sent = co_await std::move(pinging);
        if (!sent) break;
    }
    // No more pings on a broken stream; the read loop will see the end.
    asio::steady_timer parked(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await parked.async_wait(asio::use_awaitable);
}

Task<void> FeedClient::deliver(std::string text) {
    if (!sink_) co_return;
    try {
        auto handling = sink_->handle_message(std::move(text));
        co_await std::move(handling);
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;
    } catch (const std::exception&) {
        // The handler reports its own failures; the feed reads on.
    }
}

Task<bool> FeedClient::is_connection_active() const {
    auto manager = co_await global_connection_manager().lock();
    co_return manager->is_connected;
}

}  // namespace vexarin::feed
