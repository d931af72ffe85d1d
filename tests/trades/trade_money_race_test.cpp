// The money of trades through the pool while several callers race: opens,
// take-profit step reports, closes by every pool path and real buy data sent
// from a runtime of several threads, with the money invariants checked on
// the committed file after every operation. Whatever order the write worker
// serves them in, no trade sells more tokens than it bought, every closed
// trade obeys the money rule, and a closed trade never changes again.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "database/step_rules.hpp"
#include "database/trade_settlement.hpp"
#include "database_pool/boxed_operations.hpp"
#include "trades/neighbour_fakes.hpp"
#include "database_pool/pool_fixture.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/test_jobs.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "trades/trade_operations.hpp"
#include "support/row_bytes.hpp"

namespace vexarin::trades::test {

using namespace database_pool;
using namespace database_pool::test;

namespace {

constexpr const char* kSoldWithFees = "Sold With Fees";
constexpr const char* kTakeProfitCompleted = "Take Profit Completed";
constexpr std::int64_t kCloseDate = 1'700'000'500'000;
constexpr int kCallers = 4;

using vexarin::testing::row_bytes;

// Looks at the committed file after each operation, one look at a time, each
// in one read transaction of its own connection: the looks follow each other
// in time, so a closed row seen by one must be the same in every later one.
class MoneyWatch {
public:
    explicit MoneyWatch(const std::filesystem::path& file) : db_(file, SQLite::OPEN_READONLY, 5000) {}

    void check(const std::string& after) {
        std::lock_guard lock(mutex_);
        SCOPED_TRACE("after " + after);
        SQLite::Transaction snapshot(db_, SQLite::TransactionBehavior::DEFERRED);
        SQLite::Statement q(db_, "SELECT * FROM trades ORDER BY id");
        while (q.executeStep()) {
            const std::string id = q.getColumn("id").getString();
            const bool closed = q.getColumn("status").getString() == "closed";
            auto holding = database::read_trade_holding(db_, id);
            ASSERT_TRUE(holding.ok()) << holding.error();
            const double sold_tokens = database::tokens_already_sold(holding->steps);
            const double bought = database::bought_tokens(*holding, sold_tokens);
            EXPECT_LE(sold_tokens, bought * (1.0 + 1e-9) + 1e-9) << id << ": its steps sold more than it bought";
            EXPECT_GE(q.getColumn("remaining_token_amount").getDouble(), 0.0) << id;
            if (!closed) continue;

            const std::string bytes = row_bytes(q);
            auto [seen, fresh] = closed_rows_.try_emplace(id, bytes);
            if (!fresh) {
                EXPECT_EQ(bytes, seen->second) << id << " changed after its close";
            }

            const double amount = q.getColumn("amount_sol").getDouble();
            const double sold_sol = q.getColumn("total_sold_sol").getDouble();
            const double realized = q.getColumn("realized_pnl").getDouble();
            const double fees = q.getColumn("total_fees_sol").getDouble();
            const double net = q.getColumn("net_pnl").getDouble();
            EXPECT_NEAR(realized, sold_sol - amount, 1e-12) << id << ": realised ≠ every sale's SOL − invested";
            EXPECT_NEAR(net, realized - fees, 1e-12) << id << ": net ≠ realised − every fee";
            EXPECT_EQ(q.getColumn("remaining_token_amount").getDouble(), 0.0) << id << " closed with tokens left";
            double steps_sol = 0.0;
            for (const auto& s : holding->steps) {
                EXPECT_NE(s.status, model::StepStatus::pending) << id << " closed with a pending step";
                if (s.status == model::StepStatus::executed && s.sell_amount_sol) steps_sol += *s.sell_amount_sol;
            }
            const std::string reason = q.getColumn("close_reason").getText("");
            if (reason == kTakeProfitCompleted) {
                EXPECT_LE(bought - sold_tokens, 0.001 + bought * 1e-9) << id << " closed by its steps with tokens held";
            } else if (reason != kSoldWithFees) {
                // The store priced the final sale: no more than the tokens
                // the steps left, at the sell price. (A sale closed with the
                // caller's own figures books what the caller reports.)
                const double final_sale = sold_sol - steps_sol;
                const double price = q.getColumn("sell_price").getDouble();
                EXPECT_LE(final_sale, (bought - sold_tokens) * price * (1.0 + 1e-9) + 1e-12)
                    << id << ": the final sale sold tokens the steps had sold";
            }
        }
        snapshot.commit();
    }

private:
    std::mutex mutex_;
    SQLite::Database db_;
    std::map<std::string, std::string> closed_rows_;
};

// One caller's random sequence.
class Caller {
public:
    Caller(DatabasePool& pool, RecordingNeighbours& neighbours, MoneyWatch& watch, int index, std::uint64_t seed)
        : pool_(pool), neighbours_(neighbours), watch_(watch), index_(index), rng_(seed) {}

    core::Task<void> run(int operations) {
        for (int i = 0; i < operations && !::testing::Test::HasFailure(); ++i) {
            auto step = one(i);
            co_await std::move(step);
        }
    }

    // One operation, then the look at the file. Every operation sends at
    // most one write request, and reads only before it.
    // `focus`: the trade to act on unless the operation opens one.
    core::Task<void> one(int i, std::optional<std::string> focus = std::nullopt) {
        auto step = next(std::move(focus));
        const std::string done = co_await std::move(step);
        watch_.check(fmt::format("caller {} operation {}: {}", index_, i, done));
    }

private:
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    double price() { return std::round(uniform(0.0002, 0.004) * 1e6) / 1e6; }
    std::string mint() { return below(2) ? "MintA" : "MintB"; }

    // Another caller's trades are as good as one's own.
    std::string some_trade() {
        const int caller = below(kCallers);
        const int n = std::max(1, opened_guess_);
        return fmt::format("c{}-t{}", caller, below(n));
    }

    core::Task<std::optional<model::TradeRecord>> read(const std::string& id) {
        auto reading = pool_.request(GetTradeById{id});
        auto found = co_await std::move(reading);
        EXPECT_TRUE(found) << found.error();
        if (!found) co_return std::nullopt;
        co_return std::move(*found);
    }

    core::Task<std::string> open() {
        model::TradeRecord t;
        t.id = fmt::format("c{}-t{}", index_, opened_++);
        opened_guess_ = std::max(opened_guess_, opened_);
        t.mint = mint();
        t.symbol = "SYM";
        t.name = "Token";
        t.amount_sol = std::round(uniform(0.05, 2.0) * 1000) / 1000;
        t.buy_price = price();
        t.current_price = t.buy_price;
        t.open_date = 1'700'000'000'000;
        t.status = model::TradeStatus::open;
        t.mode = below(3) == 0 ? model::TradeMode::real : model::TradeMode::simulation;
        // Plans that sell everything and plans that sell less.
        const int n = 1 + below(3);
        double left = 100.0;
        for (int i = 0; i < n; ++i) {
            const double share =
                (i == n - 1 && below(2) == 0) ? left : std::round(uniform(5.0, left / 2) * 10) / 10;
            left -= share;
            model::TradeStep s;
            s.id = fmt::format("s{}", i);
            s.profit_pct_target = 10.0 * (i + 1);
            s.sell_percentage = share;
            s.status = model::StepStatus::pending;
            t.steps.push_back(s);
        }
        t.take_profit_mode = "partial_steps";
        const double tokens = below(4) == 0 ? 0.0 : t.amount_sol / t.buy_price;  // sometimes not recorded
        t.original_token_amount = tokens;
        t.remaining_token_amount = tokens;
        t.total_fees_sol = std::round(uniform(0.0, 0.002) * 1e6) / 1e6;
        const std::string id = t.id;
        auto inserting = pool_.request(InsertTradeWithLimitCheck{t, 1000});
        auto inserted = co_await std::move(inserting);
        EXPECT_TRUE(inserted) << inserted.error();
        co_return "open " + id;
    }

    // A step sale as the sell engine reports it: what the store says the
    // step may sell, sometimes more, priced now.
    core::Task<std::string> step(const std::string& id) {
        auto reading = read(id);
        auto trade = co_await std::move(reading);
        if (!trade) co_return "step of unknown " + id;
        std::vector<model::TradeStep> pending;
        for (const auto& s : trade->steps) {
            if (s.status == model::StepStatus::pending) pending.push_back(s);
        }
        // Sometimes a step already booked, or one of a closed trade.
        const model::TradeStep s = pending.empty() || below(8) == 0
                                       ? trade->steps[static_cast<std::size_t>(below(static_cast<int>(trade->steps.size())))]
                                       : pending[static_cast<std::size_t>(below(static_cast<int>(pending.size())))];
        const auto share = s.sell_percentage;
        auto asking = pool_.request(CalculateStepSellAmount{id, share, 1.0});
        auto amount = co_await std::move(asking);
        EXPECT_TRUE(amount) << amount.error();
        double tokens = amount ? *amount : 0.0;
        if (below(6) == 0) tokens = tokens * 3.0 + 10.0;
        if (tokens <= 0.0) tokens = 10.0;
        const double p = price();
        auto booking = execute_take_profit_step(
            pool_, neighbours_.make(),
            {.trade_id = id, .step_id = s.id, .sell_price = p, .sol_received = tokens * p, .fees = 0.0001});
        auto booked = co_await std::move(booking);
        if (!booked) {
            const std::string& e = booked.error();
            EXPECT_TRUE(e.find("the trade holds only") != std::string::npos ||
                        e == fmt::format("Execute take profit step failed: Trade {} is already closed", id))
                << e;
        }
        co_return fmt::format("step {} of {}: {}", s.id, id, booked ? "ok" : booked.error());
    }

    core::Task<std::string> real_buy(const std::string& id) {
        auto reading = read(id);
        auto trade = co_await std::move(reading);
        if (!trade) co_return "real buy of unknown " + id;
        const database::TradeHolding h = database::holding_of(*trade);
        const double estimate = database::bought_tokens(h, database::tokens_already_sold(h.steps));
        const double tokens = std::round(estimate * uniform(0.97, 1.03) * 1000) / 1000;
        auto writing = update_trade_with_real_buy_data(pool_, "buy-sig", id, trade->buy_price, tokens, trade->amount_sol);
        auto written = co_await std::move(writing);
        if (!written) {
            const std::string& e = written.error();
            EXPECT_TRUE(e.find("more than the") != std::string::npos ||
                        e == fmt::format("Trade {} is already closed", id))
                << e;
        }
        co_return fmt::format("real buy of {}: {}", id, written ? "ok" : written.error());
    }

    core::Task<std::string> close(const std::string& id) {
        const double p = price();
        const int path = below(5);
        core::Status outcome;
        switch (path) {
            case 0: {
                auto closing = close_trade(pool_, neighbours_.make(), id, p, 0.0, "Stop Loss");
                outcome = co_await std::move(closing);
                break;
            }
            case 1: {
                // The sell engine's own record of a sale it made of what it
                // believed held.
                auto reading = read(id);
                auto trade = co_await std::move(reading);
                const double held = trade ? database::tokens_held(database::holding_of(*trade)) : 0.0;
                database::SaleClose sale{.trade_id = id,
                                         .close_reason = kSoldWithFees,
                                         .sell_price = p,
                                         .change_pct = 0.0,
                                         .sale_proceeds_sol = held * p * 0.99,
                                         .sale_fees_sol = 0.0002,
                                         .effective_sell_price = p * 0.98};
                auto closing = close_trade_with_fees(pool_, std::move(sale));
                outcome = co_await std::move(closing);
                break;
            }
            case 2: {
                auto closing = close_trade_by_id(pool_, neighbours_.make(), id, p, kCloseDate);
                outcome = co_await std::move(closing);
                break;
            }
            case 3: {
                auto closing = pool_.request(CloseOpenTradeByMintWithSnapshotAndReason{mint(), p, kCloseDate, "{}", "Rug Pull"});
                auto closed = co_await std::move(closing);
                if (!closed) outcome = core::Status::failure(closed.error());
                break;
            }
            default: {
                auto closing = pool_.request(CloseOpenTradeByMintWithSnapshot{mint(), p, kCloseDate, std::nullopt});
                auto closed = co_await std::move(closing);
                if (!closed) outcome = core::Status::failure(closed.error());
                break;
            }
        }
        // Only a trade that is gone or closed by then may be refused.
        if (!outcome) {
            const std::string& e = outcome.error();
            EXPECT_TRUE(path < 3 && (e == "Trade not found: " + id || e == "Close trade failed: Query returned no rows" ||
                                     e == fmt::format("Close trade failed: Trade {} is already closed", id)))
                << e;
        }
        co_return fmt::format("close of {} by path {}: {}", id, path, outcome ? "ok" : outcome.error());
    }

    core::Task<std::string> next(std::optional<std::string> focus) {
        const int choice = opened_ == 0 && !focus ? 0 : below(10);
        if (choice <= 1) {
            auto opening = open();
            co_return co_await std::move(opening);
        }
        const std::string id = focus                ? *focus
                               : opened_ == 0 || below(2) == 0 ? some_trade()
                                                               : fmt::format("c{}-t{}", index_, below(opened_));
        if (choice <= 5) {
            auto stepping = step(id);
            co_return co_await std::move(stepping);
        }
        if (choice == 6) {
            auto buying = real_buy(id);
            co_return co_await std::move(buying);
        }
        auto closing = close(id);
        co_return co_await std::move(closing);
    }

    DatabasePool& pool_;
    RecordingNeighbours& neighbours_;
    MoneyWatch& watch_;
    int index_;
    std::mt19937_64 rng_;
    int opened_ = 0;
    int opened_guess_ = 0;
};

// A runtime of several threads and the pool on it; the callers are tasks
// of that runtime, so their requests leave from any of its threads.
class TradeMoneyRaceTest : public PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (HasFatalFailure()) return;
        side().exec("UPDATE global_trading_config SET max_concurrent_trades = 100000");
        ASSERT_EQ(side().execAndGet("SELECT COUNT(*) FROM global_trading_config").getInt(), 1);
        // Durability is not what is tested here: no waiting on the disk.
        side().exec("PRAGMA synchronous = OFF");
        neighbours_.pool = pool_;
    }
    void TearDown() override {
        stop_runtime();
        neighbours_.pool.reset();
        PoolTest::TearDown();
    }

    void start_runtime() {
        for (int i = 0; i < kThreads; ++i) runtime_.emplace_back([this] { io_.run(); });
    }
    // The pool's health monitor sleeps on the virtual clock for good, so the
    // runtime is stopped rather than run dry; the detached announcements of
    // the last operations then end on this thread.
    void stop_runtime() {
        if (runtime_.empty()) return;
        work_.reset();
        io_.stop();
        for (auto& t : runtime_) t.join();
        runtime_.clear();
        io_.restart();
        core::VirtualClock::run_ready(io_);
    }

    // Starts `task` on the runtime; `finished` counts it when it ends.
    void start(core::Task<void> task) {
        asio::co_spawn(io_, std::move(task), [this](std::exception_ptr e) {
            if (e) ADD_FAILURE() << "a caller ended with an exception";
            std::lock_guard lock(mutex_);
            ++finished_;
            changed_.notify_all();
        });
    }
    int finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    void wait_finished(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_ >= count; });
    }

    std::vector<std::unique_ptr<Caller>> callers(MoneyWatch& watch, std::uint64_t base_seed) {
        std::vector<std::unique_ptr<Caller>> out;
        for (int i = 0; i < kCallers; ++i) {
            out.push_back(std::make_unique<Caller>(*pool_, neighbours_, watch, i, base_seed + static_cast<std::uint64_t>(i)));
        }
        return out;
    }

    void expect_the_sequences_did_something() {
        EXPECT_GT(side().execAndGet("SELECT COUNT(*) FROM trades WHERE status = 'closed'").getInt(), 0);
        EXPECT_GT(side().execAndGet("SELECT COUNT(*) FROM trades WHERE steps_json LIKE '%executed%'").getInt(), 0);
    }

    RecordingNeighbours neighbours_{io_.get_executor()};

private:
    static constexpr int kThreads = 4;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::vector<std::thread> runtime_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int finished_ = 0;
};


TEST_F(TradeMoneyRaceTest, RacingCallersKeepTheMoneyRules) {
    constexpr std::uint64_t kBaseSeed = 20261215;
    constexpr int kOperations = 60;
    MoneyWatch watch(file());
    auto sequences = callers(watch, kBaseSeed);
    SCOPED_TRACE(fmt::format("seeds {}..{}", kBaseSeed, kBaseSeed + kCallers - 1));

    for (auto& caller : sequences) start(caller->run(kOperations));
    start_runtime();
    wait_finished(kCallers);
    stop_runtime();

    watch.check("every caller");
    expect_the_sequences_did_something();
}

// The same callers in rounds: the write worker is held while each caller
// starts one operation, so every operation reads the file before any write of
// the round is served, and the writes then run in the order they were queued.
// Most rounds aim every caller at one live trade, so a close that read the
// trade before a step of the same round was written is common: it must still
// sell only what the step left.
TEST_F(TradeMoneyRaceTest, RoundsWithTheWriterHeldKeepTheMoneyRules) {
    constexpr std::uint64_t kBaseSeed = 20261216;
    constexpr int kRounds = 60;
    MoneyWatch watch(file());
    auto sequences = callers(watch, kBaseSeed);
    SCOPED_TRACE(fmt::format("seeds {}..{}", kBaseSeed, kBaseSeed + kCallers - 1));
    std::mt19937_64 rng(kBaseSeed);
    start_runtime();

    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        std::vector<std::string> live;
        SQLite::Statement q(side(), "SELECT id FROM trades WHERE status != 'closed' ORDER BY id");
        while (q.executeStep()) live.push_back(q.getColumn(0).getString());
        std::optional<std::string> focus;
        if (!live.empty() && rng() % 4 != 0) focus = live[rng() % live.size()];

        Gate gate;
        ASSERT_TRUE(run_on_worker(*pool_, Worker::write, gate.hold()));
        gate.wait_entered();
        const int before = finished();
        for (auto& caller : sequences) start(caller->one(round, focus));
        // Until every operation of the round waits on its write behind the
        // gate, or has ended without one.
        while (static_cast<int>(pool_->queued(Worker::write)) + finished() - before < kCallers) {
            std::this_thread::yield();
        }
        gate.open();
        wait_finished(before + kCallers);
    }
    stop_runtime();

    watch.check("every round");
    expect_the_sequences_did_something();
}

}  // namespace
}  // namespace vexarin::trades::test
