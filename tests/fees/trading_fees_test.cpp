// The fee settings: the record's reader and writer, what a save accepts, and
// the two commands through the router on a temporary database with the real
// pool (the defaults without a row or a pool, a save that writes the three
// fees and nothing else of the row, the shared settings lock, the
// configuration cache marked stale once per save).
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/config_jobs.hpp"
#include "fees/trading_fees.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async_test_util.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/global_settings_lock.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/worker_blocker.hpp"
#include "fees/fee_commands.hpp"
#include "model/trading_config.hpp"
#include "shell/command.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"
#include "support/temp_home.hpp"
#include "support/trading_config_fake.hpp"

namespace vexarin::fees {
namespace {

using core::Json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The writer's field-order form, as compact text.
std::string field_order_text(const TradingFees& fees) { return core::dump_json(core::OrderedJson(fees)); }

std::string fee_refusal(const char* key) {
    return std::string("Invalid fee settings: ") + key + " must be a finite number ≥ 0";
}

TEST(TradingFeesRecordTest, TheReaderRefusesWhatIsNotThreeNumbers) {
    struct Case {
        Json value;
        const char* error;
    };
    const std::vector<Case> cases = {
        {Json::array({1, 2}), "invalid length 2, expected struct TradingFees with 3 elements"},
        {Json::array(), "invalid length 0, expected struct TradingFees with 3 elements"},
        {Json::array({1, 2, 3, 4}), "invalid length 4, expected fewer elements in array"},
        {Json::object(), "missing field `priority_fee_sol`"},
        {Json{{"priority_fee_sol", 1}, {"slippage_percentage", 1}}, "missing field `network_fee_sol`"},
        {Json{{"priority_fee_sol", 1}, {"network_fee_sol", 2}}, "missing field `slippage_percentage`"},
        {Json{{"priority_fee_sol", "x"}, {"network_fee_sol", 2}, {"slippage_percentage", 1}},
         "invalid type: string \"x\", expected f64"},
        {Json::array({1, nullptr, 3}), "invalid type: null, expected f64"},
        {Json("fees"), "invalid type: string \"fees\", expected struct TradingFees"},
        {Json(5), "invalid type: integer `5`, expected struct TradingFees"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::dump_json(c.value));
        auto read = TradingFees::from_json(c.value);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }

    auto dup = TradingFees::from_json_text(
        R"({"priority_fee_sol":1,"network_fee_sol":2,"slippage_percentage":3,"network_fee_sol":4})");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error(), "duplicate field `network_fee_sol`");
}

TEST(TradingFeesRecordTest, BothFormsReadAndTheWriterKeepsFieldOrder) {
    const TradingFees want{0.0001, 0.00002, 3.0};
    EXPECT_EQ(*TradingFees::from_json(Json::array({0.0001, 0.00002, 3})), want);
    EXPECT_EQ(*TradingFees::from_json(
                  Json{{"slippage_percentage", 3}, {"network_fee_sol", 0.00002}, {"priority_fee_sol", 0.0001}, {"x", 1}}),
              want);
    EXPECT_EQ(field_order_text(TradingFees{}),
              R"({"priority_fee_sol":5e-05,"network_fee_sol":5e-06,"slippage_percentage":1.0})");
    EXPECT_EQ(field_order_text(TradingFees{kNaN, kInf, 2.0}),
              R"({"priority_fee_sol":null,"network_fee_sol":null,"slippage_percentage":2.0})");
}

TEST(TradingFeesRecordTest, ASaveRefusesUnusableFeesAndKeepsSlippageWithinItsRange) {
    struct Case {
        TradingFees requested;
        std::optional<TradingFees> settled;  // nullopt: refused with `error`
        std::string error;
    };
    const std::vector<Case> cases = {
        {{0.0001, 0.00001, 2.5}, TradingFees{0.0001, 0.00001, 2.5}, ""},
        {{0.0, 0.0, 0.0}, TradingFees{0.0, 0.0, 0.0}, ""},
        {{0.0001, 0.00001, 80.0}, TradingFees{0.0001, 0.00001, 50.0}, ""},
        {{0.0001, 0.00001, -1.0}, TradingFees{0.0001, 0.00001, 0.0}, ""},
        {{0.0001, 0.00001, kInf}, TradingFees{0.0001, 0.00001, 50.0}, ""},
        {{0.0001, 0.00001, -kInf}, TradingFees{0.0001, 0.00001, 0.0}, ""},
        {{-0.0001, 0.00001, 1.0}, std::nullopt, fee_refusal("priority_fee_sol")},
        {{kNaN, 0.00001, 1.0}, std::nullopt, fee_refusal("priority_fee_sol")},
        {{kInf, 0.00001, 1.0}, std::nullopt, fee_refusal("priority_fee_sol")},
        {{0.0001, -1e-9, 1.0}, std::nullopt, fee_refusal("network_fee_sol")},
        {{0.0001, kInf, 1.0}, std::nullopt, fee_refusal("network_fee_sol")},
        {{0.0001, 0.00001, kNaN}, std::nullopt, "Invalid fee settings: slippage_percentage must be a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(field_order_text(c.requested) + " slippage " + std::to_string(c.requested.slippage_percentage));
        auto settled = settled_trading_fees(c.requested);
        if (c.settled) {
            ASSERT_TRUE(settled) << settled.error();
            EXPECT_EQ(*settled, *c.settled);
        } else {
            ASSERT_FALSE(settled);
            EXPECT_EQ(settled.error(), c.error);
        }
    }
}

class TradingFeeCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        database::forget_schema_setups_for_testing();
        auto pool = database_pool::DatabasePool::create(home_.path() / "vexarin.db",
                                                        database_pool::PoolServices{io_.get_executor()});
        ASSERT_TRUE(pool) << pool.error();
        pool_ = *pool;
        TradingFeesServices services;
        services.pool = [this]() -> core::Task<std::shared_ptr<database_pool::DatabasePool>> {
            co_return with_pool_ ? pool_ : nullptr;
        };
        services.trading_config = vexarin::testing::config_invalidation([this] { ++invalidations_; });
        register_trading_fee_commands(router_, std::move(services));
    }
    void TearDown() override {
        if (pool_) pool_->close();
    }

    Json call(std::string command, Json args = Json::object()) {
        shell::CommandRequest request;
        request.command = std::move(command);
        request.args = std::move(args);
        return testing::reply_json(testing::run_command(router_, io_, std::move(request)));
    }
    Json save(Json config) { return call("save_trading_fees_config", {{"config", std::move(config)}}); }

    // Sends a save without waiting for its answer.
    void send_save(Json config) {
        shell::CommandRequest request;
        request.command = "save_trading_fees_config";
        request.args = {{"config", std::move(config)}};
        ASSERT_TRUE(router_.handle(std::move(request), [this](shell::CommandReply r) { replies_.push_back(r); }));
    }
    void run_until_replies(std::size_t n) {
        while (replies_.size() < n) {
            io_.restart();
            io_.run_one();
        }
    }

    template <typename T>
    T run(core::Task<T> task) {
        auto outcome = core::test::spawn(io_, std::move(task));
        while (outcome->pending()) {
            io_.restart();
            io_.run_one();
        }
        if (outcome->error) std::rethrow_exception(outcome->error);
        return std::move(*outcome->value);
    }

    model::GlobalTradingConfig stored() {
        auto read = run(database_pool::get_global_trading_config(*pool_));
        EXPECT_TRUE(read && *read);
        return read && *read ? **read : model::GlobalTradingConfig{};
    }
    void exec(const std::string& sql) {
        auto done = run(pool_->request(database_pool::ExecuteCustomQuery{sql}));
        ASSERT_TRUE(done) << done.error();
    }
    // A settings row unlike the defaults in every field the fee save must keep.
    model::GlobalTradingConfig custom_row() {
        model::GlobalTradingConfig c;
        c.buy_amount_sol = 0.7;
        c.max_concurrent_trades = 9;
        c.stop_loss_pct = 33.0;
        c.trading_enabled = false;
        c.max_spread_percentage = 4.0;
        c.timeframe_seconds = 30;
        c.buy_once_only = true;
        c.take_profit.sell_all_at_pct = 80.0;
        return c;
    }

    testing::TempHome home_;
    asio::io_context io_;
    shell::CommandRouter router_{io_.get_executor()};
    std::shared_ptr<database_pool::DatabasePool> pool_;
    std::vector<shell::CommandReply> replies_;
    int invalidations_ = 0;
    bool with_pool_ = true;
};

TEST_F(TradingFeeCommandsTest, WithoutAPoolOrARowTheDefaultsAreRead) {
    const Json defaults = Json::parse(R"({"priority_fee_sol":5e-05,"network_fee_sol":5e-06,"slippage_percentage":1.0})");
    EXPECT_EQ(call("get_trading_fees_config"), defaults);

    exec("DELETE FROM global_trading_config");
    EXPECT_EQ(call("get_trading_fees_config"), defaults);
    // A row that cannot be read is no error either.
    exec("DROP TABLE global_trading_config");
    EXPECT_EQ(call("get_trading_fees_config"), defaults);

    with_pool_ = false;
    EXPECT_EQ(call("get_trading_fees_config"), defaults);
    EXPECT_EQ(save(Json::array({0.0001, 0.00001, 2.0})), "error: Database not available");
    EXPECT_EQ(invalidations_, 0);
}

TEST_F(TradingFeeCommandsTest, ASaveIsReadBackAndMarksTheCachedConfigurationStale) {
    // The reply keeps field order.
    const auto reply = testing::run_command(router_, io_, shell::CommandRequest{.command = "get_trading_fees_config"});
    EXPECT_EQ(reply.text, R"({"priority_fee_sol":5e-05,"network_fee_sol":5e-06,"slippage_percentage":1.0})");

    EXPECT_EQ(save(Json{{"priority_fee_sol", 0.0001}, {"network_fee_sol", 0.00001}, {"slippage_percentage", 2.5}}),
              Json(nullptr));
    EXPECT_EQ(invalidations_, 1);
    EXPECT_EQ(call("get_trading_fees_config"),
              Json::parse(R"({"priority_fee_sol":0.0001,"network_fee_sol":1e-05,"slippage_percentage":2.5})"));

    // The array form in field order; a slippage beyond 50 % is stored as 50.
    EXPECT_EQ(save(Json::array({0, 0.000007, 80})), Json(nullptr));
    EXPECT_EQ(invalidations_, 2);
    const model::GlobalTradingConfig row = stored();
    EXPECT_EQ(row.priority_fee_sol, 0.0);
    EXPECT_EQ(row.network_fee_sol, 0.000007);
    EXPECT_EQ(row.slippage_percentage, 50.0);
}

TEST_F(TradingFeeCommandsTest, RefusedSavesChangeNothing) {
    ASSERT_EQ(save(Json::array({0.0002, 0.00002, 3})), Json(nullptr));
    const model::GlobalTradingConfig before = stored();
    const std::string cmd = "save_trading_fees_config";
    auto args_error = [&](const std::string& detail) {
        return "error: " + shell::invalid_args_text(cmd, "config", detail);
    };
    struct Case {
        Json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {Json::object(), args_error(shell::missing_key_detail(cmd, "config"))},
        {{{"config", Json::array({1, 2})}}, args_error("invalid length 2, expected struct TradingFees with 3 elements")},
        {{{"config", Json::array({1, 2, 3, 4})}}, args_error("invalid length 4, expected fewer elements in array")},
        {{{"config", {{"priority_fee_sol", 1}, {"network_fee_sol", 1}}}},
         args_error("missing field `slippage_percentage`")},
        {{{"config", "cheap"}}, args_error("invalid type: string \"cheap\", expected struct TradingFees")},
        {{{"config", Json::array({-0.0001, 0.00001, 1})}}, "error: " + fee_refusal("priority_fee_sol")},
        {{{"config", Json::array({0.0001, -5, 1})}}, "error: " + fee_refusal("network_fee_sol")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::dump_json(c.args));
        EXPECT_EQ(call(cmd, c.args), c.error);
    }
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(invalidations_, 1);
}

TEST_F(TradingFeeCommandsTest, WithoutAStoredRowTheDefaultsCarryingTheFeesAreStored) {
    exec("DELETE FROM global_trading_config");
    ASSERT_EQ(save(Json::array({0.0003, 0.00003, 4})), Json(nullptr));
    model::GlobalTradingConfig want;
    want.priority_fee_sol = 0.0003;
    want.network_fee_sol = 0.00003;
    want.slippage_percentage = 4.0;
    EXPECT_EQ(stored(), want);
    EXPECT_EQ(invalidations_, 1);
}

TEST_F(TradingFeeCommandsTest, AFailedWriteIsReportedAndNothingIsMarkedStale) {
    exec("DROP TABLE global_trading_config");
    const Json reply = save(Json::array({0.0001, 0.00001, 1}));
    ASSERT_TRUE(reply.is_string());
    EXPECT_TRUE(reply.get<std::string>().starts_with("error: Failed to save config: Save fee settings failed: "))
        << reply;
    EXPECT_EQ(invalidations_, 0);
}

// A change of trading mode that lands after the save looked (or could have
// looked) at the row survives it: the save writes its three columns only.
TEST_F(TradingFeeCommandsTest, AModeChangeQueuedBeforeTheSaveSurvivesIt) {
    ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{custom_row()})));
    ASSERT_EQ(stored().trading_mode, "simulation");  // and now cached by the pool

    model::GlobalTradingConfig switched = custom_row();
    switched.trading_mode = "real";
    {
        // The write worker held: the mode change and then the save queue behind it.
        database_pool::test::WorkerBlocker held(*pool_, database_pool::Worker::write);
        auto mode_change = core::test::spawn(io_, pool_->request(database_pool::SaveGlobalTradingConfig{switched}));
        send_save(Json::array({0.0004, 0.00004, 7}));
        io_.restart();
        io_.poll();
        EXPECT_TRUE(replies_.empty());
        held.release();
        run_until_replies(1);
        while (mode_change->pending()) {
            io_.restart();
            io_.run_one();
        }
        ASSERT_TRUE(*mode_change->value);
    }
    ASSERT_TRUE(replies_[0].ok) << replies_[0].text;

    model::GlobalTradingConfig want = switched;
    want.priority_fee_sol = 0.0004;
    want.network_fee_sol = 0.00004;
    want.slippage_percentage = 7.0;
    EXPECT_EQ(stored(), want);
}

// While a change of the whole configuration holds the settings lock, a save
// of the fees waits for it and writes nothing.
TEST_F(TradingFeeCommandsTest, ASaveWaitsForTheSettingsLock) {
    const model::GlobalTradingConfig before = stored();
    auto held = database_pool::global_settings_lock().try_lock();
    ASSERT_TRUE(held);
    send_save(Json::array({0.0005, 0.00005, 5}));
    io_.restart();
    io_.poll();
    EXPECT_EQ(database_pool::global_settings_lock().waiters(), 1u);
    // A write the save had sent would be done once a later write is answered.
    ASSERT_TRUE(run(database_pool::update_config(*pool_, "unrelated", "1")));
    EXPECT_TRUE(replies_.empty());
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(invalidations_, 0);

    held->unlock();
    run_until_replies(1);
    EXPECT_TRUE(replies_[0].ok) << replies_[0].text;
    EXPECT_EQ(stored().slippage_percentage, 5.0);
    EXPECT_EQ(invalidations_, 1);
}

}  // namespace
}  // namespace vexarin::fees
