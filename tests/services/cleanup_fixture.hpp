// Shared by the cleanup suites: a pool on a temporary store (the pool suites'
// fixture), the process-wide token cache emptied around each test, an
// application handle that records every event, and cleanup services on the
// test's virtual clock whose wall time starts at the real time of SetUp and
// moves only with the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache_test_support.hpp"
#include "cache/mem_cache.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/token_metadata_store.hpp"
#include "database_pool/seeded_pool.hpp"
#include "services/cleanup_services.hpp"

namespace vexarin::services::test {

using database_pool::test::kHour;
using database_pool::test::kMinute;

inline core::Task<runtime::PoolPtr> ready_pool(runtime::PoolPtr pool) { co_return pool; }

inline core::Task<core::Result<model::LiveTokenData>> rebuilt_record(std::string mint) {
    model::LiveTokenData t;
    t.mint = std::move(mint);
    t.comprehensive_score = 42.0;
    co_return t;
}

class CleanupTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (HasFatalFailure()) return;
        wall_start_ = core::now_millis();
        start_ = clock_.now();
        auto db = database::Database::open(file());
        ASSERT_TRUE(db) << db.error();
        store_.emplace(std::move(*db));
    }

    void TearDown() override {
        store_.reset();
        PoolTest::TearDown();
    }

    // Unix ms: SetUp's real time plus the virtual time elapsed since.
    std::int64_t now() const {
        return wall_start_ + std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_).count();
    }

    CleanupServices services() {
        CleanupServices s;
        s.rt.executor = io_.get_executor();
        s.rt.clock = &clock_;
        s.rt.pool = [this] { return with_pool_ ? pool_ : nullptr; };
        s.rt.owned_pool = [this] { return ready_pool(with_pool_ ? pool_ : nullptr); };
        s.rt.app_handle = [this] { return app_.handle(); };
        s.rt.now_millis = [this] { return now(); };
        s.app_start = [this] { return app_start_; };
        s.config_dir = [this] { return core::Result<std::filesystem::path>(home_.path()); };
        s.reload_cache = [this] {
            ++reloads_;
            return ready_status();
        };
        s.rebuild = [](std::string mint) { return rebuilt_record(std::move(mint)); };
        s.cleanup_orphaned_candles = [] { return candles_dropped(); };
        return s;
    }

    void add_token(const std::string& mint, std::int64_t fetched_at) {
        auto st = database::insert_token_metadata(*store_, database_pool::test::token(mint, fetched_at));
        ASSERT_TRUE(st) << st.error();
    }
    void add_feed_trade(const std::string& signature, const std::string& mint, std::int64_t at, double price) {
        auto st = database::insert_raw_transaction(*store_, database_pool::test::feed_trade(signature, mint, at, price));
        ASSERT_TRUE(st) << st.error();
    }
    void add_trade(const std::string& id, const std::string& mint, const std::string& status) {
        database_pool::test::put_trade(side(), id, {{"mint", mint}, {"status", status}});
    }
    void cache_token(const std::string& mint, double score = 50.0) {
        cache::insert_cached_token_mem(mint, cache::test::token_with_score(mint, score));
    }
    std::int64_t stored_tokens(const std::string& mint) {
        return count("SELECT COUNT(*) FROM tokens_metadata WHERE mint = '" + mint + "'");
    }

    // Runs the task to its end on the test thread, waiting for the workers'
    // replies; virtual time stays put (no cleanup step sleeps), so the ages
    // the test gave its tokens hold for the whole run.
    template <typename T>
    T drive(core::Task<T> task) {
        if constexpr (std::is_void_v<T>) {
            database_pool::test::run_on(io_, std::move(task));
            core::VirtualClock::run_ready(io_);
        } else {
            T out = database_pool::test::run_on(io_, std::move(task));
            core::VirtualClock::run_ready(io_);  // deliver what was emitted last
            return out;
        }
    }

    static core::Task<core::Status> ready_status() { co_return core::Status::success(); }
    static core::Task<std::optional<std::size_t>> candles_dropped() { co_return std::size_t{2}; }

    cache::test::CleanCache clean_cache_;
    cache::test::RecordingApp app_{io_.get_executor(), clock_};
    std::optional<database::Database> store_;
    std::int64_t wall_start_ = 0;
    core::Clock::time_point start_;
    bool with_pool_ = true;
    std::optional<std::int64_t> app_start_ = std::int64_t{0};  // set in each test
    int reloads_ = 0;
};

}  // namespace vexarin::services::test
