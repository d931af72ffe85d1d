// The balance and price commands through the router: what each answers, the
// "App not initialized" gate, that the chain read never waits for a database
// worker, and that an unreadable balance is an error rather than a 0.
#include "wallet/balance_commands.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/amount_arg.hpp"
#include "core/async_test_util.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "database/db_test_util.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/worker_blocker.hpp"
#include "shell/router.hpp"
#include "support/json_rpc_fake.hpp"
#include "support/router_driver.hpp"
#include "support/wallet_keys_fake.hpp"
#include "wallet/sol_price_stream.hpp"

namespace vexarin::wallet {
namespace {

using database_pool::Worker;
using database_pool::DatabasePool;
using database_pool::test::WorkerBlocker;
using nlohmann::json;
using testing::JsonRpcFake;
using testing::RpcAnswer;

// Held by the fake wallet in SetUp, so the chain read must send exactly this text as its single
// getBalance parameter.
constexpr const char* kKey = "4Nd1mBQtrMJVYVfKf2PJy9NZUZdTAsp7D4xWLs4gDB4T";

// Wires the real command router to a scripted RPC server, a real pool over a test database file
// and a fake key holder. Tests steer the outcome through the members below, since the services
// registered in SetUp read them again on each command.
class BalanceCommandsTest : public database::test::DatabaseTest {
protected:
    // The base fixture is set up before file() is asked for, and the commands are registered last,
    // once the pool they hand out exists.
    void SetUp() override {
        DatabaseTest::SetUp();
        auto created = DatabasePool::create(file(), database_pool::PoolServices{});
        ASSERT_TRUE(created) << created.error();
        pool_ = std::move(*created);

        BalanceCommandServices s;
        s.rpc.load_settings = [this]() -> core::Result<SettingsValues> {
            return SettingsValues{{"HELIUS_RPC_URL", helius_.url("/?api-key=secret")}};
        };
        // Reads the flag when a command runs, not when it is registered, so a test can take the
        // application away and bring it back between two calls. A null pool is what the commands
        // report as "App not initialized".
        s.owned_pool = [this]() -> core::Task<runtime::PoolPtr> { co_return app_registered_ ? pool_ : nullptr; };
        s.keys = keys_;
        s.price_feed = [this]() -> core::Task<std::shared_ptr<BinanceWebSocket>> {
            co_return app_registered_ ? feed_ : nullptr;
        };
        register_balance_commands(router_, std::move(s));
        // Default token answer for the whole class. The amount is fractional on purpose: 3.2
        // tokens must come out as the whole number 3 in the balance record.
        helius_.answer("getTokenAccountsByOwner",
                       RpcAnswer::result(testing::token_accounts_result({3.2}, PRODUCT_TOKEN_MINT)));
    }

    // Runs one command to its end and returns the reply as JSON. A failed command comes back as a
    // string starting with "error: ", which is why the tests compare results and failures with the
    // same EXPECT_EQ.
    json call(const std::string& command, json args = json::object()) {
        shell::CommandRequest request;
        request.command = command;
        request.args = std::move(args);
        return testing::reply_json(testing::run_command(router_, io_, std::move(request)));
    }

    // Must stay declared above router_, whose initializer takes this context's executor.
    asio::io_context io_;
    shell::CommandRouter router_{io_.get_executor()};
    JsonRpcFake helius_;
    std::shared_ptr<DatabasePool> pool_;
    // No test here gives the feed a price, so the price command has to use its fallback.
    std::shared_ptr<BinanceWebSocket> feed_ = std::make_shared<BinanceWebSocket>();
    bool app_registered_ = true;
    // Shared with the registered services, so hold() changes the key the commands see without
    // registering them again.
    std::shared_ptr<vexarin::testing::WalletKeysFake> keys_ =
        std::make_shared<vexarin::testing::WalletKeysFake>(kKey);
};

TEST_F(BalanceCommandsTest, WalletBalanceAnswersTheRecordOrTheReadersError) {
    // 2,500,000,000 lamports at 1,000,000,000 to the SOL give the 2.5 expected below, while
    // total_lamports keeps the integer.
    helius_.answer("getBalance", RpcAnswer::result(testing::balance_result(2'500'000'000u)));
    const json record = call("get_wallet_balance_simple", {{"publicKey", kKey}});
    ASSERT_TRUE(record.is_object()) << record;
    EXPECT_EQ(record["provider_used"], "Helius");
    EXPECT_EQ(record["sol_balance"], 2.5);
    EXPECT_EQ(record["total_lamports"], 2'500'000'000u);
    EXPECT_EQ(record["vexarin_tokens"], 3);
    EXPECT_EQ(record["mode"], "REAL");
    EXPECT_TRUE(record["last_rpc_sync"].is_number_integer());
    // Pins the record to the six fields checked above; a seventh would fail here.
    EXPECT_EQ(record.size(), 6u);

    // Taken after the good call, so an unchanged count shows that neither the blank nor the
    // malformed key reached the server.
    const auto before = helius_.call_count();
    EXPECT_EQ(call("get_wallet_balance_simple", {{"publicKey", "   "}}), "error: Public key cannot be empty");
    const json invalid = call("get_wallet_balance_simple", {{"publicKey", "not a key"}});
    EXPECT_EQ(invalid.get<std::string>().rfind("error: Invalid public key: ", 0), 0u) << invalid;
    EXPECT_EQ(helius_.call_count(), before) << "a bad key is never sent";
    // With the argument left out, the reply only has to name it; the rest of the wording is left
    // open.
    const json missing = call("get_wallet_balance_simple");
    EXPECT_NE(missing.get<std::string>().find("publicKey"), std::string::npos) << missing;
}

TEST_F(BalanceCommandsTest, CurrentBalanceIsReadOnTheRuntimeWhileBothWorkersAreHeld) {
    helius_.answer("getBalance", RpcAnswer::result(testing::balance_result(1'250'000'000u)));
    // With both workers occupied, a command that queued its work behind a database job could not
    // answer while these two objects hold them.
    WorkerBlocker reads(*pool_, Worker::read);
    WorkerBlocker writes(*pool_, Worker::write);
    core::LogCapture log;
    EXPECT_EQ(call("get_current_sol_balance"), 1.25);
    EXPECT_TRUE(log.contains("💰 Retrieved real wallet balance: 1.25 SOL"));
    // One request and no more: a retry or a second read would show up in this count.
    ASSERT_EQ(helius_.calls("getBalance").size(), 1u);
    EXPECT_EQ(helius_.calls("getBalance")[0]["params"], json::array({kKey}));
}

// Each case breaks one link of the read, and the expected text shows which layer reported it. A 0
// in place of the error would look like an empty wallet.
TEST_F(BalanceCommandsTest, CurrentBalanceThatCannotBeReadIsAnErrorNeverZero) {
    struct Case {
        const char* name;
        bool app;
        std::optional<std::string> key;
        RpcAnswer answer;
        std::string expected;
    };
    // The first two cases script a readable balance of 1 lamport, so their errors can only come
    // from the missing application or the missing key, not from the provider.
    const std::vector<Case> cases = {
        {"no application object", false, kKey, RpcAnswer::result(testing::balance_result(1)), "error: App not initialized"},
        {"no wallet", true, std::nullopt, RpcAnswer::result(testing::balance_result(1)),
         "error: Failed to get current balance: Wallet not unlocked, cannot get real balance"},
        {"provider error", true, kKey, RpcAnswer::error(-32005, "Node is behind"),
         R"(error: Failed to get current balance: All RPC endpoints failed. Last error: Helius SOL balance RPC error: {"code":-32005,"message":"Node is behind"})"},
        {"provider 503", true, kKey, RpcAnswer::status(503, "<html/>"),
         "error: Failed to get current balance: All RPC endpoints failed. Last error: Helius SOL balance failed: "
         "HTTP 503 Service Unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_registered_ = c.app;
        // An empty optional stands for a wallet that is not unlocked.
        keys_->hold(c.key);
        helius_.answer("getBalance", c.answer);
        EXPECT_EQ(call("get_current_sol_balance"), c.expected);
    }
}

TEST_F(BalanceCommandsTest, UpdateStoresTheBalanceTextOnTheWriteWorker) {
    EXPECT_EQ(call("update_wallet_sol_balance", {{"balance", 0.75}}), json(nullptr));
    // Reads the row straight from the pool on a context of its own, so the check does not depend
    // on another wallet command.
    asio::io_context io;
    auto stored = core::test::spawn(io, database_pool::get_config(*pool_, "wallet_sol_balance_real"));
    io.run();
    // Two layers are checked before the text is touched: that the task finished, and that the read
    // succeeded. A missing row then shows as "".
    ASSERT_TRUE(stored->value && *stored->value);
    EXPECT_EQ((*stored->value)->value_or(""), "0.75");

    EXPECT_NE(call("update_wallet_sol_balance", {{"balance", "a lot"}}).get<std::string>().find("balance"),
              std::string::npos);
    app_registered_ = false;
    EXPECT_EQ(call("update_wallet_sol_balance", {{"balance", 1.0}}), "error: App not initialized");
    app_registered_ = true;
    // Comes last because the write worker is not started again in this test. The pool object still
    // exists, so the error differs from the one for a missing application.
    pool_->stop_write_worker_for_testing();
    EXPECT_EQ(call("update_wallet_sol_balance", {{"balance", 1.0}}),
              "error: Failed to update wallet SOL balance: Database pool not available");
}

// A balance below 0, one that is no number, or one beyond what a balance
// counts in lamports is no balance the wallet can hold: refused with the
// argument's name, the stored one left as it was.
TEST_F(BalanceCommandsTest, ABalanceBelowZeroOrNotFiniteIsRefusedAndTheStoredOneKept) {
    ASSERT_EQ(call("update_wallet_sol_balance", {{"balance", 0.75}}), json(nullptr));
    // Keeps a failed read, "unreadable", apart from a missing row, "", so neither can pass for the
    // stored 0.75.
    const auto stored = [this] {
        asio::io_context io;
        auto read = core::test::spawn(io, database_pool::get_config(*pool_, "wallet_sol_balance_real"));
        io.run();
        return read->value && *read->value ? (*read->value)->value_or("") : std::string("unreadable");
    };
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // -0.000000001 is one lamport below zero, the smallest step under the limit. 1e308 is finite,
    // so it takes the upper bound rather than a finiteness check to refuse it.
    for (const double balance : {-1.0, -0.000000001, std::numeric_limits<double>::quiet_NaN(), kInf, -kInf, 1e308}) {
        SCOPED_TRACE(balance);
        EXPECT_EQ(call("update_wallet_sol_balance", {{"balance", balance}}),
                  "error: Invalid balance: " + core::format_float(balance) + " SOL (" +
                      std::string(core::HOLDABLE_BALANCE_RULE) + ")");
        EXPECT_EQ(stored(), "0.75");
    }
    // An emptied wallet holds 0: that is stored.
    EXPECT_EQ(call("update_wallet_sol_balance", {{"balance", 0}}), json(nullptr));
    // The argument is the integer 0, not 0.0: it is accepted as a balance and stored as "0".
    EXPECT_EQ(stored(), "0");
}

TEST_F(BalanceCommandsTest, PriceAnswersTheFeedsPriceOrTheFallback) {
    app_registered_ = false;
    EXPECT_EQ(call("get_current_sol_usd_price"), "error: App not initialized");
    app_registered_ = true;
    // Starts after the refused call, so only the two fallback answers are counted.
    core::LogCapture log;
    EXPECT_EQ(call("get_current_sol_usd_price"), 150.0);
    EXPECT_EQ(call("get_current_sol_usd_price"), 150.0);
    int warnings = 0;
    // Each comparison adds 1 or 0. Two fallback answers must leave a single warning, so polling
    // the price does not fill the log.
    for (const auto& r : log.records()) warnings += r.level == core::LogLevel::Warn;
    EXPECT_EQ(warnings, 1) << "one Warn line for the fallback";
}

}  // namespace
}  // namespace vexarin::wallet
