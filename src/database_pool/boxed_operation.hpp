// A move-only function called once with a worker's Database: the body of the
// pool's boxed requests. It carries its own arguments and reply sender.
#pragma once

#include <memory>
#include <utility>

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
    };
    template <typename F>
    struct Body final : Base {
        explicit Body(F f) : f(std::move(f)) {}
        void call(database::Database& db) override { f(db); }
        F f;
    };

    std::unique_ptr<Base> body_;
    bool keeps_read_caches_ = false;
};

}  // namespace vexarin::database_pool
