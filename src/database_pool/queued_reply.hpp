// A request's reply as its sender holds it: the texts of a refused or
// dropped request and the reply of a request queued now and awaited later.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/asio.hpp"
#include "core/oneshot.hpp"
#include "core/result.hpp"

namespace vexarin::database_pool {

inline constexpr std::string_view POOL_DISCONNECTED = "Database pool disconnected";
inline constexpr std::string_view OPERATION_CANCELLED = "Database operation cancelled";

// The receiving end of a request's reply.
template <typename T>
using ReplyReceiver = core::OneshotReceiver<core::Result<T>>;

// What request() answers when the channel refuses the request and when the
// worker drops it unanswered. Texts with static storage only (literals and
// the constants above): the views are read after the caller has moved on.
struct RequestFailureTexts {
    std::string_view refused = POOL_DISCONNECTED;
    std::string_view dropped = OPERATION_CANCELLED;
};

// A queued request's reply, awaited after the request went in.
template <typename T>
class QueuedReply {
public:
    QueuedReply(std::optional<ReplyReceiver<T>> reply, RequestFailureTexts texts)
        : reply_(std::move(reply)), texts_(texts) {}

    // texts.refused (kind pool_disconnected) when the queue refused the
    // request, texts.dropped (kind operation_cancelled) when the worker
    // dropped it unanswered, else the worker's result.
    core::Task<core::Result<T>> result() {
        if (!reply_) {
            co_return core::Result<T>::failure(std::string(texts_.refused), core::ErrorKind::pool_disconnected);
        }
        auto reply = co_await reply_->receive();
        if (!reply) co_return core::Result<T>::failure(std::string(texts_.dropped), core::ErrorKind::operation_cancelled);
        co_return std::move(*reply);
    }

private:
    std::optional<ReplyReceiver<T>> reply_;
    RequestFailureTexts texts_;
};

}  // namespace vexarin::database_pool
