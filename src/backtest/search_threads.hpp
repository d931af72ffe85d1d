// Where parameter searches run: each on a thread of its own (of lower
// priority than the agent's), so that a search
// of minutes never holds a thread of the runtime, while the command that
// started it awaits its answer as any other task. Shutdown asks every running
// search to stop between two parameter sets and waits until each has.
//
//   auto answer = co_await threads->run<Answer>([](const SearchThreads& t) { ... t.stopping() ... });
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/asio.hpp"
#include "core/oneshot.hpp"
#include "core/result.hpp"

namespace vexarin::backtest {

inline constexpr std::string_view SEARCH_STOPPED = "Optimization stopped: the agent is shutting down";

// Puts the calling thread below the agent's own threads (nice 10 more than
// the main thread's, at most 19): a search takes the cores the agent leaves
// idle, and its sell engines do not wait for one. Failing that, the thread
// keeps its priority.
void lower_search_priority();

class SearchThreads : public std::enable_shared_from_this<SearchThreads> {
public:
    // Runs `work` on a new thread and resumes the caller with what it returns.
    // After stop_all() nothing starts: the answer is SEARCH_STOPPED.
    template <typename T>
    core::Task<core::Result<T>> run(std::function<core::Result<T>(const SearchThreads&)> work) {
        if (!enter()) co_return core::Result<T>::failure(std::string(SEARCH_STOPPED));
        auto [tx, rx] = core::oneshot<core::Result<T>>();
        std::thread([self = shared_from_this(), work = std::move(work), tx = std::move(tx)]() mutable {
            lower_search_priority();
            // A failure (memory) ends the search with its text, never the agent.
            core::Result<T> answer = [&]() -> core::Result<T> {
                try {
                    return work(*self);
                } catch (const std::exception& e) {
                    return core::Result<T>::failure(std::string("Optimization failed: ") + e.what());
                }
            }();
            // What the search holds (the command's progress callback, its
            // application handle) goes before the search counts as ended:
            // after stop_all() none of it is left to go on this thread
            // while, or after, the runtime it belongs to goes.
            work = nullptr;
            tx.send(std::move(answer));
            self->leave();
        }).detach();
        auto receiving = rx.receive();
        auto received = co_await std::move(receiving);
        if (!received) co_return core::Result<T>::failure(received.error());
        co_return std::move(received).value();
    }

    // True once shutdown has begun: a search stops before its next set.
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }

    // Asks every search to stop and waits until every one has ended.
    void stop_all();

    // Called on a search's thread before each set with the count of sets done
    // so far; tests hold a search here. Set before any search starts.
    std::function<void(std::uint64_t completed)> before_set;

private:
    bool enter();
    void leave();

    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
};

}  // namespace vexarin::backtest
