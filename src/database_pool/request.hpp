// A job on its way to its worker: the job with the sending end of its reply,
// in one heap block. The read queue carries ReadRequest, the write queue
// WriteRequest: a request is made only from a job of that worker, so a job
// cannot reach the other worker's queue (it does not compile).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/oneshot.hpp"
#include "core/result.hpp"
#include "database_pool/job.hpp"
#include "database_pool/queued_reply.hpp"

namespace vexarin::database_pool {

// The sending end of a request's reply.
template <typename T>
using Reply = core::OneshotSender<core::Result<T>>;

void count_group_failure(WriteHealth& health, const core::Error& error);  // write_worker.cpp

namespace detail {

struct ReadEnvelope {
    virtual ~ReadEnvelope() = default;
    virtual std::string_view name() const = 0;
    // Runs the job and answers its caller.
    virtual void serve(JobContext& context) = 0;
};

struct WriteEnvelope : ReadEnvelope {
    // serve() in two steps, so that the worker can take note of the write
    // before its caller hears of it: run the job and keep its answer, then
    // send the kept answer.
    virtual void run(JobContext& context) = 0;
    virtual void send_answer() = 0;
    virtual CacheScope cache_scope() const = 0;
    virtual bool groupable() const = 0;
    // The halves of a grouped write (GroupableJob); `answer` is true when a
    // committed feed trade asks for a statistics refresh.
    virtual core::Status write(database::Database& db) = 0;
    virtual bool answer(core::Status outcome) = 0;
    virtual void failed_in_group(WriteHealth& health, const core::Error& error) = 0;
};

// On the write queue its members below override the write envelope's; on the
// read queue they are unused.
template <Job J, typename Base>
class Envelope final : public Base {
public:
    using Answer = typename J::Answer;
    Envelope(J job, Reply<Answer> reply) : job_(std::move(job)), reply_(std::move(reply)) {}

    std::string_view name() const override { return J::name; }
    void serve(JobContext& context) override { deliver(job_.run(context)); }
    void run(JobContext& context) { kept_.emplace(job_.run(context)); }
    void send_answer() {
        if (kept_) deliver(std::move(*kept_));
        kept_.reset();
    }

    CacheScope cache_scope() const {
        if constexpr (requires(const J& j) { { j.cache_scope() } -> std::same_as<CacheScope>; }) {
            return job_.cache_scope();
        } else if constexpr (requires { requires J::keeps_read_caches; }) {
            return {};
        } else {
            return CacheScope::all();
        }
    }
    bool groupable() const { return GroupableJob<J>; }
    core::Status write(database::Database& db) {
        if constexpr (GroupableJob<J>) {
            return job_.write(db);
        } else {
            (void)db;
            return {};
        }
    }
    bool answer(core::Status outcome) {
        if constexpr (GroupableJob<J>) {
            constexpr bool counted = requires { requires J::stores_feed_trade; };
            const bool stored = counted && outcome.ok();
            deliver(job_.answer(std::move(outcome)));
            return stored;
        } else {
            (void)outcome;
            return false;
        }
    }
    void failed_in_group(WriteHealth& health, const core::Error& error) {
        if constexpr (requires(J& j) { j.failed_in_group(health, error); }) {
            job_.failed_in_group(health, error);
        } else {
            count_group_failure(health, error);
        }
    }

private:
    void deliver(core::Result<Answer> result) {
        if constexpr (requires(J& j, bool delivered) { j.answered(delivered, result); }) {
            auto shown = result;
            const bool delivered = reply_.send(std::move(result));
            job_.answered(delivered, shown);
        } else {
            // A caller that stopped waiting does not want the answer.
            (void)reply_.send(std::move(result));
        }
    }

    J job_;
    Reply<Answer> reply_;
    std::optional<core::Result<Answer>> kept_;
};

}  // namespace detail

template <Worker W>
class Request {
public:
    using Body = std::conditional_t<W == Worker::write, detail::WriteEnvelope, detail::ReadEnvelope>;

    // The request of `job` and the receiver of its answer.
    template <JobFor<W> J>
    static std::pair<Request, ReplyReceiver<typename J::Answer>> make(J job) {
        auto [tx, rx] = core::oneshot<core::Result<typename J::Answer>>();
        Request request;
        request.body_ = std::make_unique<detail::Envelope<J, Body>>(std::move(job), std::move(tx));
        return {std::move(request), std::move(rx)};
    }

    Request(Request&&) noexcept = default;
    Request& operator=(Request&&) noexcept = default;

    // As log lines name the kind ("GetTradeStats").
    std::string_view name() const { return body_->name(); }
    Body& operator*() const { return *body_; }
    Body* operator->() const { return body_.get(); }

private:
    Request() = default;
    std::unique_ptr<Body> body_;
};

using ReadRequest = Request<Worker::read>;
using WriteRequest = Request<Worker::write>;

}  // namespace vexarin::database_pool
