// A move-only function called once with a worker's Database: the body of the
// pool's boxed requests. It carries its own arguments and reply sender.
#pragma once

#include <memory>
#include <utility>

#include "core/result.hpp"

namespace vexarin::database {
class Database;
}

namespace vexarin::database_pool {

class BoxedOperation {
public:
    BoxedOperation() = default;
    template <typename F>
    explicit BoxedOperation(F f) : body_(std::make_unique<Body<F>>(std::move(f))) {}

    // A boxed write that changes no row the pool's read caches hold (token
    // metadata, global settings, custom configurations): the write worker
    // then keeps those caches. Other boxed writes make it forget them all.
    template <typename F>
    static BoxedOperation keeping_read_caches(F f) {
        BoxedOperation op(std::move(f));
        op.keeps_read_caches_ = true;
        return op;
    }
    bool keeps_read_caches() const { return keeps_read_caches_; }

    // A plain write: `work` runs one short statement on rows none of the
    // read caches hold and says how it went; `answer` hands that on to the
    // caller. The write worker may run it inside one transaction with the
    // plain writes and feed trades queued next to it, answering only after
    // that transaction has committed; alone, it runs and answers at once.
    template <typename Work, typename Answer>
    static BoxedOperation plain_write(Work work, Answer answer) {
        return plain_write_job(PlainWrite<Work, Answer>(std::move(work), std::move(answer)));
    }
    // The same with both halves in one object: `job.write(db)` and
    // `job.answer(outcome)`, for a write whose answer needs what its write
    // found (several outcomes in one request).
    template <typename Job>
    static BoxedOperation plain_write_job(Job job) {
        BoxedOperation op;
        op.body_ = std::make_unique<JobBody<Job>>(std::move(job));
        op.keeps_read_caches_ = true;
        op.plain_write_ = true;
        return op;
    }
    bool is_plain_write() const { return plain_write_ && body_ != nullptr; }
    // The two halves of a plain write, for a worker that groups them: the
    // write (may run again when a group is retried one by one), then the
    // answer, once, which frees the body.
    core::Status write(database::Database& db) { return body_ ? body_->write(db) : core::Status(); }
    void answer(core::Status outcome) {
        auto body = std::move(body_);
        if (body) body->answer(std::move(outcome));
    }

    BoxedOperation(BoxedOperation&&) noexcept = default;
    BoxedOperation& operator=(BoxedOperation&&) noexcept = default;

    explicit operator bool() const { return body_ != nullptr; }

    // Runs the body once and frees it; a second call does nothing.
    void operator()(database::Database& db) {
        auto body = std::move(body_);
        if (body) body->call(db);
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call(database::Database& db) = 0;
        virtual core::Status write(database::Database&) { return {}; }
        virtual void answer(core::Status) {}
    };
    template <typename F>
    struct Body final : Base {
        explicit Body(F f) : f(std::move(f)) {}
        void call(database::Database& db) override { f(db); }
        F f;
    };
    template <typename Work, typename Answer>
    struct PlainWrite {
        PlainWrite(Work w, Answer a) : work(std::move(w)), reply(std::move(a)) {}
        core::Status write(database::Database& db) { return work(db); }
        void answer(core::Status outcome) { reply(std::move(outcome)); }
        Work work;
        Answer reply;
    };
    template <typename Job>
    struct JobBody final : Base {
        explicit JobBody(Job j) : job(std::move(j)) {}
        void call(database::Database& db) override { job.answer(job.write(db)); }
        core::Status write(database::Database& db) override { return job.write(db); }
        void answer(core::Status outcome) override { job.answer(std::move(outcome)); }
        Job job;
    };

    std::unique_ptr<Base> body_;
    bool keeps_read_caches_ = false;
    bool plain_write_ = false;
};

}  // namespace vexarin::database_pool
