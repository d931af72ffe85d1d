#include "core/wakeup.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/system_error.hpp>

namespace vexarin::core::detail {

struct Wakeup::Channel {
    explicit Channel(const Executor& executor) : channel(executor, 1) {}
    asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

Wakeup::Wakeup(const Executor& executor) : channel_(std::make_unique<Channel>(executor)) {}

Wakeup::~Wakeup() = default;

void Wakeup::notify() {
    // Capacity one: a second notify before the wait finds the slot full and
    // is redundant anyway.
    (void)channel_->channel.try_send(boost::system::error_code{});
}

Task<void> Wakeup::wait() {
    auto [ec] = co_await channel_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    // The channel reports a cancelled receive as channel_cancelled; callers
    // expect the usual operation_aborted.
    if (ec) throw boost::system::system_error(asio::error::operation_aborted);
}

Task<void> Wakeup::wait_until(Clock::time_point deadline, Clock& clock) {
    using namespace asio::experimental::awaitable_operators;
    co_await (wait() || clock.sleep_until(deadline));
}

}  // namespace vexarin::core::detail
