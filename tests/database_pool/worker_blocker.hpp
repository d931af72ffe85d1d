// Holds one worker of a real pool so that the requests behind it queue: a
// test that answers while both workers are held proves it never needed one.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "database_pool/on_worker.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::database_pool::test {

// Holds one worker inside a function until released, so that requests
// queue behind it. The function shares its state, never the blocker itself.
class WorkerBlocker {
public:
    WorkerBlocker(DatabasePool& pool, Worker worker) {
        auto started = std::make_shared<std::promise<void>>();
        std::future<void> running = started->get_future();
        std::shared_future<void> release = release_.get_future().share();
        const bool queued = run_on_worker(pool, worker, [started, release](database::Database&) {
            started->set_value();
            release.wait();
        });
        if (!queued) ADD_FAILURE() << "the blocker was refused";
        // Returns at once when the function was refused (its promise breaks).
        running.wait();
    }
    // Only queued: holds the worker once the requests ahead of it are served,
    // without waiting for that here (the worker may be held by another).
    struct Queued {};
    WorkerBlocker(DatabasePool& pool, Worker worker, Queued) {
        std::shared_future<void> release = release_.get_future().share();
        if (!run_on_worker(pool, worker, [release](database::Database&) { release.wait(); })) {
            ADD_FAILURE() << "the blocker was refused";
        }
    }
    ~WorkerBlocker() { release(); }
    WorkerBlocker(const WorkerBlocker&) = delete;
    WorkerBlocker& operator=(const WorkerBlocker&) = delete;

    void release() {
        if (released_) return;
        released_ = true;
        release_.set_value();
    }

private:
    std::promise<void> release_;
    bool released_ = false;
};

}  // namespace vexarin::database_pool::test
