// Running coroutines under test: spawn a task on an io_context and look at
// how it ended once the test has run the context (usually with VirtualClock's
// run_ready/run_for).
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/asio.hpp"

namespace vexarin::core::test {

template <typename T>
struct Outcome {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Stored> value;
    std::exception_ptr error;

    bool finished() const { return value.has_value() || error != nullptr; }
    bool pending() const { return !finished(); }

    // True when the task ended with system_error(operation_aborted).
    bool aborted() const {
        if (!error) return false;
        try {
            std::rethrow_exception(error);
        } catch (const boost::system::system_error& e) {
            return e.code() == boost::asio::error::operation_aborted;
        } catch (...) {
            return false;
        }
    }
};

namespace detail {
template <typename T>
Task<void> store_into(Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        outcome->value.emplace();
    } else {
        outcome->value.emplace(co_await std::move(task));
    }
}
}  // namespace detail

// Starts `task` on `executor` (an executor or an io_context); the result lands in the returned Outcome.
template <typename T, typename Ex>
std::shared_ptr<Outcome<T>> spawn(Ex&& executor, Task<T> task) {
    auto outcome = std::make_shared<Outcome<T>>();
    asio::co_spawn(executor, detail::store_into(std::move(task), outcome),
                   [outcome](std::exception_ptr e) {
                       if (e) outcome->error = e;
                   });
    return outcome;
}

// The same, with a cancellation slot the test can emit on.
template <typename T, typename Ex>
std::shared_ptr<Outcome<T>> spawn(Ex&& executor, Task<T> task, asio::cancellation_slot slot) {
    auto outcome = std::make_shared<Outcome<T>>();
    asio::co_spawn(executor, detail::store_into(std::move(task), outcome),
                   asio::bind_cancellation_slot(slot, [outcome](std::exception_ptr e) {
                       if (e) outcome->error = e;
                   }));
    return outcome;
}

}  // namespace vexarin::core::test
