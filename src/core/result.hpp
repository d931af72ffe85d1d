// Result<T>: the value of a fallible operation or a readable error message.
// Errors cross module and task boundaries only as Result, never as exceptions.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vexarin::core {

// The error side of a Result: a message meant for people (logs, the front end).
struct Error {
    std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    static Result failure(std::string message) { return Result(Error{std::move(message)}); }

    bool ok() const noexcept { return data_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(data_); }
    const T& value() const& { assert(ok()); return std::get<0>(data_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { assert(!ok()); return std::get<1>(data_).message; }

    T value_or(T fallback) const& { return ok() ? std::get<0>(data_) : std::move(fallback); }

    // Propagates the error of this result into a Result of another type.
    Error take_error() const { return std::get<1>(data_); }

private:
    std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(Error error) : error_(std::move(error.message)) {}  // NOLINT

    static Result success() { return Result(); }
    static Result failure(std::string message) { return Result(Error{std::move(message)}); }

    bool ok() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    const std::string& error() const { assert(!ok()); return *error_; }
    Error take_error() const { return Error{*error_}; }

private:
    std::optional<std::string> error_;
};

using Status = Result<void>;

}  // namespace vexarin::core
