// `sync_wallet_balance_efficient` through the router: which source answers
// by mode, manager, force and the snapshot's age, the chain read through the
// chain balance reader against a loopback JSON-RPC provider, the manager's
// recalculation after it, and every refusal.
#include "balances/efficient_sync_command.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "balances/command_fixture.hpp"
#include "support/json_rpc_fake.hpp"
#include "support/wallet_keys_fake.hpp"
#include "wallet/rpc_balance.hpp"

namespace vexarin::balances {
namespace {

using core::Json;

constexpr const char* kWallet = "11111111111111111111111111111111";

// Each test talks to the command only through the router. The services it registers mix real
// parts, such as the JSON chain reader, with fakes for the provider, the wallet key and the clock.
class EfficientSyncTest : public test::CommandTest {
protected:
    // A fatal assertion in the base set-up only leaves that function, so the check after it stops
    // this one from registering a command on a fixture that is not ready.
    void SetUp() override {
        CommandTest::SetUp();
        if (HasFatalFailure()) return;
        set_initial_balance(10.0);
        // 1'500'000'000 lamports are 1.5 SOL, deliberately unlike the initial 10.0, so the balance
        // in an answer tells which source gave it.
        helius_.answer("getBalance", testing::RpcAnswer::result(testing::balance_result(1'500'000'000)));
        helius_.answer("getTokenAccountsByOwner",
                       testing::RpcAnswer::result(testing::token_accounts_result({}, wallet::PRODUCT_TOKEN_MINT)));
        wallet::RpcBalanceServices rpc;
        // The provider's address reaches the reader as a wallet setting. It is copied into the
        // closure, because the fake picks it only at run time.
        rpc.load_settings = [url = helius_.url("/?api-key=secret")]() -> core::Result<wallet::SettingsValues> {
            return wallet::SettingsValues{{"HELIUS_RPC_URL", url}};
        };
        rpc.unix_millis = [] { return test::kNow; };
        EfficientSyncServices s;
        s.pool = pool_lookup();
        s.manager = [this] { return manager(); };
        s.keys = keys_;
        s.read_balance = wallet::json_balance_reader(rpc);
        // The clock is asked at each call, so a test can age a snapshot after registration just by
        // moving answer_time_. The chain reader's own clock above stays at kNow.
        s.now_millis = [this] { return answer_time_; };
        register_efficient_sync_command(router_, s);
    }

    // The count runs over the whole test and is never reset, so a test that makes several calls
    // has to compare it with an earlier reading.
    std::size_t chain_reads() const { return helius_.calls("getBalance").size(); }

    testing::JsonRpcFake helius_;
    std::shared_ptr<vexarin::testing::WalletKeysFake> keys_ =
        std::make_shared<vexarin::testing::WalletKeysFake>(kWallet);
    // The time the command believes it is. Moving it past kNow makes a snapshot older, and moving
    // it before kNow puts the snapshot in the future.
    std::int64_t answer_time_ = test::kNow;
};

// The rows pin the age limit from both sides: at 30'999 ms the snapshot still answers, at 31'000
// ms the chain is read. A negative age counts as fresh. Force matters in real mode only, and
// without a manager both modes read the chain.
TEST_F(EfficientSyncTest, SourceByModeManagerForceAndAge) {
    const struct {
        const char* name;
        const char* mode;
        Json args;
        bool with_manager = true;
        std::int64_t age_ms = 0;  // of every snapshot when the answer is made
        const char* source;
        double balance;
        std::size_t chain_reads;
        bool has_snapshot;
    } cases[] = {
        {"simulation: the snapshot", "simulation", Json::object(), true, 0, "simulation", 10.0, 0, true},
        {"simulation, forced: still the snapshot", "simulation", {{"forceRpcFetch", true}}, true, 0, "simulation", 10.0,
         0, true},
        {"simulation without a manager: the chain", "simulation", Json::object(), false, 0, "rpc_only", 1.5, 1, false},
        {"real, fresh: the snapshot", "real", {{"forceRpcFetch", nullptr}}, true, 30'999, "cached_realtime", 0.0, 0,
         true},
        {"real, a snapshot from the future is fresh", "real", Json::object(), true, -5'000, "cached_realtime", 0.0, 0,
         true},
        {"real, exactly stale: the chain", "real", Json::object(), true, 31'000, "rpc_fresh", 1.5, 1, true},
        {"real, forced: the chain", "real", {{"forceRpcFetch", true}}, true, 0, "rpc_fresh", 1.5, 1, true},
        {"real without a manager: the chain", "real", Json::object(), false, 0, "rpc_only", 1.5, 1, false},
        {"another mode text is real", "Simulation", Json::object(), true, 0, "cached_realtime", 10.0, 0, true},
    };
    // All rows share one fixture, so each sets the mode, the manager and the clock anew and
    // depends on nothing the row before it left there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_mode(c.mode);
        with_manager_ = c.with_manager;
        answer_time_ = test::kNow + c.age_ms;
        const std::size_t before = chain_reads();
        const Json answer = call("sync_wallet_balance_efficient", c.args);
        ASSERT_TRUE(answer.is_object()) << answer.dump();
        EXPECT_EQ(answer["source"], c.source);
        EXPECT_EQ(answer["balance_sol"], c.balance);
        EXPECT_EQ(answer["success"], true);
        EXPECT_EQ(answer["sync_timestamp"], answer_time_);
        EXPECT_EQ(answer.contains("realtime_snapshot"), c.has_snapshot);
        // The chain's raw data is present exactly when the chain was read, while the snapshot can
        // accompany either source. A missing manager leaves the snapshot out but is no sync error.
        EXPECT_EQ(answer.contains("rpc_data"), c.chain_reads > 0);
        EXPECT_FALSE(answer.contains("sync_error"));
        EXPECT_EQ(chain_reads() - before, c.chain_reads);
        if (c.chain_reads > 0) {
            EXPECT_EQ(answer["rpc_data"]["total_lamports"], 1'500'000'000);
        }
    }
}

TEST_F(EfficientSyncTest, AChainReadIsHandedToTheManagerAsABalanceSync) {
    set_mode("real");
    const std::string text = call_text("sync_wallet_balance_efficient", {{"forceRpcFetch", true}});
    // The raw text is compared because key order is part of the answer. Searching backwards from
    // position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(text.rfind("{\"balance_sol\":1.5,\"realtime_snapshot\":{\"available_sol\"", 0), 0u) << text;
    const Json answer = core::Json::parse(text);
    EXPECT_EQ(answer["realtime_snapshot"]["update_reason"], "Balance sync: 1.5 SOL");

    // The chain still answers here and only the recalculation fails. The command then keeps the
    // 1.5 SOL it read, reports success and carries the reason in sync_error.
    fail_computations("store gone");
    const Json failed = call("sync_wallet_balance_efficient", {{"forceRpcFetch", true}});
    EXPECT_EQ(failed["source"], "rpc_only");
    EXPECT_EQ(failed["sync_error"], "store gone");
    EXPECT_EQ(failed["balance_sol"], 1.5);
    EXPECT_EQ(failed["success"], true);

    // No force this time: the failed snapshot alone leads to the chain read.
    const Json unreadable = call("sync_wallet_balance_efficient");
    EXPECT_EQ(unreadable["source"], "rpc_only") << "a snapshot that cannot be had sends the command to the chain";
}

TEST_F(EfficientSyncTest, SimulationWithAFailingSnapshotAnswersTheDefault) {
    set_mode("simulation");
    fail_computations("store gone");
    // The whole object is compared, which also proves that neither a snapshot nor a sync_error is
    // added and that simulation does not fall back to the chain.
    EXPECT_EQ(call("sync_wallet_balance_efficient"),
              (Json{{"balance_sol", 10.0}, {"source", "simulation"}, {"success", true}, {"sync_timestamp", test::kNow}}));
    with_pool_ = false;
    EXPECT_EQ(call("sync_wallet_balance_efficient")["source"], "simulation") << "no pool: simulation";
}

TEST_F(EfficientSyncTest, TheKeyArgumentTheCachedKeyOrNone) {
    set_mode("real");
    keys_->hold(std::nullopt);
    // The key is demanded before any source is chosen, so this call fails without force and
    // without reaching the provider.
    EXPECT_EQ(call("sync_wallet_balance_efficient"), "error: No public key available - wallet may not be unlocked")
        << "even when a fresh snapshot could answer";
    const std::string other = "So11111111111111111111111111111111111111112";
    EXPECT_EQ(call("sync_wallet_balance_efficient", {{"publicKey", other}, {"forceRpcFetch", true}})["source"],
              "rpc_fresh");
    const auto calls = helius_.calls("getBalance");
    // Exactly one read has happened by now, which shows that the refused call above sent none. Its
    // first parameter must be the key given as argument.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["params"][0], other);

    // An empty string counts as a given key and passes the first check. It is refused only once a
    // chain read needs it, as the forced call below shows.
    EXPECT_EQ(call("sync_wallet_balance_efficient", {{"publicKey", ""}})["source"], "cached_realtime")
        << "a fresh snapshot never uses the key";
    EXPECT_EQ(call("sync_wallet_balance_efficient", {{"publicKey", ""}, {"forceRpcFetch", true}}),
              "error: Failed to fetch balance from RPC: Public key cannot be empty");
}

TEST_F(EfficientSyncTest, ChainAnswersThatCarryNoLamports) {
    set_mode("real");
    // A fraction, a negative number and digits inside a string: none is a whole, non-negative JSON
    // number, so each is refused rather than rounded or converted.
    for (const Json& lamports : {Json(1.5), Json(-1), Json("1500000000")}) {
        SCOPED_TRACE(lamports.dump());
        helius_.answer("getBalance", testing::RpcAnswer::result(testing::balance_result(lamports)));
        const Json answer = call("sync_wallet_balance_efficient", {{"forceRpcFetch", true}});
        ASSERT_TRUE(answer.is_string()) << answer.dump();
        EXPECT_EQ(answer.get<std::string>().rfind("error: Failed to fetch balance from RPC: All RPC endpoints failed.", 0), 0u)
            << "the reader refuses a balance that is no lamports: " << answer;
    }
    // A provider that fails at the HTTP level ends in the same error prefix as one that sends an
    // unusable balance. Only the prefix is compared, so the detail after it may differ.
    helius_.answer("getBalance", testing::RpcAnswer::status(503));
    const Json failed = call("sync_wallet_balance_efficient", {{"forceRpcFetch", true}});
    EXPECT_EQ(failed.get<std::string>().rfind("error: Failed to fetch balance from RPC: All RPC endpoints failed.", 0), 0u);
}

}  // namespace
}  // namespace vexarin::balances
