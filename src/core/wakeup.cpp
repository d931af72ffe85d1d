#include "core/wakeup.hpp"

#include <mutex>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/system/system_error.hpp>

#include "core/own_strand.hpp"

namespace vexarin::core::detail {

// The waiting coroutine parks on a timer that never expires by itself, and a
// notify cancels that wait. A parked wait ends cleanly however it ends (a
// notify, a cancellation from outside, its io_context going away) and leaves
// nothing behind for the next one, and whether the wait was woken is decided
// from `notified` under the mutex: so a notify is never lost, also right after
// a cancelled wait, and one that comes after the io_context's shutdown took
// the wait away finds no wait to complete. (Asio 1.81's concurrent channel, used here before, did
// neither: a cancelled receive left it refusing the next send, and its
// shutdown left it believing a receive still waited.)
struct Wakeup::Channel {
    explicit Channel(const Executor& executor) : parking(executor, Clock::time_point::max()) {}
    std::mutex mutex;
    asio::steady_timer parking;
    // A notify no wait has taken yet.
    bool notified = false;
};

Wakeup::Wakeup(const Executor& executor) : channel_(std::make_unique<Channel>(executor)) {}

Wakeup::~Wakeup() = default;

void Wakeup::notify() {
    std::lock_guard lock(channel_->mutex);
    channel_->notified = true;
    // Ends a parked wait; does nothing when none is parked.
    channel_->parking.cancel();
}

Task<void> Wakeup::wait() {
    Channel& channel = *channel_;
    {
        std::lock_guard lock(channel.mutex);
        if (std::exchange(channel.notified, false)) co_return;
    }
    // Parks unless a notify came meanwhile; under the mutex, so that a notify
    // either finds the wait parked or is seen here.
    auto park = [&channel](auto handler) {
        std::lock_guard lock(channel.mutex);
        channel.parking.async_wait(std::move(handler));
        if (channel.notified) channel.parking.cancel();
    };
    auto token = asio::as_tuple(asio::use_awaitable);
    auto parked = asio::async_initiate<decltype(token), void(boost::system::error_code)>(park, token);
    (void)co_await std::move(parked);
    // A cancelled wait ends aborted even when a notify came as it ended; that
    // notify is then kept for the next wait.
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    std::lock_guard lock(channel.mutex);
    if (cancellation.cancelled() == asio::cancellation_type::none && std::exchange(channel.notified, false)) co_return;
    throw boost::system::system_error(asio::error::operation_aborted);
}

Task<void> Wakeup::wait_until(Clock::time_point deadline, Clock& clock) {
    using namespace asio::experimental::awaitable_operators;
    auto either = wait() || clock.sleep_until(deadline);
    auto racing = on_own_strand(std::move(either));
    co_await std::move(racing);
}

}  // namespace vexarin::core::detail
