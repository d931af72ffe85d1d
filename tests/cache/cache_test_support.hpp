// Shared by the token cache suites: a clean process-wide cache around each
// test, records with a mint and a score, an application handle that records
// every event with the virtual time it was emitted at, and a driver that runs
// a task to its end, stepping virtual time only when nothing else can move.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/mem_cache.hpp"
#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "model/live_token_data.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"

namespace vexarin::cache::test {

// Empties the process-wide cache, its mint list and the load flag before and
// after a test, so that no test sees another's tokens.
class CleanCache {
public:
    CleanCache() { reset(); }
    ~CleanCache() { reset(); }
    CleanCache(const CleanCache&) = delete;
    CleanCache& operator=(const CleanCache&) = delete;

private:
    static void reset() {
        clear_mem_cache();
        mem_scan_in_progress().store(false);
    }
};

inline model::LiveTokenData token_with_score(std::string mint, double score) {
    model::LiveTokenData t;
    t.mint = std::move(mint);
    t.comprehensive_score = score;
    return t;
}

// Mints of a listing, in order.
inline std::vector<std::string> mints_of(const std::vector<model::LiveTokenData>& tokens) {
    std::vector<std::string> mints;
    for (const auto& t : tokens) mints.push_back(t.mint);
    return mints;
}

struct RecordedEvent {
    std::string name;
    core::Json payload;
    core::Clock::time_point at;
};

// An application handle whose pages are one recorder: every emitted event,
// in emit order, with the clock's time of the emit.
class RecordingApp {
public:
    RecordingApp(core::Executor executor, const core::Clock& clock)
        : page_(std::make_shared<Page>(this, &clock)),
          handle_(std::make_shared<shell::AppHandle>(executor, std::make_shared<shell::EventHub>(executor), nullptr,
                                                     nullptr)) {
        handle_->event_hub()->add_page(page_);
    }

    std::shared_ptr<shell::AppHandle> handle() const { return handle_; }

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(e.name);
        return out;
    }
    std::vector<RecordedEvent> named(std::string_view name) const {
        std::vector<RecordedEvent> out;
        for (const auto& e : events()) {
            if (e.name == name) out.push_back(e);
        }
        return out;
    }

private:
    class Page final : public shell::PageEventSink {
    public:
        Page(RecordingApp* owner, const core::Clock* clock) : owner_(owner), clock_(clock) {}
        bool wants(std::string_view) const override { return true; }
        void deliver(std::shared_ptr<const std::string> message) override {
            core::Json wire = core::Json::parse(*message);
            std::lock_guard lock(owner_->mutex_);
            owner_->events_.push_back({wire["event"].get<std::string>(), wire["payload"], clock_->now()});
        }

    private:
        RecordingApp* owner_;
        const core::Clock* clock_;
    };

    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    std::shared_ptr<Page> page_;
    std::shared_ptr<shell::AppHandle> handle_;
};

// Runs `io` until the outcome is there. Ready work runs first; virtual time
// moves to the next deadline only when nothing is ready; otherwise the
// thread waits for outside work (the pool's replies). Only this thread may
// run `io`.
template <typename T>
void drive(asio::io_context& io, core::VirtualClock& clock, const std::shared_ptr<core::test::Outcome<T>>& outcome) {
    while (!outcome->finished()) {
        if (core::VirtualClock::run_ready(io) > 0) continue;
        if (outcome->finished()) break;
        if (auto next = clock.next_deadline()) {
            clock.advance_to(*next);
            continue;
        }
        io.restart();
        io.run_one();
    }
}

template <typename T>
T drive(asio::io_context& io, core::VirtualClock& clock, core::Task<T> task) {
    auto outcome = core::test::spawn(io, std::move(task));
    drive(io, clock, outcome);
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

}  // namespace vexarin::cache::test
