// The fee commands' test bench: the fee calculator's loopback provider and
// scripted aggregator (fee_fixture.hpp), a real pool on a temporary database
// whose runtime is the test's own io_context, and a router on it. Commands
// run through the router the way the page calls them; the reply is read as
// JSON ("error: {text}" for a failure) or kept as its exact text.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "core/async_test_util.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/pool_access.hpp"
#include "fee_fixture.hpp"
#include "fees/fee_settings_jobs.hpp"
#include "fees/trading_fees.hpp"
#include "model/trading_config.hpp"
#include "shell/command.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"
#include "support/temp_home.hpp"

namespace vexarin::fees::test {

class FeeCommandBench : public FeeFixture {
protected:
    FeeCommandBench() {
        database::forget_schema_setups_for_testing();
        auto pool = database_pool::DatabasePool::create(home_.path() / "vexarin.db",
                                                        database_pool::PoolServices{io_.get_executor()});
        EXPECT_TRUE(pool) << pool.error();
        if (pool) pool_ = *pool;
    }
    ~FeeCommandBench() override {
        if (pool_) pool_->close();
    }

    // The pool while `with_pool_` holds, as the application object's bounded lookup gives it.
    database_pool::PoolLookup pool_lookup() {
        return [this]() -> core::Task<std::shared_ptr<database_pool::DatabasePool>> {
            co_return with_pool_ ? pool_ : nullptr;
        };
    }

    shell::CommandReply reply(std::string command, core::Json args = core::Json::object()) {
        shell::CommandRequest request;
        request.command = std::move(command);
        request.args = std::move(args);
        return testing::run_command(router_, io_, std::move(request));
    }
    core::Json call(std::string command, core::Json args = core::Json::object()) {
        return testing::reply_json(reply(std::move(command), std::move(args)));
    }

    template <typename T>
    T await(core::Task<T> task) {
        auto outcome = core::test::spawn(io_, std::move(task));
        while (outcome->pending()) {
            io_.restart();
            io_.run_one();
        }
        if (outcome->error) std::rethrow_exception(outcome->error);
        return std::move(*outcome->value);
    }

    // Stores the three fee settings in the global trading configuration.
    void store_fee_settings(const TradingFees& fees) {
        model::GlobalTradingConfig row;
        row.priority_fee_sol = fees.priority_fee_sol;
        row.network_fee_sol = fees.network_fee_sol;
        row.slippage_percentage = fees.slippage_percentage;
        auto saved = await(pool_->request(fees::jobs::SaveFeeSettings{row}));
        ASSERT_TRUE(saved) << saved.error();
    }

    testing::TempHome home_;
    asio::io_context io_;
    shell::CommandRouter router_{io_.get_executor()};
    std::shared_ptr<database_pool::DatabasePool> pool_;
    bool with_pool_ = true;
};

}  // namespace vexarin::fees::test
