// The fee commands as start-up registers them: the swap-quote fee commands
// find the token through the registered application object, refusing a sale
// when there is none and waiting for the object however long another task
// holds it (measured on a virtual clock, held by the test itself).
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "app/swap_wiring.hpp"
#include "app/vexarin_app.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "database_pool/pool.hpp"
#include "shell/command.hpp"
#include "shell/router.hpp"
#include "support/registry_runtime.hpp"
#include "support/temp_home.hpp"

namespace vexarin::app {
namespace {

using core::Json;

constexpr const char* kMint = "7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr";

class FeeCommandWiringTest : public ::testing::Test {
protected:
    FeeCommandWiringTest() {
        state::set_app(nullptr);
        register_swap_commands(router_, testing::registry_runtime(clock_, io_.get_executor()));
    }
    ~FeeCommandWiringTest() override {
        state::set_app(nullptr);
        if (pool_) pool_->close();
    }

    void send_sale() {
        shell::CommandRequest request;
        request.command = "calculate_trade_fees_with_jupiter";
        request.args = Json{{"mint", kMint}, {"amountSol", 1.0}, {"isBuy", false}};
        ASSERT_TRUE(router_.handle(std::move(request), [this](shell::CommandReply r) { replies_.push_back(std::move(r)); }));
    }
    // Runs what is ready and lets the virtual clock run out every deadline,
    // until nothing is left to do on either.
    void settle() {
        for (;;) {
            if (core::VirtualClock::run_ready(io_) > 0) continue;
            if (auto next = clock_.next_deadline()) {
                clock_.advance_to(*next);
                continue;
            }
            return;
        }
    }
    // Waits for the pool's worker to answer.
    void run_until_replies(std::size_t n) {
        while (replies_.size() < n) {
            settle();
            if (replies_.size() >= n) break;
            io_.restart();
            io_.run_one();
        }
    }

    SharedApp register_app() {
        database::forget_schema_setups_for_testing();
        auto pool = database_pool::DatabasePool::create(home_.path() / "vexarin.db",
                                                        database_pool::PoolServices{io_.get_executor()});
        EXPECT_TRUE(pool) << pool.error();
        if (pool) pool_ = *pool;
        auto app = std::make_shared<core::Mutex<VexarinApp>>();
        (*app->try_lock())->db_pool = pool_;
        state::set_app(app);
        return app;
    }

    testing::TempHome home_;
    core::VirtualClock clock_;
    asio::io_context io_;
    shell::CommandRouter router_{io_.get_executor()};
    std::shared_ptr<database_pool::DatabasePool> pool_;
    std::vector<shell::CommandReply> replies_;
};

TEST_F(FeeCommandWiringTest, ASaleWithoutAnApplicationObjectIsRefused) {
    send_sale();
    run_until_replies(1);
    EXPECT_FALSE(replies_[0].ok);
    EXPECT_EQ(replies_[0].text, "Application not initialized");
}

TEST_F(FeeCommandWiringTest, ASaleWaitsForTheApplicationObjectWithoutATimeLimit) {
    SharedApp app = register_app();
    auto held = app->try_lock();  // another task at work on the object
    ASSERT_TRUE(held);
    send_sale();
    settle();
    clock_.advance(std::chrono::minutes(10));
    settle();
    EXPECT_TRUE(replies_.empty()) << replies_.front().text;

    held->unlock();
    run_until_replies(1);
    EXPECT_FALSE(replies_[0].ok);
    EXPECT_EQ(replies_[0].text, "Token not found in database");
    // The object was let go as soon as its pool was taken.
    EXPECT_TRUE(app->try_lock().has_value());
}

}  // namespace
}  // namespace vexarin::app
