// Bounding an operation in time.
//
//   std::optional<Quote> quote = co_await with_timeout(fetch_quote(mint), 2s);
//   if (!quote) ...   // timed out; fetch_quote was cancelled
//
// The operation and a sleep on `clock` race; whichever ends first cancels the
// other, and with_timeout returns once both have finished. So the operation
// must honour Asio cancellation (every wait in this toolkit does) or the
// timeout cannot cut it short. A result that the operation produced while the
// timer was firing is returned rather than dropped. An exception from the
// operation is rethrown; cancelling with_timeout itself cancels both.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/own_strand.hpp"

namespace vexarin::core {

namespace detail {

// co_spawn wants a default-constructible result; std::optional always is.
template <typename T>
Task<std::optional<T>> run_to_optional(Task<T> op) {
    co_return co_await std::move(op);
}

// Only on a strand of its own (core/own_strand.hpp): the operation and the
// sleep may otherwise end on two threads at once.
template <typename T>
Task<std::optional<T>> race_deadline_on_strand(Task<std::optional<T>> op, Clock::duration timeout,
                                               Clock& clock) {
    const auto executor = co_await asio::this_coro::executor;
    auto [order, op_error, value, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, std::move(op), asio::deferred),
            asio::co_spawn(executor, clock.sleep_for(timeout), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (!op_error) co_return std::move(value);
    if (order[0] == 0) std::rethrow_exception(op_error);
    // The timer finished first: on time, or with an error when we ourselves
    // were cancelled.
    if (timer_error) std::rethrow_exception(timer_error);
    co_return std::nullopt;
}

template <typename T>
Task<std::optional<T>> race_deadline(Task<std::optional<T>> op, Clock::duration timeout,
                                     Clock& clock) {
    auto racing = race_deadline_on_strand<T>(std::move(op), timeout, clock);
    auto on_strand = on_own_strand(std::move(racing));
    co_return co_await std::move(on_strand);
}

inline Task<std::optional<bool>> run_to_flag(Task<void> op) {
    co_await std::move(op);
    co_return true;
}

}  // namespace detail

// The operation's value, or nullopt when `timeout` passed first.
template <typename T>
    requires(!std::is_void_v<T>)
Task<std::optional<T>> with_timeout(Task<T> op, Clock::duration timeout,
                                    Clock& clock = system_clock()) {
    return detail::race_deadline<T>(detail::run_to_optional(std::move(op)), timeout, clock);
}

// true when the operation finished, false when `timeout` passed first.
inline Task<bool> with_timeout(Task<void> op, Clock::duration timeout,
                               Clock& clock = system_clock()) {
    std::optional<bool> done =
        co_await detail::race_deadline<bool>(detail::run_to_flag(std::move(op)), timeout, clock);
    co_return done.has_value();
}

}  // namespace vexarin::core
