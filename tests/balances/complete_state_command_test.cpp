// `get_complete_state` through the router: the mode read from the store, the
// figures of the manager's snapshot or the simulation defaults, the three
// wallet flags by mode and lock state, and the refusals of the real branch.
#include "balances/complete_state_command.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "balances/command_fixture.hpp"
#include "wallet/wallet_keys.hpp"

namespace vexarin::balances {
namespace {

using core::Json;

// 42 seconds after the fixture's own time, so the timestamp in an answer tells its source: kNow
// comes with the manager's snapshot, this value with the defaults the command stamps itself.
constexpr std::int64_t kAnswerTime = test::kNow + 42'000;

class CompleteStateTest : public test::CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        // A failed ASSERT leaves only the base SetUp, so without this check the lines below would
        // run on a fixture that is half built.
        if (HasFatalFailure()) return;
        set_initial_balance(10.0);
        side().exec("INSERT OR REPLACE INTO config (key, value) VALUES ('initial_balance_real', '2')");
        // The row above went in through the side connection, behind the pool's back, so answers
        // the pool has cached must be dropped before it is read.
        database_pool::test::forget_cached_answers(*pool_);
        // The default trade is open and cost 1 SOL, so of the 10 SOL in simulation 1 is locked and
        // 9 stay available.
        trade("t-open");  // a simulation trade: real mode counts none
        CompleteStateServices s;
        // The switches are read at each call, so a test can take the pool or manager away after
        // the command is registered.
        s.pool_now = [this] { return pool(); };
        s.manager = [this] { return manager(); };
        s.keys = keys_;
        s.now_millis = [] { return kAnswerTime; };
        register_complete_state_command(router_, s);
    }

    // The wallet as the command looks at it; the second look is the real
    // branch's own, and the wallet may lock in between.
    class LookedAtKeys final : public wallet::WalletKeys {
    public:
        std::optional<std::string> cached_public_key() const override { return key; }
        std::optional<std::string> unlocked_public_key() const override {
            ++looks;
            // The first look still finds the key and later ones find none, as if the wallet locked
            // between the two.
            if (lock_after_first_look && looks > 1) return std::nullopt;
            return key;
        }
        std::optional<solana::SecretBytes> private_key() const override { return std::nullopt; }

        std::optional<std::string> key = "WalletKey111";
        bool lock_after_first_look = false;
        mutable int looks = 0;
    };
    std::shared_ptr<LookedAtKeys> keys_ = std::make_shared<LookedAtKeys>();
};

// Builds the whole expected answer. Realized and unrealized profit, wins, losses and win rate are
// fixed at zero, so it fits only stores without closed trades or a priced gain.
Json state(const char* mode, double balance, double available, double locked, int total, int open, bool unlocked,
           bool access, bool needs_unlock, std::int64_t at) {
    return Json{{"availableSol", available}, {"balanceSol", balance},   {"hasTradingAccess", access},
                {"lockedSol", locked},       {"losingTrades", 0},       {"mode", mode},
                {"needsUnlock", needs_unlock}, {"openTrades", open},    {"realizedPnl", 0.0},
                {"timestamp", at},           {"totalTrades", total},    {"unrealizedPnl", 0.0},
                {"walletUnlocked", unlocked}, {"winRate", 0.0},         {"winningTrades", 0}};
}

TEST_F(CompleteStateTest, AnswersByModeWalletAndManager) {
    // The defaults count no trades, although t-open is in the store.
    const Json defaults = state("simulation", 10.0, 10.0, 0.0, 0, 0, false, true, false, kAnswerTime);
    const struct {
        const char* name;
        std::optional<std::string> mode;  // nothing: no stored settings
        bool with_pool = true;
        bool with_manager = true;
        bool unlocked = true;
        bool failing = false;
        // Either the full state or the "error: ..." string that call() makes of a refusal.
        Json expected;
    } cases[] = {
        {"simulation from the snapshot", "simulation", true, true, true, false,
         state("simulation", 10.0, 9.0, 1.0, 1, 1, false, true, false, test::kNow)},
        {"simulation without a manager", "simulation", true, false, true, false, defaults},
        {"simulation whose snapshot fails", "simulation", true, true, true, true, defaults},
        {"no pool", "real", false, false, true, false, defaults},
        {"no stored settings", std::nullopt, true, false, true, false, defaults},
        {"real and unlocked", "real", true, true, true, false,
         state("real", 2.0, 2.0, 0.0, 0, 0, true, true, false, test::kNow)},
        {"real and locked", "real", true, true, false, false,
         "error: Wallet not unlocked - please unlock wallet to view real balance"},
        {"another mode text, unlocked", "Simulation", true, true, true, false,
         "error: Wallet not unlocked - please unlock wallet to view real balance"},
        {"real without a manager", "real", true, false, true, false, "error: Failed to get real balance snapshot"},
        {"real whose snapshot fails", "real", true, true, true, true, "error: Failed to get real balance snapshot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mode) {
            // This writes through pool_ itself, so the mode is stored even in the row where
            // with_pool_ hides the pool from the command.
            set_mode(*c.mode);
        } else {
            side().exec("DELETE FROM global_trading_config");
            database_pool::test::forget_cached_answers(*pool_);
        }
        with_pool_ = c.with_pool;
        with_manager_ = c.with_manager;
        keys_->key = c.unlocked ? std::optional<std::string>("WalletKey111") : std::nullopt;
        // With succeeding left at zero or below, a reason set here fails the very next
        // computation; clearing it lets the next row compute again.
        failure_->why = c.failing ? std::optional<std::string>("store gone") : std::nullopt;
        EXPECT_EQ(call("get_complete_state"), c.expected);
    }
}

TEST_F(CompleteStateTest, KeysInDeclaredOrderAndAWalletLockedMidwayIsRefused) {
    set_mode("simulation");
    const std::string text = call_text("get_complete_state");
    // Compared as text because this is about key order; rfind from position 0 gives 0 only when
    // the answer starts with this prefix.
    EXPECT_EQ(text.rfind("{\"mode\":\"simulation\",\"balanceSol\":10.0,\"availableSol\":9.0,\"lockedSol\":1.0,", 0), 0u)
        << text;
    // The key is present here, yet simulation reports walletUnlocked as false and still grants
    // access.
    EXPECT_NE(text.find("\"walletUnlocked\":false,\"hasTradingAccess\":true,\"needsUnlock\":false,\"timestamp\":"),
              std::string::npos)
        << text;

    set_mode("real");
    keys_->lock_after_first_look = true;
    // Looks made by the earlier call would otherwise count, and the wallet would already seem
    // locked at this call's first look, which gives the longer refusal.
    keys_->looks = 0;
    EXPECT_EQ(call("get_complete_state"), "error: Wallet not unlocked");
}

}  // namespace
}  // namespace vexarin::balances
