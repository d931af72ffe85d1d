// Shared by the pool suites: a pool on a temporary database file whose
// runtime is an io_context the test runs on its own thread, a virtual clock
// for the health monitor, a side connection for putting rows in and looking
// at what the workers committed, gates that hold a worker inside a function
// (on_worker.hpp) while more requests queue, and a FollowUps fake that records
// what the write worker asked for.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/wall_clock.hpp"
#include "core/asio.hpp"
#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "database/database.hpp"
#include "database_pool/follow_ups.hpp"
#include "database_pool/on_worker.hpp"
#include "database_pool/pool.hpp"
#include "model/trade_record.hpp"
#include "support/fake_token_cache.hpp"
#include "support/temp_home.hpp"

namespace vexarin::database_pool::test {

using model::TradeRecord;
using model::TradeStep;

// Makes the pool forget its cached answers after a test wrote the file
// behind its back (a side connection), as no writer of the system does.
inline void forget_cached_answers(DatabasePool& pool) {
    pool.read_caches().begin_write(CacheScope::all());
    pool.read_caches().end_write();
}

// Runs `task` on `io` until it has finished. Only the calling thread runs
// `io`; the workers wake it through their replies, so this waits on replies,
// never on time.
template <typename T>
T run_on(asio::io_context& io, core::Task<T> task) {
    auto outcome = core::test::spawn(io, std::move(task));
    while (!outcome->finished()) {
        io.restart();
        io.run_one();
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

// Holds a worker inside a function until opened, so that requests
// sent meanwhile queue behind it. Opens itself when destroyed, so a failing
// test never leaves a worker (and the pool's destructor) waiting.
class Gate {
public:
    Gate() : state_(std::make_shared<State>()) {}
    ~Gate() { open(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // The function to queue (run_on_worker). `keep` rides along with it and
    // is released on the worker when the function ends (a pool handle, for
    // instance).
    auto hold(std::shared_ptr<void> keep = nullptr) {
        return [state = state_, keep = std::move(keep)](database::Database&) mutable {
            std::unique_lock lock(state->mutex);
            state->entered = true;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->opened; });
            lock.unlock();
            keep.reset();
        };
    }

    // Blocks until the worker is inside the operation.
    void wait_entered() {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->entered; });
    }

    void open() {
        std::lock_guard lock(state_->mutex);
        state_->opened = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool opened = false;
    };
    std::shared_ptr<State> state_;
};

// A function that runs `f` on the worker and tells the test when it has:
// the test waits for `done()` before looking at what `f` saw.
class Probe {
public:
    template <typename F>
    auto run(F f) {
        return [state = state_, f = std::move(f)](database::Database& db) mutable {
            f(db);
            std::lock_guard lock(state->mutex);
            state->done = true;
            state->changed.notify_all();
        };
    }
    void wait_done() {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->done; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// What the write worker asked its follow-ups for, in order, one text each:
// "statistics", "sync MintA", "rebuild", "mint-list a,b", "announce a,b",
// "inactive a,b", "cleared trades" / "cleared all".
class RecordingFollowUps final : public FollowUps {
public:
    void refresh_statistics() override { record("statistics"); }
    void sync_token(std::string mint) override { record("sync " + mint); }
    void rebuild_token_cache() override { record("rebuild"); }
    void tokens_removed_by_mint_list(std::vector<std::string> mints) override {
        record(fmt::format("mint-list {}", fmt::join(mints, ",")));
    }
    void announce_inactive_removal(const std::vector<std::string>& mints) override {
        record(fmt::format("announce {}", fmt::join(mints, ",")));
    }
    void inactive_tokens_removed(std::vector<std::string> mints) override {
        record(fmt::format("inactive {}", fmt::join(mints, ",")));
    }
    void trades_cleared(ClearKind kind) override {
        record(kind == ClearKind::trades ? "cleared trades" : "cleared all");
    }

    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A fresh database file and a pool on it, with the recording follow-ups and
// the health monitor on a virtual clock (it never ticks unless a test moves
// the clock).
class PoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        database::forget_schema_setups_for_testing();
        PoolServices pool_services = services();
        configure(pool_services);
        auto pool = DatabasePool::create(file(), std::move(pool_services));
        ASSERT_TRUE(pool) << pool.error();
        pool_ = std::move(*pool);
        side_.emplace(file(), SQLite::OPEN_READWRITE, 5000);
    }

    // A test that needs other services (a smaller queue bound, …) changes them here.
    virtual void configure(PoolServices&) const {}

    void TearDown() override {
        side_.reset();
        pool_.reset();
    }

    std::filesystem::path file() const { return home_.path() / "vexarin.db"; }

    PoolServices services() {
        PoolServices s;
        s.executor = io_.get_executor();
        s.clock = &clock_;
        s.follow_ups = follow_ups_;
        s.open_options.token_cache = cache_;
        return s;
    }

    template <typename T>
    T run(core::Task<T> task) {
        return run_on(io_, std::move(task));
    }

    // One job through the pool, awaited as its callers do.
    template <Job J>
    core::Result<typename J::Answer> ask(J job) {
        return run(pool_->request(std::move(job)));
    }

    // Runs `f` on the worker and waits until it has run.
    template <typename F>
    void on_worker(Worker worker, F f) {
        Probe probe;
        ASSERT_TRUE(run_on_worker(*pool_, worker, probe.run(std::move(f))));
        probe.wait_done();
    }

    SQLite::Database& side() { return *side_; }
    std::int64_t count(const std::string& sql) { return side().execAndGet(sql).getInt64(); }
    std::string text(const std::string& sql) {
        auto value = side().execAndGet(sql);
        return value.isNull() ? "NULL" : value.getString();
    }

    testing::TempHome home_;
    core::VirtualClock clock_;
    asio::io_context io_;
    std::shared_ptr<testing::FakeTokenCache> cache_ = std::make_shared<testing::FakeTokenCache>();
    std::shared_ptr<RecordingFollowUps> follow_ups_ = std::make_shared<RecordingFollowUps>();
    std::shared_ptr<DatabasePool> pool_;
    std::optional<SQLite::Database> side_;
};

}  // namespace vexarin::database_pool::test
