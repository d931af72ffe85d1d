// The ledger's reads through the router: which wallet each command reads, the
// refusal of a wallet id that is malformed or unknown (and that no row is
// made for it), the key order of each answer, and the errors of a missing or
// unreachable ledger.
#include "balances/ledger_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "balances/command_fixture.hpp"

namespace vexarin::balances {
namespace {

using core::Json;

// Registers the ledger commands over a real ledger holding two wallets and one booked fill, so
// that each test can tell the default wallet's figures from those of a named one.
class LedgerCommandsTest : public test::CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        if (HasFatalFailure()) return;
        LedgerCommandServices s;
        // The commands get the ledger in two ways, one awaited and one immediate. Both go through
        // `ledger()`, so `with_ledger_` switches them off together.
        s.ledger = [this]() -> core::Task<std::shared_ptr<BalanceService>> { co_return ledger(); };
        s.ledger_now = [this] { return ledger(); };
        register_ledger_commands(router_, s);
        // The ledger wallet as start-up leaves it, and one other wallet.
        ASSERT_TRUE(run(ledger_service_->get_balance(std::string(LEDGER_WALLET_ID))));
        // 2.5 SOL in lamports, unlike the 10 SOL of the ledger wallet, so a mix-up of the two
        // shows in the total.
        ASSERT_TRUE(run(ledger_service_->init_sim_balance("abc", "2500000000")));
        // The fees of 5000 and 2000 add up to the 7000 given last; the stats test expects them
        // back as the Exchange and Network entries.
        ASSERT_TRUE(run(ledger_service_->apply_trade_fill({"t1", "1000", "5000", "2000", "0", "7000"})));
    }

    std::int64_t wallet_rows() { return count("SELECT COUNT(*) FROM wallet_balances"); }
};

TEST_F(LedgerCommandsTest, WalletBalanceOfTheNamedOrTheLedgerWallet) {
    const struct {
        const char* name;
        Json args;
        std::string wallet;
        std::string total;
    } cases[] = {
        {"no argument", Json::object(), "default", "10000000000"},
        {"null", Json{{"walletId", nullptr}}, "default", "10000000000"},
        {"named", Json{{"walletId", "abc"}}, "abc", "2500000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json answer = call("get_wallet_balance", c.args);
        // An error comes back as a string, and looking up a key needs an object, so the test stops
        // here instead of indexing into an error.
        ASSERT_TRUE(answer.is_object()) << answer.dump();
        EXPECT_EQ(answer["wallet_id"], c.wallet);
        EXPECT_EQ(answer["total_lamports"], c.total);
        EXPECT_EQ(answer["mode"], "SIMULATION");
    }
    // The raw text is checked because comparing parsed objects says nothing about key order. In
    // byte order `available_lamports` comes first and `wallet_id` last, right before the closing
    // brace.
    const std::string text = call_text("get_wallet_balance");
    EXPECT_EQ(text.rfind("{\"available_lamports\"", 0), 0u) << text;
    EXPECT_NE(text.find("\"wallet_id\":\"default\"}"), std::string::npos) << "keys in byte order: " << text;
}

// There are two kinds of refusal. A malformed id gets the same bare text from both commands, while
// a well-formed id that no wallet has gets the ledger's error behind each command's own prefix.
TEST_F(LedgerCommandsTest, MalformedOrUnknownWalletIdsAreRefusedAndCreateNoRow) {
    const std::int64_t rows = wallet_rows();
    // 64 characters is the longest id accepted: it gets as far as the lookup and is reported as
    // unknown, while 65 are already malformed.
    const std::string longest(64, 'w');
    const struct {
        const char* name;
        std::string id;
        std::string balance_error;
        std::string stats_error;
    } cases[] = {
        {"unknown", "nobody", "Failed to get wallet balance: Unknown wallet: nobody",
         "Failed to get balance stats: Unknown wallet: nobody"},
        {"64 characters, unknown", longest, "Failed to get wallet balance: Unknown wallet: " + longest,
         "Failed to get balance stats: Unknown wallet: " + longest},
        {"65 characters", std::string(65, 'w'), "Invalid wallet id", "Invalid wallet id"},
        {"empty", "", "Invalid wallet id", "Invalid wallet id"},
        {"a blank", "a b", "Invalid wallet id", "Invalid wallet id"},
        {"a quote and SQL", "x\" OR 1=1 --", "Invalid wallet id", "Invalid wallet id"},
        {"a dot", "a.b", "Invalid wallet id", "Invalid wallet id"},
        {"not ASCII", "wället", "Invalid wallet id", "Invalid wallet id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call("get_wallet_balance", {{"walletId", c.id}}), "error: " + c.balance_error);
        EXPECT_EQ(call("get_balance_stats", {{"walletId", c.id}}), "error: " + c.stats_error);
    }
    // Reading a wallet must not create it, so the count is the same after every refused id as
    // before the first.
    EXPECT_EQ(wallet_rows(), rows);
    // Shows the characters that are allowed: letters of both cases, digits, underscore and hyphen.
    EXPECT_TRUE(is_valid_wallet_id("Az09_-"));
}

TEST_F(LedgerCommandsTest, StatsOfAWalletInByteOrderAndTheLedgerWalletsInFieldOrder) {
    // Arrays compare in order, so Exchange has to come before Network. The order of the keys
    // inside an entry does not matter here; the text checks below cover it.
    const Json expected_breakdown = Json::array({
        {{"amount_lamports", "5000"}, {"description", "Exchange fee"}, {"fee_type", "Exchange"}},
        {{"amount_lamports", "2000"}, {"description", "Network fee"}, {"fee_type", "Network"}},
    });
    const Json stats = call("get_balance_stats");
    EXPECT_EQ(stats["total_fees_lamports"], "7000");
    EXPECT_EQ(stats["fee_breakdown"], expected_breakdown);
    EXPECT_EQ(call("get_balance_stats", {{"walletId", "abc"}})["fee_breakdown"], Json::array())
        << "fees are booked under the ledger wallet only";
    EXPECT_EQ(call_text("get_balance_stats").rfind("{\"fee_breakdown\":[{\"amount_lamports\"", 0), 0u);

    const std::string realtime = call_text("get_realtime_balance_stats");
    // The whole text is compared because this answer keeps its fields in declared order:
    // `total_pnl_lamports` leads, and each fee entry starts with `fee_type`, where
    // `get_balance_stats` starts with `amount_lamports`.
    EXPECT_EQ(realtime,
              "{\"total_pnl_lamports\":\"0\",\"realized_pnl_lamports\":\"0\",\"unrealized_pnl_lamports\":\"0\","
              "\"total_fees_lamports\":\"7000\",\"fee_breakdown\":[{\"fee_type\":\"Exchange\",\"amount_lamports\":"
              "\"5000\",\"description\":\"Exchange fee\"},{\"fee_type\":\"Network\",\"amount_lamports\":\"2000\","
              "\"description\":\"Network fee\"}]}");
}

TEST_F(LedgerCommandsTest, WithoutALedgerEveryCommandSaysSo) {
    // The ledger itself still exists; only the lookup now answers that there is none.
    with_ledger_ = false;
    for (const char* command : {"get_wallet_balance", "get_balance_stats", "get_realtime_balance_stats"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(call(command), "error: Balance service not available");
    }
    // No ledger is asked before the argument would be: a bad id without a ledger reports the ledger.
    EXPECT_EQ(call("get_wallet_balance", {{"walletId", ""}}), "error: Balance service not available");
}

TEST_F(LedgerCommandsTest, ALedgerWhosePoolHasClosedWrapsTheLedgersError) {
    // Here the lookup still finds the ledger, but its requests fail, so the text says
    // "unavailable" behind a prefix and not the bare "not available" of a missing ledger. The two
    // stats commands share one prefix.
    pool_->close();
    EXPECT_EQ(call("get_balance_stats"), "error: Failed to get balance stats: Balance service unavailable");
    EXPECT_EQ(call("get_wallet_balance"), "error: Failed to get wallet balance: Balance service unavailable");
    EXPECT_EQ(call("get_realtime_balance_stats"), "error: Failed to get balance stats: Balance service unavailable");
}

}  // namespace
}  // namespace vexarin::balances
