// The wallet balance read: a coroutine on the runtime, never a database call.
#include "database/wallet_balance.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"

namespace vexarin::database {
namespace {

class FakeWallet final : public WalletBalanceSource {
public:
    std::optional<std::string> key;
    core::Result<core::Json> answer = core::Json::object();
    int requests = 0;
    std::string asked_for;

    std::optional<std::string> cached_public_key() const override { return key; }
    core::Task<core::Result<core::Json>> get_wallet_balance(std::string public_key) override {
        ++requests;
        asked_for = std::move(public_key);
        co_return answer;
    }
};

double run(FakeWallet& wallet) {
    asio::io_context io;
    double result = -1.0;
    asio::co_spawn(io, read_wallet_balance(wallet), [&](std::exception_ptr e, double v) {
        if (e) std::rethrow_exception(e);
        result = v;
    });
    io.run();
    return result;
}

TEST(WalletBalanceTest, LockedWalletGivesZeroWithoutARequest) {
    FakeWallet wallet;
    core::LogCapture log;
    EXPECT_EQ(run(wallet), 0.0);
    EXPECT_EQ(wallet.requests, 0);
    EXPECT_TRUE(log.contains("⚠️ Wallet not unlocked, cannot get real balance"));
}

TEST(WalletBalanceTest, AnswersAreReadOrTurnedIntoZero) {
    struct Case {
        core::Result<core::Json> answer;
        double expected;
        const char* logged;
    };
    const Case cases[] = {
        {core::Json{{"sol_balance", 2}}, 2.0, "💰 Retrieved real wallet balance: 2 SOL"},
        {core::Json{{"sol_balance", 1.25}, {"lamports", 1250000000}}, 1.25, "Retrieved real wallet balance: 1.25 SOL"},
        {core::Json{{"lamports", 5}}, 0.0, "⚠️ No sol_balance in response, returning 0.0"},
        {core::Json{{"sol_balance", "2"}}, 0.0, "No sol_balance in response"},
        {core::make_error("rpc down"), 0.0, "❌ Failed to get wallet balance: rpc down"},
    };
    for (const auto& c : cases) {
        FakeWallet wallet;
        wallet.key = "WalletPubKey111";
        wallet.answer = c.answer;
        core::LogCapture log;
        EXPECT_EQ(run(wallet), c.expected) << c.logged;
        EXPECT_EQ(wallet.asked_for, "WalletPubKey111");
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
    }
}

}  // namespace
}  // namespace vexarin::database
