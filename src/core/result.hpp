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

// What a caller may decide on when an operation fails. Most errors are only
// reported and stay `unspecified`; the source that knows the situation sets
// the kind, so no caller has to read the wording.
enum class ErrorKind {
    unspecified,
    not_found,             // no stored row has the id asked for
    already_closed,        // the trade was closed before this change reached it
    duplicate_id,          // a row with this id is stored already
    storage_fault,         // the store could not write: a full disk or an I/O error
    not_initialized,       // the application's database is not there yet
    pool_disconnected,     // a database worker has ended and refused the request
    operation_cancelled,   // a worker dropped the request unanswered
    duplicate_connection,  // the feed's server refused a second connection for the key
    wrong_password,        // the password does not open the stored key
    body_unreadable,       // an answer came, but its body was cut short or outgrew the cap
    swap_unresolved,       // a sent swap whose outcome the chain has not told yet (it may have landed)
    sale_being_confirmed,  // nothing sent: another sale of the trade is being confirmed on chain
    tokens_pending_sale,   // the wallet lacks the trade's tokens while a sale of them is still to be booked
    swap_failed_on_chain,  // the swap's transaction is on chain with an error: nothing moved but its fee
    swap_refused,          // the wallet refused to sign the order: it is not the swap asked, or does more
    slippage_above_setting,  // the order's route allows more slippage than the setting: refused unsigned
    order_refused,         // the swap service refused the order (its error code or message): nothing built
    tokens_not_held,       // the wallet holds none of the tokens to sell (asked again before anything closes)
    sale_not_bookable,     // a sale that happened, which the trade's record cannot take: kept, never dropped
    sale_not_owed,         // the step to sell is no longer pending in the store: booked by another path meanwhile
    not_agent_database,    // the file is another program's database: left as it is, another must be chosen
};

// The error side of a Result: a message meant for people (logs, the front end)
// and the kind of failure, for the callers that decide on it.
struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::unspecified;
};

inline Error make_error(std::string message, ErrorKind kind = ErrorKind::unspecified) {
    return Error{std::move(message), kind};
}

template <typename T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    static Result failure(std::string message, ErrorKind kind = ErrorKind::unspecified) {
        return Result(Error{std::move(message), kind});
    }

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
    ErrorKind error_kind() const { assert(!ok()); return std::get<1>(data_).kind; }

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
    Result(Error error) : error_(std::move(error)) {}  // NOLINT

    static Result success() { return Result(); }
    static Result failure(std::string message, ErrorKind kind = ErrorKind::unspecified) {
        return Result(Error{std::move(message), kind});
    }

    bool ok() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    const std::string& error() const { assert(!ok()); return error_->message; }
    ErrorKind error_kind() const { assert(!ok()); return error_->kind; }
    Error take_error() const { return *error_; }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace vexarin::core
