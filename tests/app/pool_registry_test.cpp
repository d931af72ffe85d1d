// The process's shared pool: built once, registered globally, reused by every
// later start.
#include "app/pool_registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "app/state.hpp"
#include "core/log.hpp"
#include "database/database.hpp"
#include "support/temp_home.hpp"

namespace vexarin::app {
using database_pool::DatabasePool;
using database_pool::PoolServices;
namespace {

constexpr const char* kStoredLine = "✅ [APP-INIT] Database pool stored globally - available for all components";
constexpr const char* kWorkerStarted = "🚀 Database write worker started";

class PoolRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        database::forget_schema_setups_for_testing();
        app::state::set_db_pool_global(nullptr);
    }
    void TearDown() override { app::state::set_db_pool_global(nullptr); }

    std::filesystem::path file(const char* name = "vexarin.db") const { return home_.path() / name; }

    vexarin::testing::TempHome home_;
};

TEST_F(PoolRegistryTest, FirstStartCreatesAndRegistersThePool) {
    core::LogCapture log;
    auto pool = open_shared_pool(file(), PoolServices{});
    ASSERT_TRUE(pool) << pool.error();
    ASSERT_NE(*pool, nullptr);
    EXPECT_EQ(app::state::get_db_pool_clone(), *pool);
    EXPECT_TRUE(log.contains(kStoredLine));
    EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(PoolRegistryTest, SecondStartReusesTheRegisteredPool) {
    std::optional<core::LogCapture> startup_log(std::in_place);
    auto first = open_shared_pool(file(), PoolServices{});
    ASSERT_TRUE(first) << first.error();
    // The first pool's writer announces itself from its own thread; let it do
    // so before watching for anything new.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!startup_log->contains(kWorkerStarted) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(startup_log->contains(kWorkerStarted));
    startup_log.reset();

    core::LogCapture log;
    auto second = open_shared_pool(file("other.db"), PoolServices{});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(app::state::get_db_pool_clone(), *first);
    // Nothing new was built: no connection on another file, no new worker.
    EXPECT_FALSE(std::filesystem::exists(file("other.db")));
    EXPECT_FALSE(log.contains(kWorkerStarted));
    EXPECT_FALSE(log.contains(kStoredLine));
}

TEST_F(PoolRegistryTest, APoolRegisteredElsewhereIsReused) {
    auto made = DatabasePool::create(file(), PoolServices{});
    ASSERT_TRUE(made) << made.error();
    app::state::set_db_pool_global(*made);

    auto shared = open_shared_pool(file("other.db"), PoolServices{});
    ASSERT_TRUE(shared) << shared.error();
    EXPECT_EQ(*shared, *made);
}

TEST_F(PoolRegistryTest, AFailedCreationRegistersNothingAndALaterStartCanSucceed) {
    core::LogCapture log;
    auto failed = open_shared_pool(home_.path() / "missing-dir" / "vexarin.db", PoolServices{});
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
    EXPECT_EQ(app::state::get_db_pool_clone(), nullptr);
    EXPECT_FALSE(log.contains(kStoredLine));

    auto later = open_shared_pool(file(), PoolServices{});
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(app::state::get_db_pool_clone(), *later);
}

TEST_F(PoolRegistryTest, StartsAtTheSameTimeShareOnePool) {
    std::shared_ptr<DatabasePool> a;
    std::shared_ptr<DatabasePool> b;
    auto open = [this](std::shared_ptr<DatabasePool>& out) {
        auto pool = open_shared_pool(file(), PoolServices{});
        if (pool) out = *pool;
    };
    std::thread first(open, std::ref(a));
    std::thread second(open, std::ref(b));
    first.join();
    second.join();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(app::state::get_db_pool_clone(), a);
}

}  // namespace
}  // namespace vexarin::app
