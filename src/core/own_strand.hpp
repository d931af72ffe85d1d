// Running a task on a strand of its own: how the toolkit runs Asio's
// awaitable operators (`a || b`, `a && b`) and parallel groups.
//
// Asio 1.81's parallel group is not safe when its branches can complete on
// two threads at once: the branch that ends first cancels the others from its
// own thread while they go on on theirs, and a timer's cancellation then
// touches a timer its own coroutine has already freed (memory corruption, not
// one failed wait). On the multi-threaded runtime every such group therefore
// runs on one strand:
//
//   auto either = receive() || clock.sleep_until(deadline);
//   auto racing = on_own_strand(std::move(either));
//   auto first = co_await std::move(racing);
//
// on_own_strand starts the task on a new strand of the caller's executor and
// resumes the caller on its own executor with the task's value or exception.
// A cancellation of the caller reaches the task through that strand, so it
// never runs alongside the task's own steps either. Code that already runs on
// a strand of its own (one connection's loops) needs no second one.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>

#include "core/asio.hpp"

namespace vexarin::core {

namespace detail {

template <typename T>
using StrandValue = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

// co_spawn hands a default value with an exception; an optional always has one.
template <typename T>
Task<StrandValue<T>> hold_value(Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        co_return std::monostate{};
    } else {
        co_return co_await std::move(task);
    }
}

struct StartOnStrand {
    template <typename Handler, typename Value>
    void operator()(Handler handler, asio::strand<Executor> strand, Task<Value> task) const {
        // Emitted only on the strand. Shared, so that a cancellation that
        // comes as the task ends never reaches freed memory.
        auto forward = std::make_shared<asio::cancellation_signal>();
        auto caller = asio::get_associated_cancellation_slot(handler);
        if (caller.is_connected()) {
            caller.assign([strand, forward](asio::cancellation_type type) {
                asio::post(strand, [forward, type] { forward->emit(type); });
            });
        }
        asio::co_spawn(strand, std::move(task),
                       asio::bind_cancellation_slot(
                           forward->slot(), [handler = std::move(handler), forward](std::exception_ptr error,
                                                                                    Value value) mutable {
                               const auto executor = asio::get_associated_executor(handler);
                               asio::dispatch(executor, [handler = std::move(handler), error = std::move(error),
                                                         value = std::move(value)]() mutable {
                                   std::move(handler)(std::move(error), std::move(value));
                               });
                           }));
    }
};

}  // namespace detail

template <typename T>
Task<T> on_own_strand(Task<T> task) {
    using Value = detail::StrandValue<T>;
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto held = detail::hold_value(std::move(task));
    auto running = asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Value)>(
        detail::StartOnStrand{}, asio::use_awaitable, std::move(strand), std::move(held));
    if constexpr (std::is_void_v<T>) {
        (void)co_await std::move(running);
    } else {
        Value value = co_await std::move(running);
        co_return std::move(*value);
    }
}

}  // namespace vexarin::core
