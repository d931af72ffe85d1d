// The starting balance of each mode through the router: what each command
// reads and writes in the config rows, the mode names it takes, its defaults,
// and the real balance read from the wallet through the chain balance reader
// (a loopback JSON-RPC provider), which stores nothing when it cannot read.
#include "balances/initial_balance_commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "balances/command_fixture.hpp"
#include "core/number_text.hpp"
#include "support/json_rpc_fake.hpp"
#include "support/wallet_keys_fake.hpp"
#include "wallet/balance_commands.hpp"
#include "wallet/rpc_balance.hpp"

namespace vexarin::balances {
namespace {

using core::Json;

constexpr const char* kWallet = "11111111111111111111111111111111";

// Puts the starting balance commands on the router with a wallet service whose only configured
// provider is the loopback fake. The helpers `stored`, `store` and `forget` work on the config
// table through a side connection, so a test can set and check a row without relying on the
// commands it is testing.
class InitialBalanceTest : public test::CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        // A failed ASSERT in the base set-up only returns from that function, so without this
        // check the lines below would go on with a fixture that is half built.
        if (HasFatalFailure()) return;
        // 2,500,000,000 lamports at 1e9 to the SOL are the 2.5 that the wallet test expects back.
        helius_.answer("getBalance", testing::RpcAnswer::result(testing::balance_result(2'500'000'000)));
        helius_.answer("getTokenAccountsByOwner",
                       testing::RpcAnswer::result(testing::token_accounts_result({}, wallet::PRODUCT_TOKEN_MINT)));
        wallet_ = std::make_shared<wallet::BalanceCommandServices>();
        wallet_->rpc.load_settings = [this]() -> core::Result<wallet::SettingsValues> {
            return wallet::SettingsValues{{"HELIUS_RPC_URL", rpc_url_}};
        };
        wallet_->rpc.unix_millis = [] { return test::kNow; };
        wallet_->owned_pool = pool_lookup();
        // The fixture keeps its own pointer to the same keys, so a test can lock or unlock the
        // wallet after the commands are registered.
        wallet_->keys = keys_;

        InitialBalanceServices s;
        s.pool = pool_lookup();
        // The captured pointer lives in the closure and not in the coroutine's frame, so the
        // closure has to outlive every task it starts.
        s.wallet_sol_balance = [w = wallet_]() -> core::Task<core::Result<double>> {
            auto task = wallet::get_current_sol_balance(*w);
            co_return co_await std::move(task);
        };
        register_initial_balance_commands(router_, s);
    }

    // The total every view shows.
    double shown_total() {
        auto snapshot = run(manager_->get_snapshot());
        EXPECT_TRUE(snapshot) << snapshot.error();
        // A failed read gives -1.0, which no test expects, so the caller's comparison fails as
        // well.
        return snapshot ? snapshot->total_sol : -1.0;
    }

    // The row's value; "NULL" when there is none.
    std::string stored(const std::string& key) {
        SQLite::Statement q(side(), "SELECT value FROM config WHERE key = ?1");
        q.bind(1, key);
        return q.executeStep() ? q.getColumn(0).getString() : "NULL";
    }
    void store(const std::string& key, const std::string& value) {
        SQLite::Statement q(side(), "INSERT OR REPLACE INTO config (key, value) VALUES (?1, ?2)");
        q.bind(1, key);
        q.bind(2, value);
        q.exec();
        // The row was written past the pool, which cannot know of it; an answer cached earlier
        // could otherwise hide the new value from the next command.
        database_pool::test::forget_cached_answers(*pool_);
    }
    // No row and an unreadable row are different cases: for the real mode `get_initial_balance`
    // answers null to the first and 10.0 to the second.
    void forget(const std::string& key) {
        SQLite::Statement q(side(), "DELETE FROM config WHERE key = ?1");
        q.bind(1, key);
        q.exec();
        database_pool::test::forget_cached_answers(*pool_);
    }

    testing::JsonRpcFake helius_;
    // Has to stay below `helius_`, because members are initialised in the order of their
    // declaration and this one asks the fake for its address. The word in the query is what the
    // wallet test later looks for in the error text.
    std::string rpc_url_ = helius_.url("/?api-key=secret");
    std::shared_ptr<wallet::BalanceCommandServices> wallet_;
    std::shared_ptr<vexarin::testing::WalletKeysFake> keys_ =
        std::make_shared<vexarin::testing::WalletKeysFake>(kWallet);
};

TEST_F(InitialBalanceTest, BalanceForModeReadsItsOwnRowWithItsDefault) {
    // Simulation falls back to 10.0 when its row is missing or unreadable, while real answers
    // null, so an unknown real balance is not shown as an amount. Text that parses to an infinite
    // number counts as unreadable. Reading does not apply the range that the store commands
    // enforce: a row of -3 comes back as -3.0.
    const struct {
        const char* mode;
        std::optional<std::string> stored;  // nothing: no row
        Json expected;
    } cases[] = {
        {"simulation", std::nullopt, 10.0},
        {"simulation", "abc", 10.0},
        {"simulation", "2.5", 2.5},
        {"real", std::nullopt, nullptr},
        {"real", "abc", nullptr},
        {"real", "inf", nullptr},
        {"real", "-3", -3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.stored.value_or("(none)"));
        const std::string key = std::string("initial_balance_") + c.mode;
        if (c.stored) {
            store(key, *c.stored);
        } else {
            // Removes whatever row there is, so the case depends neither on what set-up wrote nor
            // on the order of the table.
            forget(key);
        }
        EXPECT_EQ(call("get_balance_for_mode", {{"mode", c.mode}}), c.expected);
    }
}

TEST_F(InitialBalanceTest, StoresTheShortestTextUnderTheNamedModeOnly) {
    // The texts carry no exponent and no needless decimals: 0.0000001 is not written as 1e-07, nor
    // 10 as 10.0. Zero is the lowest amount accepted.
    const struct {
        const char* mode;
        double amount;
        const char* text;
    } cases[] = {{"simulation", 2.5, "2.5"}, {"simulation", 10, "10"}, {"real", 0.0000001, "0.0000001"}, {"real", 0, "0"}};
    // Neither 7 nor 8 is an amount stored below, so a write to the wrong row cannot pass
    // unnoticed.
    store("initial_balance_real", "7");
    store("initial_balance_simulation", "8");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.text);
        const std::string other = std::string(c.mode) == "real" ? "initial_balance_simulation" : "initial_balance_real";
        const std::string untouched = stored(other);
        EXPECT_EQ(call("store_balance_for_mode", {{"mode", c.mode}, {"solAmount", c.amount}}), nullptr);
        EXPECT_EQ(stored(std::string("initial_balance_") + c.mode), c.text);
        EXPECT_EQ(stored(other), untouched);
        EXPECT_EQ(call("get_balance_for_mode", {{"mode", c.mode}}), c.amount);
    }
}

// A starting balance the books cannot hold (below 0, or 2^64 lamports and
// more) is refused as an error and nothing is written: the balance, the
// wallet and the realtime figures go on reading what was there, also after
// a restart, never 0.
TEST_F(InitialBalanceTest, ABalanceTheBooksCannotHoldIsRefusedAndNothingIsStored) {
    // Folds the whole table into one text of row count and key=value pairs, so a row added,
    // removed or changed makes it differ.
    const std::string rows = "SELECT COUNT(*) || ':' || GROUP_CONCAT(key || '=' || value) FROM config";
    set_mode("simulation");
    store("initial_balance_real", "7");
    store("initial_balance_simulation", "8");
    const std::string before = text(rows);
    // The amounts sit on both sides of the range. -0.000000001 is one lamport below zero, and 2e10
    // SOL are 2e19 lamports, above 2^64 (about 1.845e19). Doubles of this size lie about 0.0000038
    // apart, so 18446744073.709553 is the same double as 2^64 lamports in SOL, the first amount
    // too large.
    for (const Json& amount : {Json(-5), Json(-0.000000001), Json(1e308), Json(2e10), Json(18446744073.709553)}) {
        SCOPED_TRACE(amount.dump());
        const std::string shown = core::format_float(amount.get<double>());
        const Json refused = "error: Invalid initial balance: " + shown +
                             " SOL (it must be a number of SOL from 0 to 18446744073.709551615)";
        EXPECT_EQ(call("store_initial_balance", {{"solAmount", amount}}), refused);
        EXPECT_EQ(call("store_balance_for_mode", {{"mode", "simulation"}, {"solAmount", amount}}), refused);
        EXPECT_EQ(call("store_balance_for_mode", {{"mode", "real"}, {"solAmount", amount}}), refused);
        EXPECT_EQ(shown_total(), 8.0);
    }
    EXPECT_EQ(text(rows), before);
    // The largest amount the books hold is taken and read back as itself.
    EXPECT_EQ(call("store_balance_for_mode", {{"mode", "simulation"}, {"solAmount", 1e10}}), nullptr);
    // 1e10 SOL are 1e19 lamports: below 2^64, but above the largest signed 64-bit number (about
    // 9.22e18), so this also fails if the amount passes through a signed integer.
    EXPECT_EQ(shown_total(), 1e10);
}

TEST_F(InitialBalanceTest, OnlyTheTwoModeNamesAreTakenAndNothingIsWrittenForAnother) {
    const std::string rows = "SELECT COUNT(*) || ':' || GROUP_CONCAT(key || '=' || value) FROM config";
    const std::string before = text(rows);
    // Names are matched exactly: another case, a blank at either end, an empty name or a shortened
    // one is refused, not corrected.
    for (const char* mode : {"Real", "REAL", " real", "simulation ", "", "sim"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(call("get_balance_for_mode", {{"mode", mode}}), "error: Invalid trading mode");
        EXPECT_EQ(call("store_balance_for_mode", {{"mode", mode}, {"solAmount", 1}}), "error: Invalid trading mode");
    }
    EXPECT_EQ(text(rows), before);
}

// For the real mode this command differs from `get_balance_for_mode`, which answers null to an
// unreadable text too; here only a missing row gives null.
TEST_F(InitialBalanceTest, CurrentModesBalanceFollowsTheStoredTradingMode) {
    set_mode("real");
    forget("initial_balance_real");
    const std::string simulation = stored("initial_balance_simulation");
    EXPECT_EQ(call("get_initial_balance"), nullptr) << "real with nothing stored";
    store("initial_balance_real", "abc");
    EXPECT_EQ(call("get_initial_balance"), 10.0) << "an unreadable text";
    EXPECT_EQ(call("store_initial_balance", {{"solAmount", 3.25}}), nullptr);
    EXPECT_EQ(stored("initial_balance_real"), "3.25");
    EXPECT_EQ(stored("initial_balance_simulation"), simulation) << "the other mode's row is left alone";
    EXPECT_EQ(call("get_initial_balance"), 3.25);

    set_mode("simulation");
    forget("initial_balance_simulation");
    EXPECT_EQ(call("get_initial_balance"), 10.0) << "simulation with nothing stored";
}

TEST_F(InitialBalanceTest, RealBalanceFromTheWalletIsStoredOnlyWhenItWasRead) {
    EXPECT_EQ(call("initialize_real_balance_from_wallet"), 2.5);
    EXPECT_EQ(stored("initial_balance_real"), "2.5");
    // Without this the 2.5 just stored would remain, and the checks for "NULL" below could not
    // tell a refused write from an old row.
    forget("initial_balance_real");

    keys_->hold(std::nullopt);
    EXPECT_EQ(call("initialize_real_balance_from_wallet"),
              "error: Failed to get current balance: Wallet not unlocked, cannot get real balance");
    EXPECT_EQ(stored("initial_balance_real"), "NULL") << "a locked wallet stores no 0";

    // The wallet is unlocked again so that the next failure comes from the provider and not from
    // the lock.
    keys_->hold(kWallet);
    helius_.answer("getBalance", testing::RpcAnswer::status(503, "busy"));
    const Json failed = call("initialize_real_balance_from_wallet");
    ASSERT_TRUE(failed.is_string());
    // `rfind` with position 0 tests only the start of the text; what follows about the single
    // endpoints is left open.
    EXPECT_EQ(failed.get<std::string>().rfind("error: Failed to get current balance: All RPC endpoints failed.", 0), 0u)
        << failed;
    EXPECT_EQ(failed.get<std::string>().find("secret"), std::string::npos) << "the provider's key stays out";
    EXPECT_EQ(stored("initial_balance_real"), "NULL") << "failing providers store no 0";
}

TEST_F(InitialBalanceTest, WithoutAPoolEveryCommandSaysSoBeforeLookingAtItsArguments) {
    with_pool_ = false;
    const struct {
        const char* command;
        Json args;
    } cases[] = {
        {"get_initial_balance", Json::object()},
        {"store_initial_balance", {{"solAmount", 1}}},
        {"get_balance_for_mode", {{"mode", "bogus"}}},
        {"store_balance_for_mode", {{"mode", "bogus"}, {"solAmount", 1}}},
        {"initialize_real_balance_from_wallet", Json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(call(c.command, c.args), "error: App not initialized");
    }
    // The wallet command too has to stop at the missing pool, before it spends a request on the
    // provider.
    EXPECT_TRUE(helius_.calls("getBalance").empty());
}

TEST_F(InitialBalanceTest, PoolFailuresComeBackInsideEachCommandsOwnText) {
    // A closed pool is still found by the lookup, unlike a missing one, so the failure comes from
    // the request itself and each command puts its own prefix before it; the two commands that
    // take a mode also name it.
    pool_->close();
    EXPECT_EQ(call("get_balance_for_mode", {{"mode", "real"}}),
              "error: Failed to get balance for mode real: Database pool not available");
    EXPECT_EQ(call("store_balance_for_mode", {{"mode", "simulation"}, {"solAmount", 1}}),
              "error: Failed to store balance for mode simulation: Database pool not available");
    EXPECT_EQ(call("get_initial_balance"), "error: Failed to get initial balance: Database pool not available");
    EXPECT_EQ(call("store_initial_balance", {{"solAmount", 1}}),
              "error: Failed to store initial balance: Database pool not available");
}

}  // namespace
}  // namespace vexarin::balances
