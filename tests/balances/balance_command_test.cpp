// `get_balance` over the stored mode: the simulation reply from the realtime
// balance manager's snapshot or its fixed default, and the real reply from the
// second of two snapshots or, without one, from the chain with the first
// snapshot's locked amount and P&L; its refusals.
#include "balances/balance_command.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "balances/balance_test_support.hpp"
#include "core/json.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"
#include "support/wallet_keys_fake.hpp"

namespace vexarin::balances {
namespace {

using core::Json;
using test::kNow;

// The command's clock runs 5 seconds ahead of the manager's. The timestamp in a reply therefore
// tells its source: kNow comes from a snapshot, kLater from the command itself.
constexpr std::int64_t kLater = kNow + 5'000;

// What one snapshot computation reads: `locked` SOL in one open trade valued
// at its cost, `realized` from one winning closed trade.
core::Result<database::BalanceFigures> figures(double locked, double realized, const std::string& mode = "simulation") {
    // The initial balance of 10 is used differently by mode. In simulation the realized profit is
    // added to it: 10 + 0.5 gives 10.5, of which 1.0 is locked and 9.5 available. In real mode it
    // is the available amount and the locked part goes on top: 10 + 2 gives 12.
    database::BalanceFigures f;
    f.trading_mode = mode;
    f.initial_balance = 10.0;
    if (locked > 0) {
        model::TradeRecord t;
        t.id = "t-open";
        t.mint = "MintA";
        t.amount_sol = locked;
        t.buy_price = 0.001;
        t.open_date = kNow;
        t.status = model::TradeStatus::open;
        f.open_trades = {t};
    }
    // One closed win and one open trade make the total of 2 in the replies. The win rate counts
    // the closed trade alone, hence 100 %.
    f.closed.closed = 1;
    f.closed.wins = 1;
    f.closed.realized_pnl_sol = realized;
    return f;
}

core::Result<database::BalanceFigures> failing() { return core::Error{"Failed to get initial balance: gone"}; }

// The cases name their fields with designated initializers, which C++ requires in declaration
// order, so moving a member here breaks the list below.
struct CommandCase {
    const char* name;
    std::optional<std::string> stored_mode;  // nothing: no settings row
    bool with_pool = true;
    bool with_manager = true;
    bool unlocked = true;
    std::vector<core::Result<database::BalanceFigures>> snapshots;  // one per computation, in turn
    // 2,500,000,000 lamports are 2.5 SOL, at 10^9 lamports to one SOL.
    core::Result<Json> chain = Json{{"total_lamports", 2'500'000'000ULL}, {"sol_balance", 2.5}};
    core::Result<Json> expected;
    // The default of 0 also asserts something: a case that leaves it out requires that the chain
    // was not read.
    int chain_reads = 0;
};

Json reply(double balance, double available, double locked, double unrealized, double realized, int total, int open,
           int wins, double win_rate, std::int64_t at, const std::string& mode) {
    return Json{{"available_sol", available}, {"balance_sol", balance}, {"locked_sol", locked},
                {"losing_trades", 0},         {"mode", mode},           {"open_trades", open},
                {"realized_pnl", realized},   {"success", true},        {"timestamp", at},
                {"total_trades", total},      {"unrealized_pnl", unrealized}, {"win_rate", win_rate},
                {"winning_trades", wins}};
}

// The reply is taken by value, so adding the key leaves the caller's object alone. Simulation
// replies carry no source and are compared without one.
Json with_source(Json j, const char* source) {
    j["source"] = source;
    return j;
}

class BalanceCommandTest : public test::BalancePoolTest {
protected:
    // Plays one case from start to end: store the mode, script the snapshots, start a manager on
    // them, wire the services and run the command. The cases share one fixture, so whatever an
    // earlier case left behind has to be set anew here.
    core::Result<Json> call(const CommandCase& c) {
        if (c.stored_mode) {
            set_mode(*c.stored_mode);
        } else {
            side().exec("DELETE FROM global_trading_config");
            // The row is deleted through a second connection, past the pool. Without dropping the
            // cached answers, the pool could still serve the mode of the previous case.
            database_pool::test::forget_cached_answers(*pool_);
        }
        // The queue sits behind a shared pointer so that copies of the lambda draw from the same
        // script; a queue held by value would start over in a copy.
        auto scripted = std::make_shared<std::deque<core::Result<database::BalanceFigures>>>(c.snapshots.begin(),
                                                                                             c.snapshots.end());
        BalanceSources sources;
        sources.read_figures = [scripted]() -> core::Task<core::Result<database::BalanceFigures>> {
            // A computation beyond the script fails, which also keeps front() from being called on
            // an empty queue. Cases that list no snapshots rely on this.
            if (scripted->empty()) co_return failing();
            auto next = std::move(scripted->front());
            scripted->pop_front();
            co_return next;
        };
        sources.now_millis = [] { return kNow; };
        RealtimeBalanceOptions options;
        options.watch_prices = false;
        auto manager = RealtimeBalanceManager::start(io_.get_executor(), sources, options);

        BalanceCommandServices s;
        // A coroutine lambda reads its captures through the closure object, not from its own
        // frame. The services must therefore outlive the run, as the local below does.
        s.pool = [this, c]() -> core::Task<std::shared_ptr<database_pool::DatabasePool>> {
            co_return c.with_pool ? pool_ : nullptr;
        };
        s.manager = [manager, c] { return c.with_manager ? manager : nullptr; };
        auto keys = std::make_shared<vexarin::testing::WalletKeysFake>();
        // The fake holds a key only for an unlocked wallet; without one the real mode has to
        // refuse.
        if (c.unlocked) keys->hold("11111111111111111111111111111111");
        s.keys = keys;
        s.read_balance = [this, chain = c.chain](std::string) -> core::Task<core::Result<Json>> {
            // Counted before the scripted answer is returned, so a failing read counts as well.
            ++chain_reads_;
            co_return chain;
        };
        s.now_millis = [] { return kLater; };
        chain_reads_ = 0;
        return run(get_balance(s));
    }

    int chain_reads_ = 0;
};

TEST_F(BalanceCommandTest, RepliesOfEachModeAndSource) {
    // The fixed default of 10 SOL with nothing locked and no trades. Its time is kLater, since no
    // snapshot stands behind it.
    const Json sim_default = reply(10.0, 10.0, 0.0, 0.0, 0.0, 0, 0, 0, 0.0, kLater, "simulation");
    // In real mode the first snapshot does not answer by itself: with two scripted, the reply
    // shows the second's 0.25 and not 0.5. When the second fails, the chain's 2.5 SOL less the
    // first one's locked 1.0 leaves 1.5 available; the profit of 0.2 is kept, but the trade counts
    // are 0. The mode is matched exactly, so "Simulation" with a capital is treated as real.
    // Lamports must be a non-negative JSON integer: 2.5e9 is refused for its type although its
    // value is whole.
    const std::vector<CommandCase> cases = {
        {.name = "simulation from the snapshot",
         .stored_mode = "simulation",
         .snapshots = {figures(1.0, 0.5)},
         .expected = reply(10.5, 9.5, 1.0, 0.0, 0.5, 2, 1, 1, 100.0, kNow, "simulation")},
        {.name = "simulation without a manager", .stored_mode = "simulation", .with_manager = false,
         .expected = sim_default},
        {.name = "simulation whose snapshot fails", .stored_mode = "simulation", .snapshots = {failing()},
         .expected = sim_default},
        {.name = "no pool: simulation", .stored_mode = "real", .with_pool = false, .with_manager = false,
         .expected = sim_default},
        {.name = "no stored settings: simulation", .stored_mode = std::nullopt, .with_manager = false,
         .expected = sim_default},
        {.name = "real from the second snapshot",
         .stored_mode = "real",
         .snapshots = {figures(1.0, 0.5, "real"), figures(2.0, 0.25, "real")},
         .expected = with_source(reply(12.0, 10.0, 2.0, 0.0, 0.25, 2, 1, 1, 100.0, kNow, "real"), "snapshot")},
        {.name = "any other mode text is real: locked wallet", .stored_mode = "Simulation", .unlocked = false,
         .snapshots = {figures(1.0, 0.5)},
         .expected = core::Error{"Wallet not unlocked - please unlock wallet to view real balance"}},
        {.name = "real: the chain with the first snapshot's locked amount and P&L",
         .stored_mode = "real",
         .snapshots = {figures(1.0, 0.2, "real"), failing()},
         .expected = with_source(reply(2.5, 1.5, 1.0, 0.0, 0.2, 0, 0, 0, 0.0, kLater, "real"), "rpc_fallback"),
         .chain_reads = 1},
        {.name = "real without a manager: the chain alone",
         .stored_mode = "real",
         .with_manager = false,
         .expected = with_source(reply(2.5, 2.5, 0.0, 0.0, 0.0, 0, 0, 0, 0.0, kLater, "real"), "rpc_fallback"),
         .chain_reads = 1},
        {.name = "real: the chain read fails", .stored_mode = "real", .with_manager = false,
         .chain = core::Error{"All RPC endpoints failed. Last error: boom"},
         .expected = core::Error{"Failed to fetch balance from RPC: All RPC endpoints failed. Last error: boom"},
         .chain_reads = 1},
        {.name = "real: lamports as a float", .stored_mode = "real", .with_manager = false,
         .chain = Json{{"total_lamports", 2.5e9}},
         .expected = core::Error{"Invalid RPC response: missing total_lamports"}, .chain_reads = 1},
        {.name = "real: negative lamports", .stored_mode = "real", .with_manager = false,
         .chain = Json{{"total_lamports", -1}},
         .expected = core::Error{"Invalid RPC response: missing total_lamports"}, .chain_reads = 1},
        {.name = "real: no lamports", .stored_mode = "real", .with_manager = false, .chain = Json{{"sol_balance", 1}},
         .expected = core::Error{"Invalid RPC response: missing total_lamports"}, .chain_reads = 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = call(c);
        // Agreement on success or failure is settled first, so that the branches below may read
        // the value or the error of both sides.
        ASSERT_EQ(answer.ok(), c.expected.ok()) << (answer ? answer->dump() : answer.error());
        if (answer) {
            EXPECT_EQ(*answer, *c.expected);
        } else {
            EXPECT_EQ(answer.error(), c.expected.error());
        }
        EXPECT_EQ(chain_reads_, c.chain_reads);
    }
}

}  // namespace
}  // namespace vexarin::balances
