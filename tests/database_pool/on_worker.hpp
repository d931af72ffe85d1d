// A function run on a worker's connection, in the order of that worker's
// queue: how the tests hold a worker, look at what it sees, or seed it. As a
// write it forgets every cached answer around it (the default scope).
#pragma once

#include <string_view>
#include <utility>

#include "database_pool/pool.hpp"

namespace vexarin::database_pool::test {

template <Worker W, typename F>
struct OnWorker {
    static constexpr Worker worker = W;
    static constexpr std::string_view name = "OnWorker";
    using Answer = void;
    F f;
    core::Status run(JobContext& c) {
        f(c.db);
        return {};
    }
};

// Queues `f` on the worker without waiting; false when refused (`f` is then
// destroyed uncalled).
template <typename F>
bool run_on_worker(DatabasePool& pool, Worker worker, F f) {
    if (worker == Worker::read) return pool.submit(OnWorker<Worker::read, F>{std::move(f)}).has_value();
    return pool.submit(OnWorker<Worker::write, F>{std::move(f)}).has_value();
}

}  // namespace vexarin::database_pool::test
