// One money picture in simulation: random sequences of buys (the manual
// open's included, checked against the balance every view shows), the
// starting balance set by each of its commands (amounts the books cannot
// hold refused), take-profit steps, price moves and closes by every close
// path (the manual close's included), after each of which every figure
// command (the balance snapshot, get_realtime_balance, get_balance, get_live_pnl_stats, get_unified_stats,
// get_trade_stats and the ledger's get_wallet_balance, get_balance_stats and
// get_realtime_balance_stats, with its fee breakdown), the fee reports
// (get_quick_fee_stats, get_real_fees_breakdown), the analytics curve, the
// stored P&L of the live trades and their steps, and the trades table agree
// to the lamport on one definition of the money:
//   realised   = Σ closed trades' net P&L + Σ live trades' sold part:
//                steps' SOL − sold share × (amount + fees booked)
//   unrealised = Σ live trades' held part:
//                held tokens × price − held share × (amount + fees booked)
//   total P&L  = realised + unrealised = Total − initial
// and every count counts a trade once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "balances/balance_command.hpp"
#include "balances/initial_balance_commands.hpp"
#include "balances/command_fixture.hpp"
#include "balances/ledger_commands.hpp"
#include "balances/live_pnl_command.hpp"
#include "balances/realtime_balance.hpp"
#include "balances/realtime_commands.hpp"
#include "balances/trade_hooks.hpp"
#include "balances/unified_stats.hpp"
#include "balances/unified_stats_command.hpp"
#include "core/number_text.hpp"
#include "database/take_profit_steps.hpp"
#include "database/token_gone_closes.hpp"
#include "database/trade_closing.hpp"
#include "database/trade_settlement.hpp"
#include "database/trade_stats.hpp"
#include "database/trade_updates.hpp"
#include "database_pool/pool_fixture.hpp"
#include "manual/manual_open.hpp"
#include "manual/trade_fee_estimate.hpp"
#include "fees/real_fee_reports.hpp"
#include "trades/read_commands.hpp"

namespace vexarin::balances {
namespace {

using core::Json;
using database_pool::Worker;
using database_pool::test::forget_cached_answers;

constexpr double kInitial = 100.0;
constexpr double kLamport = 1e-9;
constexpr const char* kMints[] = {"MintA", "MintB", "MintC"};

// What the trades table says, summed row by row, on the definition above.
struct TableFigures {
    double closed_net = 0.0;
    double closed_fees = 0.0;
    double open_invested = 0.0;
    double open_fees = 0.0;
    double live_realized = 0.0;    // the sold parts of the live trades
    double live_unrealized = 0.0;  // the held parts
    std::int64_t live = 0;
    std::int64_t closed = 0;

    double realized() const { return closed_net + live_realized; }
    double total_pnl() const { return realized() + live_unrealized; }
};

// One live trade's P&L (its sold and held parts) at `price`, from its row.
struct LiveParts {
    double realized = 0.0;
    double whole = 0.0;
};
LiveParts live_parts(double amount, double fees, double bought, double held, double sold_sol, double price) {
    const double sold_share = sold_sol > 0.0 && bought > 0.0 ? (bought - held) / bought : 0.0;
    LiveParts p;
    p.realized = sold_sol - sold_share * (amount + fees);
    p.whole = held * price + sold_sol - amount - fees;
    return p;
}

// A figure of a command's answer as a double (NaN when it is missing or not a
// number): `value(key, NAN)` would read it as a float, NAN being one.
double figure(const Json& answer, const char* key) {
    const auto it = answer.find(key);
    return it != answer.end() && it->is_number() ? it->get<double>() : std::nan("");
}

double lamports_as_sol(const Json& text) {
    EXPECT_TRUE(text.is_string()) << text.dump();
    if (!text.is_string()) return NAN;
    const std::string t = text.get<std::string>();
    const bool negative = !t.empty() && t[0] == '-';
    const auto magnitude = core::parse_u64(negative ? t.substr(1) : t);
    EXPECT_TRUE(magnitude) << t;
    const double sol = static_cast<double>(magnitude.value_or(0)) / 1e9;
    return negative ? -sol : sol;
}

class MoneyWalk;

class MoneyAgreementTest : public test::CommandTest {
protected:
    friend class MoneyWalk;

    void SetUp() override {
        CommandTest::SetUp();
        if (HasFatalFailure()) return;
        // Limits wide enough that the balance, not a limit, decides the manual opens.
        model::GlobalTradingConfig config;
        config.trading_mode = "simulation";
        config.max_concurrent_trades = 1000;
        config.max_total_sol_at_risk = 1e6;
        config.max_trades_per_token = 1000;
        ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{config})));
        set_initial_balance(kInitial);
        // Every figure command as the application registers it, on this
        // fixture's pool, ledger and manager.
        auto manager = [this] { return this->manager(); };
        BalanceCommandServices balance;
        balance.pool = pool_lookup();
        balance.manager = manager;
        balance.now_millis = [this] { return now_ms_; };
        register_balance_command(router_, balance);
        RealtimeCommandServices realtime;
        realtime.manager = manager;
        realtime.ledger_now = [this] { return ledger(); };
        realtime.pool_now = [this] { return pool(); };
        realtime.pool = pool_lookup();
        register_realtime_commands(router_, realtime);
        register_snapshot_figure_commands();
        trades::register_read_commands(router_, pool_lookup());
        InitialBalanceServices initial;
        initial.pool = pool_lookup();
        register_initial_balance_commands(router_, initial);
        // The manual open as the page calls it: priced at the agent's price,
        // checked against the available balance every view shows.
        manual::ManualOpenServices open;
        open.runtime.owned_pool = [this]() -> core::Task<runtime::PoolPtr> { co_return pool(); };
        open.runtime.now_millis = [this] { return now_ms_; };
        open.balance_service = [this]() -> core::Task<std::shared_ptr<BalanceService>> { co_return ledger(); };
        TradeHookServices hooks;
        hooks.manager = manager;
        open.available_sol = [hooks] { return get_available_balance(hooks); };
        open.price.cached_price = [this](const std::string& mint) -> std::optional<double> {
            auto it = prices_.find(mint);
            if (it == prices_.end()) return std::nullopt;
            return it->second;
        };
        open.print = [](std::string_view) {};
        manual::register_manual_open_commands(router_, open);
        fees::register_real_fee_commands(router_, pool_lookup(), {}, [](std::string_view) {});
        // The ledger wallet as start-up leaves it.
        ASSERT_TRUE(run(ledger_service_->get_balance(std::string(LEDGER_WALLET_ID))));
    }

    // A write as the pool's write worker does it, on its own connection.
    template <typename F>
    void write(F f) {
        on_worker(Worker::write, std::move(f));
        forget_cached_answers(*pool_);
    }

    TableFigures table() {
        TableFigures t;
        SQLite::Statement q(side(), "SELECT status, mint, amount_sol, total_fees_sol, net_pnl, original_token_amount, "
                                    "remaining_token_amount, total_sold_sol FROM trades WHERE mode = 'simulation'");
        while (q.executeStep()) {
            const std::string status = q.getColumn(0).getString();
            const double amount = q.getColumn(2).getDouble();
            const double fees = q.getColumn(3).getDouble();
            if (status == "closed") {
                t.closed_net += q.getColumn(4).getDouble();
                t.closed_fees += fees;
                ++t.closed;
                continue;
            }
            ++t.live;
            t.open_invested += amount;
            t.open_fees += fees;
            const LiveParts p = live_parts(amount, fees, q.getColumn(5).getDouble(), q.getColumn(6).getDouble(),
                                           q.getColumn(7).getDouble(), prices_.at(q.getColumn(1).getString()));
            t.live_realized += p.realized;
            t.live_unrealized += p.whole - p.realized;
        }
        return t;
    }

    // A command's answer, failing the test on an error.
    Json answer(const std::string& command, Json args = Json::object()) {
        Json a = call(command, std::move(args));
        EXPECT_TRUE(a.is_object()) << command << ": " << a.dump();
        return a.is_object() ? a : Json::object();
    }

    void check_agreement() {
        const TableFigures t = table();
        const double total = initial_ + t.total_pnl();
        auto computed = run(calculate_balance_snapshot(sources(), ManualUpdate{}));
        ASSERT_TRUE(computed) << computed.error();
        const model::RealtimeBalanceSnapshot& s = *computed;
        UnifiedStatsSources us;
        us.manager = [this] { return manager_; };
        auto unified = run(calculate_unified_stats(pool_, us));
        ASSERT_TRUE(unified) << unified.error();
        const model::UnifiedStats& u = *unified;
        core::Result<model::TradeStats> trade_stats = core::Error{"not read"};
        on_worker(Worker::read, [&](database::Database& db) {
            trade_stats = database::get_trade_stats_filtered(db, std::string_view("simulation"));
        });
        ASSERT_TRUE(trade_stats) << trade_stats.error();
        const model::TradeStats& ts = *trade_stats;

        // The snapshot: realised, unrealised and total on the one definition;
        // the total P&L is what the balance gained.
        EXPECT_NEAR(s.realized_pnl_sol, t.realized(), kLamport);
        EXPECT_NEAR(s.unrealized_pnl_sol, t.live_unrealized, kLamport);
        EXPECT_NEAR(s.total_pnl_sol, t.total_pnl(), kLamport);
        EXPECT_NEAR(s.total_sol, total, kLamport);
        EXPECT_NEAR(s.total_fees_sol, t.closed_fees, kLamport);
        // The balance pays every fee booked: what is free of the held parts
        // is what the closed trades and the steps left, less the amounts
        // locked (available is never below 0: the buys spend it all at times).
        const double free_of_held = initial_ + t.closed_net + t.live_realized - t.open_invested;
        if (s.available_sol > 0.0) {
            EXPECT_NEAR(s.available_sol - s.unrealized_pnl_sol, free_of_held, kLamport);
        } else {
            EXPECT_LE(free_of_held + t.live_unrealized, kLamport);
        }
        EXPECT_NEAR(s.locked_sol, t.open_invested, kLamport);
        for (const auto& line : s.open_trades_details) EXPECT_GE(line.duration_minutes, 0) << line.trade_id;
        EXPECT_EQ(s.open_trades, t.live);
        EXPECT_EQ(s.closed_trades, t.closed);

        // get_trade_stats: the same figures, every trade counted once.
        EXPECT_NEAR(ts.realized_pnl, t.realized(), kLamport);
        EXPECT_NEAR(ts.open_pnl, t.live_unrealized, kLamport);
        EXPECT_NEAR(ts.total_pnl, t.total_pnl(), kLamport);
        EXPECT_EQ(ts.open_count, t.live);
        const Json trade_stats_answer = answer("get_trade_stats", Json{{"mode", "simulation"}});
        EXPECT_NEAR(figure(trade_stats_answer, "realizedPnl"), t.realized(), kLamport);
        EXPECT_NEAR(figure(trade_stats_answer, "openPnl"), t.live_unrealized, kLamport);
        EXPECT_NEAR(figure(trade_stats_answer, "totalPnl"), t.total_pnl(), kLamport);

        // get_unified_stats: the same, and within one answer total P&L =
        // current − initial.
        EXPECT_NEAR(u.total_realized_pnl, t.realized(), kLamport);
        EXPECT_NEAR(u.total_unrealized_pnl, t.live_unrealized, kLamport);
        EXPECT_NEAR(u.total_pnl, t.total_pnl(), kLamport);
        EXPECT_NEAR(u.total_fees_sol, t.closed_fees, kLamport);
        EXPECT_NEAR(u.current_balance_sol, total, kLamport);
        EXPECT_NEAR(u.initial_balance_sol, initial_, kLamport);
        EXPECT_NEAR(u.total_pnl, u.current_balance_sol - u.initial_balance_sol, kLamport);
        EXPECT_EQ(u.open_trades + u.partial_trades, t.live);
        EXPECT_EQ(u.closed_trades, t.closed);
        // The curve ends at the closed trades' net.
        if (!u.portfolio_evolution.empty()) {
            EXPECT_NEAR(u.portfolio_evolution.back().portfolio_value, initial_ + t.closed_net, kLamport);
        }
        const Json unified_answer = answer("get_unified_stats");
        EXPECT_NEAR(figure(unified_answer, "total_pnl"), t.total_pnl(), kLamport);
        EXPECT_NEAR(figure(unified_answer, "total_realized_pnl"), t.realized(), kLamport);
        EXPECT_NEAR(figure(unified_answer, "total_unrealized_pnl"), t.live_unrealized, kLamport);

        // get_realtime_balance and get_balance: the snapshot's figures.
        const Json realtime = answer("get_realtime_balance");
        EXPECT_NEAR(figure(realtime, "realized_pnl_sol"), t.realized(), kLamport);
        EXPECT_NEAR(figure(realtime, "unrealized_pnl_sol"), t.live_unrealized, kLamport);
        EXPECT_NEAR(figure(realtime, "total_pnl_sol"), t.total_pnl(), kLamport);
        EXPECT_NEAR(figure(realtime, "total_sol"), total, kLamport);
        const Json balance = answer("get_balance");
        EXPECT_NEAR(figure(balance, "realized_pnl"), t.realized(), kLamport);
        EXPECT_NEAR(figure(balance, "unrealized_pnl"), t.live_unrealized, kLamport);
        EXPECT_NEAR(figure(balance, "balance_sol"), total, kLamport);
        EXPECT_EQ(balance.value("open_trades", -1), t.live);

        // get_live_pnl_stats.
        const Json live = answer("get_live_pnl_stats");
        EXPECT_NEAR(figure(live, "total_realized_pnl"), t.realized(), kLamport);
        EXPECT_NEAR(figure(live, "total_unrealized_pnl"), t.live_unrealized, kLamport);
        EXPECT_NEAR(figure(live, "total_pnl"), t.total_pnl(), kLamport);

        // The ledger's commands answer the same balance and P&L, in lamports
        // (rounded to the nearest one).
        const Json wallet = answer("get_wallet_balance");
        EXPECT_NEAR(lamports_as_sol(wallet["total_lamports"]), total, 1.5 * kLamport);
        EXPECT_NEAR(lamports_as_sol(wallet["available_lamports"]), s.available_sol, 1.5 * kLamport);
        EXPECT_NEAR(lamports_as_sol(wallet["locked_lamports"]), t.open_invested, 1.5 * kLamport);
        for (const char* command : {"get_balance_stats", "get_realtime_balance_stats"}) {
            SCOPED_TRACE(command);
            const Json stats = answer(command);
            EXPECT_NEAR(lamports_as_sol(stats["realized_pnl_lamports"]), t.realized(), 1.5 * kLamport);
            EXPECT_NEAR(lamports_as_sol(stats["unrealized_pnl_lamports"]), t.live_unrealized, 1.5 * kLamport);
            EXPECT_NEAR(lamports_as_sol(stats["total_pnl_lamports"]), t.total_pnl(), 1.5 * kLamport);
            EXPECT_NEAR(lamports_as_sol(stats["total_fees_lamports"]), t.closed_fees, 1.5 * kLamport);
            // Its breakdown adds up to its total.
            double breakdown = 0.0;
            for (const Json& entry : stats["fee_breakdown"]) breakdown += lamports_as_sol(entry["amount_lamports"]);
            EXPECT_NEAR(breakdown, lamports_as_sol(stats["total_fees_lamports"]), 0.5 * kLamport) << stats.dump();
        }

        // The fee reports of the Fees & Volume card: every fee the closed
        // trades booked, split into buy and sale sides that add up to it.
        const Json quick = answer("get_quick_fee_stats");
        EXPECT_NEAR(figure(quick, "total_fees_sol"), t.closed_fees, kLamport) << quick.dump();
        EXPECT_NEAR(figure(quick, "total_buy_fees_sol") + figure(quick, "total_sell_fees_sol"), t.closed_fees, kLamport)
            << quick.dump();
        EXPECT_EQ(quick.value("total_trades", -1), t.closed);
        const Json report = answer("get_real_fees_breakdown");
        EXPECT_NEAR(figure(report, "total_fees_sol"), t.closed_fees, kLamport);
        EXPECT_NEAR(figure(report, "total_buy_fees_sol") + figure(report, "total_sell_fees_sol"), t.closed_fees,
                    kLamport);
        double rows = 0.0;
        for (const Json& row : report.value("fee_breakdown", Json::array())) rows += figure(row, "total_fee_sol");
        EXPECT_NEAR(rows, t.closed_fees, kLamport);
    }

    // A live trade's stored realised P&L, and its executed steps' P&L summed
    // (the row's "realized"), are its sold part on the one definition.
    void check_stored_realized(const std::string& trade_id) {
        SQLite::Statement q(side(), "SELECT amount_sol, total_fees_sol, original_token_amount, remaining_token_amount, "
                                    "total_sold_sol, realized_pnl, steps_json, status FROM trades WHERE id = ?1");
        q.bind(1, trade_id);
        ASSERT_TRUE(q.executeStep());
        if (q.getColumn(7).getString() == "closed") return;
        const LiveParts p = live_parts(q.getColumn(0).getDouble(), q.getColumn(1).getDouble(), q.getColumn(2).getDouble(),
                                       q.getColumn(3).getDouble(), q.getColumn(4).getDouble(), 0.0);
        EXPECT_NEAR(q.getColumn(5).getDouble(), p.realized, kLamport) << trade_id;
        auto steps = model::steps_from_json_text(q.getColumn(6).getString());
        ASSERT_TRUE(steps.ok()) << trade_id;
        double steps_pnl = 0.0;
        for (const auto& step : steps.value()) {
            if (step.status == model::StepStatus::executed) steps_pnl += step.step_pnl.value_or(0.0);
        }
        EXPECT_NEAR(steps_pnl, p.realized, kLamport) << trade_id;
    }

    // The stored pnl of a live trade, as the sell engine's price update
    // leaves it, is the trade's whole P&L at that price.
    void check_stored_pnl(const std::string& trade_id) {
        SQLite::Statement q(side(), "SELECT amount_sol, total_fees_sol, original_token_amount, remaining_token_amount, "
                                    "total_sold_sol, current_price, pnl FROM trades WHERE id = ?1");
        q.bind(1, trade_id);
        ASSERT_TRUE(q.executeStep());
        const LiveParts p = live_parts(q.getColumn(0).getDouble(), q.getColumn(1).getDouble(), q.getColumn(2).getDouble(),
                                       q.getColumn(3).getDouble(), q.getColumn(4).getDouble(), q.getColumn(5).getDouble());
        EXPECT_NEAR(q.getColumn(6).getDouble(), p.whole, kLamport) << trade_id;
    }

    // The simulation's starting balance the walk last set.
    double initial_ = kInitial;
    // What the walks did, so that the test knows it drove both outcomes.
    int manual_opened_ = 0;
    int manual_refused_for_balance_ = 0;
    int balances_set_ = 0;
    int balances_refused_ = 0;
};

class MoneyWalk {
public:
    MoneyWalk(MoneyAgreementTest& t, std::uint64_t seed) : t_(t), rng_(seed) {}

    void run(int operations) {
        for (int i = 0; i < operations && !::testing::Test::HasFailure(); ++i) {
            const std::string op = step();
            SCOPED_TRACE(fmt::format("operation {}: {}", i, op));
            t_.check_agreement();
        }
    }

private:
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    // On a grid of 1e-6, as the figures of a real token.
    double grid_price() { return std::round(uniform(0.0002, 0.004) * 1e6) / 1e6; }

    struct Live {
        std::string id, mint;
        double buy_price = 0.0;
    };
    std::vector<Live> live() {
        std::vector<Live> out;
        SQLite::Statement q(t_.side(), "SELECT id, mint, buy_price FROM trades WHERE status IN ('open', 'partial') "
                                       "ORDER BY id");
        while (q.executeStep()) out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getDouble()});
        return out;
    }
    double price_of(const std::string& mint) {
        auto found = t_.prices_.find(mint);
        if (found == t_.prices_.end()) found = t_.prices_.emplace(mint, grid_price()).first;
        return found->second;
    }

    std::string buy() {
        const std::string id = fmt::format("sim-{}", next_++);
        const std::string mint = kMints[below(3)];
        const double price = price_of(mint);
        const double amount = std::round(uniform(0.05, 2.0) * 1000) / 1000;
        std::vector<model::TradeStep> steps;
        const int n = below(4);
        for (int i = 0; i < n; ++i) {
            steps.push_back({.id = fmt::format("s{}", i), .profit_pct_target = 10.0 * (i + 1),
                             .sell_percentage = std::round(uniform(10.0, 30.0)), .status = model::StepStatus::pending});
        }
        const double tokens = amount / price;
        const double buy_fee = std::round(uniform(0.0001, 0.002) * 1e6) / 1e6;
        // Half the buys keep their simulated swap's result, as the buy engine's do.
        const std::string buy_result = fmt::format(R"({{"calculated_values":{{"helius_fee_sol":{}}}}})", buy_fee);
        t_.trade(id, {{"mint", mint},
                      {"buy_response_raw", below(2) == 0 ? database::SqlValue(buy_result) : database::SqlValue()},
                      {"amount_sol", amount},
                      {"buy_price", price},
                      {"current_price", price},
                      {"take_profit_mode", std::string(n > 0 ? "partial_steps" : "sell_all")},
                      {"original_token_amount", tokens},
                      {"remaining_token_amount", tokens},
                      {"total_fees_sol", buy_fee},
                      {"steps_json", model::steps_to_json_text(steps)}});
        forget_cached_answers(*t_.pool_);
        return "buy " + id + " of " + mint;
    }

    // The page's Buy: taken only when the amount and its estimated fees fit
    // the available balance every view shows; the page's date is not kept.
    std::string manual_open() {
        const std::string id = fmt::format("page{}", next_++);
        const std::string mint = kMints[below(3)];
        model::TradeRecord page;
        page.id = id;
        page.mint = mint;
        page.symbol = "X";
        page.name = "X";
        page.amount_sol = std::round(uniform(0.05, 40.0) * 1000) / 1000;
        page.buy_price = page.current_price = price_of(mint);
        page.open_date = test::kNow + static_cast<std::int64_t>(uniform(-1.0, 1.0) * 365 * 24 * 3600 * 1000.0);
        page.status = model::TradeStatus::open;
        auto snapshot = t_.run(calculate_balance_snapshot(t_.sources(), ManualUpdate{}));
        EXPECT_TRUE(snapshot) << snapshot.error();
        const double available = snapshot ? snapshot->available_sol : 0.0;
        const double required = page.amount_sol + manual::trade_fee_estimate("SIM", page.amount_sol)["total_fee_sol"].get<double>();
        const Json answer = t_.call("open_manual_trade", Json{{"trade", Json(page)}});
        forget_cached_answers(*t_.pool_);
        if (answer.is_null()) {
            EXPECT_LE(required, available) << "only what the balance allows is accepted";
            SQLite::Statement q(t_.side(), "SELECT open_date FROM trades WHERE id = ?1");
            q.bind(1, "sim-" + id);
            EXPECT_TRUE(q.executeStep());
            if (q.hasRow()) {
                EXPECT_EQ(q.getColumn(0).getInt64(), t_.now_ms_) << "dated by the agent's clock";
            }
            ++t_.manual_opened_;
            return fmt::format("manual open of {} SOL of {}", page.amount_sol, mint);
        }
        // Refused: for the balance, or first for a trade limit.
        EXPECT_TRUE(answer.is_string() && answer.get<std::string>().rfind("error: ", 0) == 0) << answer;
        if (required > available) ++t_.manual_refused_for_balance_;
        return fmt::format("manual open of {} SOL of {} refused: {}", page.amount_sol, mint, answer.dump());
    }

    // The starting balance set by one of its three commands; an amount the
    // books cannot hold is refused and changes nothing.
    std::string set_up_balance() {
        const int command = below(3);
        const bool holdable = below(5) > 0;
        const double amounts[] = {1e308, -1.0, 2e10};
        const double amount = holdable ? std::round(uniform(0.0, 200.0) * 1000) / 1000 : amounts[below(3)];
        Json answer;
        switch (command) {
            case 0:
                answer = t_.call("store_balance_for_mode", Json{{"mode", "simulation"}, {"solAmount", amount}});
                break;
            case 1:
                answer = t_.call("store_initial_balance", Json{{"solAmount", amount}});
                break;
            default:
                answer = t_.call("init_realtime_simulation_balance", Json{{"initialSol", amount}});
                break;
        }
        forget_cached_answers(*t_.pool_);
        const bool refused = answer.is_string() && answer.get<std::string>().rfind("error: ", 0) == 0;
        EXPECT_EQ(refused, !holdable) << answer;
        if (holdable && !refused) t_.initial_ = amount;
        ++(refused ? t_.balances_refused_ : t_.balances_set_);
        return fmt::format("starting balance {} by command {}: {}", amount, command, answer.dump());
    }

    // The sell engines store each price they see on their trades.
    std::string move_price() {
        const std::string mint = kMints[below(3)];
        const double price = grid_price();
        t_.prices_[mint] = price;
        for (const auto& trade : live()) {
            if (trade.mint != mint) continue;
            const double change = (price - trade.buy_price) / trade.buy_price * 100.0;
            t_.write([&](database::Database& db) { EXPECT_TRUE(database::update_trade_current_price(db, trade.id, price, change)); });
            t_.check_stored_pnl(trade.id);
        }
        return fmt::format("price of {} to {}", mint, price);
    }

    std::string sell_step(const Live& trade) {
        const auto steps = [&] {
            SQLite::Statement q(t_.side(), "SELECT COALESCE(steps_json, '[]') FROM trades WHERE id = ?1");
            q.bind(1, trade.id);
            if (!q.executeStep()) return std::vector<model::TradeStep>{};
            auto parsed = model::steps_from_json_text(q.getColumn(0).getString());
            EXPECT_TRUE(parsed.ok()) << trade.id << ": " << (parsed.ok() ? "" : parsed.error());
            return parsed.value_or({});
        }();
        const model::TradeStep* pending = nullptr;
        for (const auto& s : steps) {
            if (s.status == model::StepStatus::pending) {
                pending = &s;
                break;
            }
        }
        if (pending == nullptr) return "no step left on " + trade.id;
        const double price = price_of(trade.mint);
        t_.write([&](database::Database& db) {
            auto tokens = database::calculate_step_sell_amount(db, trade.id, pending->sell_percentage, 1.0);
            ASSERT_TRUE(tokens) << tokens.error();
            if (!(*tokens > 0.0)) return;
            const auto booked = database::execute_trade_step(
                db, {.trade_id = trade.id, .step_id = pending->id, .sell_price = price, .sol_received = *tokens * price,
                     .fees = std::round(uniform(0.00001, 0.0005) * 1e6) / 1e6, .sell_response = std::nullopt});
            EXPECT_TRUE(booked) << booked.error();
        });
        t_.check_stored_realized(trade.id);
        return "step " + pending->id + " of " + trade.id;
    }

    std::string close(const Live& trade) {
        const double price = price_of(trade.mint);
        const int path = below(6);
        t_.write([&](database::Database& db) {
            switch (path) {
                case 0:  // the manual close (close_trade_by_id)
                    EXPECT_TRUE(database::close_trade_by_id_with_reason(db, trade.id, price, test::kNow,
                                                                        "Manual Close (User Action)"));
                    break;
                case 1: {  // the sell engine's exits, with the sale's fees
                    auto holding = database::read_trade_holding(db.connection(), trade.id);
                    ASSERT_TRUE(holding) << holding.error();
                    const double proceeds = database::held_tokens_value(*holding, price);
                    EXPECT_TRUE(database::close_trade_sync_with_fees(
                        db, {.trade_id = trade.id, .close_reason = "Stop Loss", .sell_price = price,
                             .sale_proceeds_sol = proceeds, .sale_fees_sol = std::round(proceeds * 0.006 * 1e9) / 1e9}));
                    break;
                }
                case 2:  // a rug pull: every open trade of the mint
                    EXPECT_TRUE(database::close_open_trade_by_mint_with_snapshot_and_reason(
                        db, trade.mint, price, test::kNow, std::nullopt, "Rug Pull"));
                    break;
                case 3:  // the token gone: written off
                    EXPECT_TRUE(database::force_close_trade_token_removed(db, trade.mint, test::kNow));
                    break;
                case 4:  // the radar stopped following the mint
                    EXPECT_TRUE(database::auto_close_blocked_trades(db, {}));
                    break;
                default:  // the token close of the page (close_trade)
                    EXPECT_TRUE(database::close_open_trade_by_mint_with_snapshot(db, trade.mint, price, test::kNow,
                                                                               std::string("{}")));
                    break;
            }
        });
        return fmt::format("close of {} by path {}", trade.id, path);
    }

    std::string step() {
        const auto trades = live();
        const int choice = trades.empty() ? below(3) : below(13);
        if (choice == 0 || choice == 10) return manual_open();
        if (choice == 11) return set_up_balance();
        if (choice <= 2 || choice == 12) return buy();
        if (choice <= 4) return move_price();
        const Live& trade = trades[static_cast<std::size_t>(below(static_cast<int>(trades.size())))];
        if (choice <= 7) return sell_step(trade);
        return close(trade);
    }

    MoneyAgreementTest& t_;
    std::mt19937_64 rng_;
    int next_ = 0;
};

TEST_F(MoneyAgreementTest, RandomSequencesKeepOneMoneyPictureToTheLamport) {
    constexpr std::uint64_t kBaseSeed = 20261216;
    constexpr int kSequences = 25;
    for (int i = 0; i < kSequences && !HasFailure(); ++i) {
        const std::uint64_t seed = kBaseSeed + static_cast<std::uint64_t>(i);
        SCOPED_TRACE(fmt::format("seed {} (replay with this seed to see the sequence)", seed));
        side().exec("DELETE FROM trades");
        set_initial_balance(kInitial);
        initial_ = kInitial;
        forget_cached_answers(*pool_);
        prices_.clear();
        MoneyWalk(*this, seed).run(20);
    }
    EXPECT_GT(manual_opened_, 0);
    EXPECT_GT(manual_refused_for_balance_, 0);
    EXPECT_GT(balances_set_, 0);
    EXPECT_GT(balances_refused_, 0);
}

}  // namespace
}  // namespace vexarin::balances
