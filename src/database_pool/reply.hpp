// Turning a store result into a worker's reply.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/result.hpp"
#include "database_pool/db_operation.hpp"
#include "database_pool/failure_watch.hpp"

namespace vexarin::database_pool {

// The store's value (converted to the reply's type) or the error with its
// prefix: "{prefix}{error}". False when the caller has stopped waiting.
template <typename T, typename U>
bool reply_with(Reply<T>& reply, std::string_view prefix, core::Result<U> result) {
    if (!result) {
        note_failed_answer(result.error());
        return reply.send(core::Result<T>::failure(fmt::format("{}{}", prefix, result.error())));
    }
    if constexpr (std::is_void_v<T>) {
        return reply.send(core::Result<void>());
    } else if constexpr (std::is_void_v<U>) {
        return reply.send(core::Result<T>(T{}));
    } else {
        return reply.send(core::Result<T>(static_cast<T>(std::move(*result))));
    }
}

// An error reply: "{prefix}{error}".
template <typename T>
bool reply_error(Reply<T>& reply, std::string_view prefix, std::string_view error) {
    note_failed_answer(error);
    return reply.send(core::Result<T>::failure(fmt::format("{}{}", prefix, error)));
}

// A successful reply of a value that cannot fail.
template <typename T>
bool reply_value(Reply<T>& reply, T value) {
    return reply.send(core::Result<T>(std::move(value)));
}

}  // namespace vexarin::database_pool
