// The realtime balance commands through the router on a temporary database:
// each command's answer from a fresh snapshot, what the simulation seed writes
// into the ledger, what reload and the diagnostic report say, the real-mode
// chain refresh before a forced recalculation, and every error text.
#include "balances/realtime_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "balances/command_fixture.hpp"
#include "balances/initial_balance_commands.hpp"
#include "core/amount_arg.hpp"
#include "core/number_text.hpp"
#include "database_pool/boxed_operations.hpp"
#include "support/wallet_keys_fake.hpp"
#include "wallet/balance_commands.hpp"

namespace vexarin::balances {
namespace {

using core::Json;

// Puts the realtime commands on the router with services that are mostly lookups, run when a
// command asks for them. A test can therefore flip `with_manager_`, `with_ledger_` or `with_pool_`
// between two calls and the next command sees the change without a new registration.
class RealtimeCommandsTest : public test::CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone; without this check
        // the lines below would go on with a fixture that is half built.
        if (HasFatalFailure()) return;
        set_mode("simulation");
        set_initial_balance(10.0);
        // One open trade of 1 SOL against a start of 10 gives locked 1 and available 9, the
        // figures the tests below count on.
        trade("t-open", {{"amount_sol", 1.0}, {"buy_price", 0.001}, {"status", "open"}, {"mode", "simulation"}});
        RealtimeCommandServices s;
        s.manager = [this] { return manager(); };
        s.ledger_now = [this] { return ledger(); };
        s.pool_now = [this] { return pool(); };
        s.pool = pool_lookup();
        s.keys = keys_;
        // Stands in for the chain read: it notes the key and how many computations had run by
        // then, which lets a test prove the order of the two. The coroutine reaches `this` through
        // the lambda object, so that object must live until the coroutine has finished.
        s.refresh_real_balance = [this](std::shared_ptr<database_pool::DatabasePool>,
                                        std::string key) -> core::Task<core::Status> {
            refreshes_.push_back(key + " after " + std::to_string(ledger_->asked) + " computations");
            co_return core::Status::success();
        };
        register_realtime_commands(router_, s);
    }

    // Compared as text so that 10000000000000000000 lamports can be checked too, a number above
    // the largest signed 64-bit integer.
    std::string ledger_row() { return text("SELECT total_lamports FROM wallet_balances WHERE wallet_id = 'default'"); }

    // Shared with the registered services, so a test that changes the held key here changes what
    // the commands find.
    std::shared_ptr<vexarin::testing::WalletKeysFake> keys_ =
        std::make_shared<vexarin::testing::WalletKeysFake>("WalletKey111");
    // One entry for each chain refresh, in call order; empty means the chain was not asked.
    std::vector<std::string> refreshes_;
};

TEST_F(RealtimeCommandsTest, SnapshotAnswersAreFreshAndInFieldOrder) {
    const Json snapshot = call("get_realtime_balance");
    EXPECT_EQ(snapshot["update_reason"], "Manual update");
    EXPECT_EQ(snapshot["locked_sol"], 1.0);
    EXPECT_EQ(snapshot["available_sol"], 9.0);
    // The order of fields is checked on the raw answer, since looking fields up by name in the
    // parsed value cannot show it.
    EXPECT_EQ(call_text("get_realtime_balance").rfind("{\"available_sol\":9.0,\"locked_sol\":1.0,\"total_sol\"", 0), 0u);

    const Json lines = call("get_balance_breakdown");
    ASSERT_EQ(lines.size(), 1u) << lines.dump();
    EXPECT_EQ(lines[0]["trade_id"], "t-open");
    EXPECT_EQ(call_text("get_balance_breakdown").rfind("[{\"trade_id\":\"t-open\"", 0), 0u);

    // Taken here because the calls above have computed snapshots of their own.
    const int before = ledger_->asked;
    // Available is 10 − 1 = 9, so asking for exactly 9.0 still passes and 9.001 is the first that
    // fails.
    for (const auto& [required, enough] : std::vector<std::pair<double, bool>>{{9.0, true}, {8.5, true}, {9.001, false}}) {
        EXPECT_EQ(call("check_available_balance", {{"requiredSol", required}}), enough) << required;
    }
    EXPECT_EQ(ledger_->asked, before + 3) << "every check computes afresh";

    EXPECT_EQ(call("update_realtime_balance")["update_reason"], "Manual update");
    EXPECT_EQ(call("sync_balance_with_rpc", {{"newBalanceSol", 5}})["update_reason"], "Balance sync: 5 SOL");
    EXPECT_EQ(text("SELECT value FROM config WHERE key = 'initial_balance_simulation'"), "10")
        << "the synced amount only names the reason";

    // The trade is closed in the database without a word to the manager, so the next answer shows
    // that the breakdown is read anew; with no open trade it is an empty array, not null.
    side().exec("UPDATE trades SET status = 'closed'");
    EXPECT_EQ(call("get_balance_breakdown"), Json::array());
}

// Every command that takes a balance (to store, to sync with, to seed the
// simulation with, to ask the balance for), on one router: an amount below 0,
// one that is no number, or one beyond what a balance holds in lamports is
// refused at the command's entry with one kind of error, and nothing is
// computed or written.
TEST_F(RealtimeCommandsTest, EveryBalanceCommandRefusesAnAmountNoBalanceCanBeAtItsEntry) {
    // These command groups get the fixture's own pool lookup, so anything they wrote by mistake
    // would land in the tables that `stored` reads.
    InitialBalanceServices initial;
    initial.pool = pool_lookup();
    register_initial_balance_commands(router_, initial);
    wallet::BalanceCommandServices wallet;
    wallet.owned_pool = pool_lookup();
    wallet.keys = keys_;
    wallet::register_balance_commands(router_, wallet);
    // Everything a balance command may write: the settings rows and the ledger's wallets.
    const auto stored = [this] {
        // GROUP_CONCAT over no rows gives NULL, and joining NULL with || would turn the whole text
        // into NULL; COALESCE keeps an empty table readable as "0:".
        return text("SELECT COUNT(*) || ':' || COALESCE(GROUP_CONCAT(key || '=' || value), '') FROM config") +
               " | " +
               text("SELECT COUNT(*) || ':' || COALESCE(GROUP_CONCAT(wallet_id || '=' || total_lamports), '') "
                    "FROM wallet_balances");
    };

    // `store_balance_for_mode` is listed once for each mode, so a refusal that covered just one of
    // them would show.
    const struct {
        const char* command;
        Json args;       // the amount goes under `key`
        const char* key;
        const char* name;  // as the error names it
    } commands[] = {
        {"sync_balance_with_rpc", Json::object(), "newBalanceSol", "balance"},
        {"init_realtime_simulation_balance", Json::object(), "initialSol", "simulation balance"},
        {"check_available_balance", Json::object(), "requiredSol", "requiredSol"},
        {"store_initial_balance", Json::object(), "solAmount", "initial balance"},
        {"store_balance_for_mode", {{"mode", "simulation"}}, "solAmount", "initial balance"},
        {"store_balance_for_mode", {{"mode", "real"}}, "solAmount", "initial balance"},
        {"update_wallet_sol_balance", Json::object(), "balance", "balance"},
    };
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // 2^64 lamports is the first amount a balance cannot count.
    const double amounts[] = {-5.0, std::numeric_limits<double>::quiet_NaN(), kInf, -kInf, 1e308, 18446744073.709553};
    // Both baselines are taken once, before the 7 × 6 = 42 refused calls, so a single write or
    // computation in any of them breaks the checks after the loop.
    const std::string before = stored();
    const int computed = ledger_->asked;
    for (const auto& c : commands) {
        for (const double amount : amounts) {
            SCOPED_TRACE(std::string(c.command) + " " + c.args.dump() + " " + core::format_float(amount));
            // A copy for each amount, which keeps the row's other arguments, such as `mode`,
            // beside the amount under test.
            Json args = c.args;
            args[c.key] = amount;
            EXPECT_EQ(call(c.command, args), "error: Invalid " + std::string(c.name) + ": " +
                                                 core::format_float(amount) + " SOL (" +
                                                 std::string(core::HOLDABLE_BALANCE_RULE) + ")");
        }
    }
    EXPECT_EQ(stored(), before) << "nothing written";
    EXPECT_EQ(ledger_->asked, computed) << "no balance computed";

    // Ten billion SOL and an empty wallet are balances.
    for (const double amount : {1e10, 0.0}) {
        // 1e10 SOL is 1e19 lamports: above the signed 64-bit limit of about 9.22e18, but below
        // 2^64, about 1.84e19. A signed conversion on the way would fail here.
        SCOPED_TRACE(amount);
        // A refusal comes back from `call` as a string that starts with "error: ", so being an
        // object is enough to show success.
        EXPECT_TRUE(call("sync_balance_with_rpc", {{"newBalanceSol", amount}}).is_object());
        // The commands that only store answer with JSON null on success.
        EXPECT_EQ(call("update_wallet_sol_balance", {{"balance", amount}}), nullptr);
        EXPECT_EQ(call("store_balance_for_mode", {{"mode", "real"}, {"solAmount", amount}}), nullptr);
    }
}

// A requirement below 0, one that is no number, or one beyond what any
// balance holds asks nothing a balance can answer (below 0 every balance
// would be "enough"): refused with the argument's name before any snapshot
// is computed.
TEST_F(RealtimeCommandsTest, ARequirementBelowZeroOrNotFiniteIsRefusedBeforeAnyComputation) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // −0.5 is here beside −1 because a check made after cutting the amount to a whole number would
    // see 0 and let it through.
    const double cases[] = {-1.0, -0.5, std::numeric_limits<double>::quiet_NaN(), kInf, -kInf, 1e308};
    const int before = ledger_->asked;
    const std::int64_t ledger_rows = count("SELECT COUNT(*) FROM wallet_balances");
    for (const double required : cases) {
        SCOPED_TRACE(required);
        EXPECT_EQ(call("check_available_balance", {{"requiredSol", required}}),
                  "error: Invalid requiredSol: " + core::format_float(required) + " SOL (" +
                      std::string(core::HOLDABLE_BALANCE_RULE) + ")");
    }
    EXPECT_EQ(ledger_->asked, before) << "no snapshot computed for a refused requirement";
    EXPECT_EQ(count("SELECT COUNT(*) FROM wallet_balances"), ledger_rows);
    // Nothing required is always there.
    EXPECT_EQ(call("check_available_balance", {{"requiredSol", 0}}), true);
}

TEST_F(RealtimeCommandsTest, ManagerCommandsWithoutAManagerOrWithAFailingComputation) {
    // The three reading commands share one prefix, while the update and the sync each name their
    // own action before the manager's error.
    const struct {
        const char* command;
        Json args;
        const char* failure_prefix;
    } commands[] = {
        {"get_realtime_balance", Json::object(), "Failed to get balance snapshot: "},
        {"get_balance_breakdown", Json::object(), "Failed to get balance snapshot: "},
        {"check_available_balance", {{"requiredSol", 1}}, "Failed to get balance snapshot: "},
        {"update_realtime_balance", Json::object(), "Failed to update balance: "},
        {"sync_balance_with_rpc", {{"newBalanceSol", 1}}, "Failed to sync balance: "},
    };
    fail_computations("store gone");
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(call(c.command, c.args), std::string("error: ") + c.failure_prefix + "store gone");
    }
    // The computation failure is still set, yet the answer changes: a missing manager is found
    // before anything is computed.
    with_manager_ = false;
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(call(c.command, c.args), "error: Realtime balance manager not available");
    }
}

TEST_F(RealtimeCommandsTest, SimulationSeedWritesTheLedgerWalletInLamportsAndRecalculates) {
    // The rows run in order on one ledger, and a refused row expects the lamports left by the row
    // before it, so they cannot be reordered freely. 0.0000000025 SOL is 2.5 lamports and is
    // stored as 2, while the answer, with four decimals, shows 0.0000.
    const struct {
        double sol;
        const char* lamports;
        const char* answer;
    } cases[] = {
        {1.5, "1500000000", "Simulation balance initialized with 1.5000 SOL"},
        {-1, "1500000000",
         "error: Invalid simulation balance: -1 SOL (it must be a number of SOL from 0 to 18446744073.709551615)"},
        {0.0000000025, "2", "Simulation balance initialized with 0.0000 SOL"},
        {2e10, "2", "error: Invalid simulation balance: 20000000000 SOL (it must be a number of SOL from 0 to "
                    "18446744073.709551615)"},
        {1e10, "10000000000000000000", "Simulation balance initialized with 10000000000.0000 SOL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sol);
        const int before = ledger_->asked;
        // The expected number of computations follows from the answer text, so a new row needs no
        // extra column.
        const bool refused = std::string(c.answer).starts_with("error: ");
        EXPECT_EQ(call("init_realtime_simulation_balance", {{"initialSol", c.sol}}), c.answer);
        EXPECT_EQ(ledger_row(), c.lamports) << "a refusal leaves the ledger as it was";
        EXPECT_EQ(ledger_->asked, before + (refused ? 0 : 1)) << "one recalculation, none after a refusal";
    }
    // Converting NaN to an integer is undefined in C++, so the helper must catch it before the
    // cast; 0 is the agreed result.
    EXPECT_EQ(sol_to_lamports(std::numeric_limits<double>::quiet_NaN()), 0u);
}

// The seed is the simulation's starting balance: every view counts from it
// and the balance check answers on it, at once and after a restart.
TEST_F(RealtimeCommandsTest, TheSimulationSeedIsTheStartingBalanceTheViewsShow) {
    // The 0.0 between two other seeds shows that zero replaces the earlier 7.5 and is not taken
    // for "no balance set".
    for (const double sol : {7.5, 0.0, 12.25}) {
        SCOPED_TRACE(sol);
        EXPECT_EQ(call("init_realtime_simulation_balance", {{"initialSol", sol}}),
                  "Simulation balance initialized with " + core::format_fixed(sol, 4) + " SOL");
        const Json snapshot = call("get_realtime_balance");
        // Taking the total P&L off the total leaves the starting balance, which must be the seed
        // itself.
        EXPECT_NEAR(snapshot["total_sol"].get<double>() - snapshot["total_pnl_sol"].get<double>(), sol, 1e-12);
        // The open trade locks 1 SOL, so with nothing unrealized a seed of 7.5 leaves 6.5
        // available; a seed of 0 would give −1 and is held at 0.
        EXPECT_NEAR(snapshot["available_sol"].get<double>(),
                    std::max(sol - 1.0 + snapshot["unrealized_pnl_sol"].get<double>(), 0.0), 1e-12);
        // Half a SOL above the seed must be refused: for 7.5 that asks for 8.0 where 6.5 is
        // available.
        EXPECT_EQ(call("check_available_balance", {{"requiredSol", sol + 0.5}}), false);
        // The seed also goes into the settings row, as the shortest text of the number and not
        // with the answer's four decimals.
        EXPECT_EQ(text("SELECT value FROM config WHERE key = 'initial_balance_simulation'"), core::format_float(sol));
    }
}

TEST_F(RealtimeCommandsTest, SimulationSeedWithoutALedgerOrManagerOrWithAFailingRecalculation) {
    with_ledger_ = false;
    const int before = ledger_->asked;
    EXPECT_EQ(call("init_realtime_simulation_balance", {{"initialSol", 3}}), "error: Balance service not available");
    EXPECT_EQ(ledger_->asked, before) << "nothing is sent to the manager";
    EXPECT_EQ(count("SELECT COUNT(*) FROM wallet_balances WHERE wallet_id = 'default'"), 0);

    with_ledger_ = true;
    // A missing manager is no error here, unlike a missing ledger: the seed is written and success
    // is reported without a recalculation.
    with_manager_ = false;
    EXPECT_EQ(call("init_realtime_simulation_balance", {{"initialSol", 3}}), "Simulation balance initialized with 3.0000 SOL");
    EXPECT_EQ(ledger_row(), "3000000000");

    with_manager_ = true;
    // The write comes before the recalculation and is not undone when that fails, so an error from
    // this command does not mean that the ledger is unchanged.
    fail_computations("store gone");
    EXPECT_EQ(call("init_realtime_simulation_balance", {{"initialSol", 4}}),
              "error: Failed to update balance after init: store gone");
    EXPECT_EQ(ledger_row(), "4000000000") << "the seed stays written";

    // With the pool closed the write itself fails, and its error is the one reported although the
    // computation failure is still set.
    pool_->close();
    EXPECT_EQ(call("init_realtime_simulation_balance", {{"initialSol", 5}}),
              "error: Failed to initialize simulation balance: Balance service unavailable");
}

TEST_F(RealtimeCommandsTest, ReloadSaysWhatItDid) {
    // With the fixture's open trade this makes three rows. Open and partial ones count, in real
    // mode as in simulation, and the closed one does not, hence 2.
    trade("t-partial", {{"status", "partial"}, {"mode", "real"}});
    trade("t-closed", {{"status", "closed"}});
    EXPECT_EQ(call("reload_trades_from_database"), "✅ Successfully reloaded 2 trades and recalculated the balance");
    // A failed recalculation does not fail the reload; the answer just leaves out the words about
    // the balance.
    fail_computations("store gone");
    EXPECT_EQ(call("reload_trades_from_database"), "✅ Successfully reloaded 2 trades");
    with_manager_ = false;
    EXPECT_EQ(call("reload_trades_from_database"), "✅ Successfully reloaded 2 trades");
    with_pool_ = false;
    EXPECT_EQ(call("reload_trades_from_database"), "error: ❌ Database pool not available");
    with_pool_ = true;
    // A pool that is there but closed gets past the availability check and fails at the query,
    // with a different text from a pool that is absent.
    pool_->close();
    EXPECT_EQ(call("reload_trades_from_database"), "error: ❌ Failed to get trades from database: Database pool disconnected");
}

TEST_F(RealtimeCommandsTest, DiagnosticReportsWhatIsThere) {
    with_manager_ = with_ledger_ = with_pool_ = false;
    // Comparing the whole object also proves that no data or error field appears for a part that
    // is absent.
    EXPECT_EQ(call("diagnostic_balance_status"),
              (Json{{"balance_manager_available", false}, {"balance_service_available", false},
                    {"db_pool_available", false}}));

    with_manager_ = with_ledger_ = with_pool_ = true;
    const Json report = call("diagnostic_balance_status");
    EXPECT_EQ(report["db_open_trades_count"], 1);
    EXPECT_EQ(report["db_open_trades"][0]["id"], "t-open");
    EXPECT_EQ(report["balance_snapshot"]["locked_sol"], 1.0);
    // The three availability flags, the open trades, their count and the snapshot.
    EXPECT_EQ(report.size(), 6u) << report.dump();
    const std::string text = call_text("diagnostic_balance_status");
    EXPECT_LT(text.find("\"balance_service_available\""), text.find("\"balance_snapshot\""));
    EXPECT_LT(text.find("\"db_open_trades_count\""), text.find("\"db_pool_available\""));

    // Both sources fail at once: each puts its own `_error` field in place of its data, and the
    // command still answers with a report.
    fail_computations("store gone");
    pool_->close();
    const Json failing = call("diagnostic_balance_status");
    EXPECT_EQ(failing["balance_snapshot_error"], "store gone");
    EXPECT_EQ(failing["db_open_trades_error"], "Database pool disconnected");
    EXPECT_FALSE(failing.contains("balance_snapshot"));
    EXPECT_FALSE(failing.contains("db_open_trades"));
}

TEST_F(RealtimeCommandsTest, ForcedRefreshReadsTheChainFirstInRealModeOnly) {
    // The answer carries these five figures alone, without the update reason or the trade counts;
    // total is 9 available + 1 locked.
    const Json expected_snapshot = {{"available_sol", 9.0}, {"locked_sol", 1.0}, {"realized_pnl_sol", 0.0},
                                    {"total_sol", 10.0}, {"unrealized_pnl_sol", 0.0}};
    const Json simulation = call("force_balance_snapshot_refresh");
    EXPECT_EQ(simulation, (Json{{"message", "Balance snapshot refreshed successfully"}, {"snapshot", expected_snapshot},
                                {"success", true}, {"timestamp", test::kNow}}));
    EXPECT_TRUE(refreshes_.empty()) << "simulation reads no chain";

    set_mode("real");
    // The recorder notes the count at the moment of the chain read. Had a recalculation run first,
    // the entry would say one more than `before`.
    const int before = ledger_->asked;
    EXPECT_EQ(call("force_balance_snapshot_refresh")["success"], true);
    EXPECT_EQ(refreshes_, (std::vector<std::string>{"WalletKey111 after " + std::to_string(before) + " computations"}))
        << "the chain first, then the recalculation";

    // Holding no key stands for a locked wallet: the chain read is skipped, so the list keeps its
    // single entry, and the recalculation still runs.
    keys_->hold(std::nullopt);
    EXPECT_EQ(call("force_balance_snapshot_refresh")["success"], true) << "a locked wallet still refreshes";
    EXPECT_EQ(refreshes_.size(), 1u);

    // With 1 as the second argument the recalculation still succeeds and the snapshot read after
    // it fails, which counts as success without figures.
    fail_computations("store gone", 1);
    EXPECT_EQ(call("force_balance_snapshot_refresh"),
              (Json{{"message", "Balance refreshed but snapshot unavailable"}, {"success", true}}));
    // Now the recalculation itself fails, and that is an error.
    fail_computations("store gone");
    EXPECT_EQ(call("force_balance_snapshot_refresh"), "error: Failed to refresh balance: store gone");
    with_manager_ = false;
    EXPECT_EQ(call("force_balance_snapshot_refresh"), "error: Balance manager not available");
}

}  // namespace
}  // namespace vexarin::balances
