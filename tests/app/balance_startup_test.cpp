// The balance ledger at start-up, on a temporary database through the real
// pool: the robust creation with its waits in virtual time, its schema repair
// and its emergency row, and the start's health probe with its recovery.
// Creation attempts go through a counting stand-in that fails as often as a
// case says and then creates the real ledger.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_object.hpp"
#include "app/balance_startup.hpp"
#include "balances/balance_service.hpp"
#include "balances/ledger_jobs.hpp"
#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "database/database.hpp"
#include "database_pool/pool.hpp"
#include "support/temp_home.hpp"

namespace vexarin::app {
namespace {

using namespace std::chrono_literals;
using balances::BalanceService;

constexpr std::int64_t kNow = 1'767'225'600'000;
// Far above the six attempts that one start makes in these tests, so no attempt gets through.
constexpr int kAlways = 1000;

// Three virtual clocks keep the timing apart: clock_ carries the waits under test, while the pool
// and the ledger's sweeper have their own. The tests look at the database through side_, a second
// connection, so they see what was really written and can damage tables without the ledger
// knowing.
class BalanceStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        database::forget_schema_setups_for_testing();
        database_pool::PoolServices pool_services;
        pool_services.executor = io_.get_executor();
        pool_services.clock = &pool_clock_;
        auto pool = database_pool::DatabasePool::create(file(), std::move(pool_services));
        ASSERT_TRUE(pool) << pool.error();
        pool_ = *pool;
        // Opened after the pool because this mode does not create a missing file. The 5000 ms busy
        // timeout lets it wait while a pool worker holds the database lock.
        side_.emplace(file(), SQLite::OPEN_READWRITE, 5000);

        services_.rt.executor = io_.get_executor();
        services_.rt.clock = &clock_;
        services_.rt.now_millis = [] { return kNow; };
        // The captured pointer lives in the closure and not in the coroutine's frame, so the
        // closure must outlive each attempt that is still suspended; services_ keeps it for the
        // fixture's life.
        services_.create_balance_service =
            [this](balances::BalanceServiceDeps deps) -> core::Task<core::Result<std::shared_ptr<BalanceService>>> {
            Attempt attempt;
            attempt.at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_).count();
            // Noted before the optional drop below, so the record shows what the steps before this
            // attempt left behind.
            attempt.tables_there = side_->tableExists("wallet_balances");
            attempts_.push_back(attempt);
            if (drop_tables_on_attempt_) {
                side_->exec("DROP TABLE IF EXISTS wallet_balances");
                side_->exec("DROP TABLE IF EXISTS fees_log");
            }
            // The sweeper ticks on a clock of its own, which the tests leave still.
            deps.clock = &sweeper_clock_;
            // The current attempt is already counted, so with failures_ at 2 the first and second
            // are refused and the third reaches the real creation.
            if (static_cast<int>(attempts_.size()) <= failures_) {
                co_return core::make_error("attempt refused");
            }
            auto creating = BalanceService::create(std::move(deps));
            co_return co_await std::move(creating);
        };
    }

    void TearDown() override {
        // TearDown also runs when SetUp stopped early, so the pool may be null here.
        if (pool_) pool_->close();
        side_.reset();
    }

    std::filesystem::path file() const { return home_.path() / "vexarin.db"; }

    // Runs the task to its end: ready work first, then the pool's answers
    // (from its worker threads), and only when the runtime waits for nothing
    // else, virtual time to the next wait's end.
    template <typename T>
    T finish(core::Task<T> task) {
        auto outcome = core::test::spawn(io_, std::move(task));
        while (!outcome->finished()) {
            // An io_context that ran out of work stays stopped and would run no further handlers
            // until it is restarted.
            io_.restart();
            if (io_.poll() > 0) continue;
            // Time jumps straight to the next deadline, so a wait of 800 ms costs nothing real.
            // Deadlines of the pool and the sweeper sit on other clocks and cannot move this one.
            if (auto next = clock_.next_deadline()) {
                clock_.advance_to(*next);
            } else {
                // With no deadline pending, the answer has to come from a pool worker, which runs
                // in real time; the short block avoids a busy loop.
                io_.run_one_for(1ms);
            }
        }
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
    }

    // Gives the row as available/locked/total in lamports, "missing" when the table has no such
    // wallet, and "no table" when the table itself is absent, so one string comparison tells the
    // three states apart.
    std::string wallet(const std::string& id) {
        if (!side_->tableExists("wallet_balances")) return "no table";
        SQLite::Statement q(*side_, "SELECT available_lamports || '/' || locked_lamports || '/' || total_lamports "
                                    "FROM wallet_balances WHERE wallet_id = ?1");
        q.bind(1, id);
        return q.executeStep() ? q.getColumn(0).getString() : "missing";
    }

    struct Attempt {
        std::int64_t at_ms = 0;
        bool tables_there = false;
    };

    // Declared first and so destroyed last: the directory holding the database outlives the
    // connections to it.
    testing::TempHome home_;
    asio::io_context io_;
    core::VirtualClock clock_;
    core::VirtualClock pool_clock_;
    core::VirtualClock sweeper_clock_;
    // Must stay below clock_, since members are initialised in the order of their declaration.
    const core::Clock::time_point start_ = clock_.now();
    std::shared_ptr<database_pool::DatabasePool> pool_;
    std::optional<SQLite::Database> side_;
    AppServices services_;
    std::vector<Attempt> attempts_;
    int failures_ = 0;
    bool drop_tables_on_attempt_ = false;
};

TEST_F(BalanceStartupTest, CreationRetriesWithGrowingWaitsThenFallsBackToTheEmergencyRow) {
    struct Case {
        const char* name;
        int failures;
        const char* ledger_wallet_before;  // its row before the start, nullptr: none
        std::vector<std::int64_t> attempts_at_ms;
        bool created;
        const char* ledger_wallet_after;
    };
    // The waits double from 100 to 800 ms, which puts the attempts at 0, 100, 300, 700 and 1500.
    // The sixth follows the fifth with no wait. The emergency row is 10 SOL in lamports. A
    // successful creation leaves "missing" because it makes the table but no wallet row.
    const Case cases[] = {
        {"the first attempt works", 0, nullptr, {0}, true, "missing"},
        {"the third attempt works", 2, nullptr, {0, 100, 300}, true, "missing"},
        {"every attempt fails", kAlways, nullptr, {0, 100, 300, 700, 1500, 1500}, false,
         "10000000000/0/10000000000"},
        {"every attempt fails over a stored wallet", kAlways, "2000000000/500000000/2500000000",
         {0, 100, 300, 700, 1500, 1500}, false, "2000000000/500000000/2500000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so the table left by the previous case has to go first.
        side_->exec("DROP TABLE IF EXISTS wallet_balances");
        if (c.ledger_wallet_before) {
            ASSERT_TRUE(finish(pool_->request(balances::jobs::CreateLedgerSchema{})));
            SQLite::Statement put(*side_, "INSERT INTO wallet_balances (wallet_id, mode, available_lamports, "
                                          "locked_lamports, total_lamports) VALUES ('default', 'SIMULATION', ?1, ?2, ?3)");
            const std::string row = c.ledger_wallet_before;
            // For "2000000000/500000000/2500000000" the slashes are at 10 and 20, so the middle
            // part starts at 11 and is 20 - 10 - 1 = 9 characters long.
            const auto a = row.find('/'), b = row.rfind('/');
            put.bind(1, row.substr(0, a));
            put.bind(2, row.substr(a + 1, b - a - 1));
            put.bind(3, row.substr(b + 1));
            put.exec();
        }
        attempts_.clear();
        failures_ = c.failures;
        const auto began = clock_.now();
        auto service = finish(initialize_balance_service_robust(pool_, services_));

        std::vector<std::int64_t> at;
        for (const auto& attempt : attempts_) {
            // Attempts are stamped from the fixture's start, but the clock runs on from case to
            // case, so the time at which this case began is taken off.
            at.push_back(attempt.at_ms - std::chrono::duration_cast<std::chrono::milliseconds>(began - start_).count());
        }
        EXPECT_EQ(at, c.attempts_at_ms);
        EXPECT_EQ(service != nullptr, c.created);
        EXPECT_EQ(wallet("default"), c.ledger_wallet_after) << "the emergency row only where none was";
    }
}

TEST_F(BalanceStartupTest, TheSchemaIsRepairedAfterTheFirstTwoFailuresOnly) {
    failures_ = kAlways;
    drop_tables_on_attempt_ = true;  // each attempt finds what the step before it left
    auto service = finish(initialize_balance_service_robust(pool_, services_));
    EXPECT_EQ(service, nullptr);
    std::vector<bool> there;
    for (const auto& attempt : attempts_) there.push_back(attempt.tables_there);
    // The first attempt finds a fresh database without the table. The second and third find it
    // because a repair ran after each of the two failures before them. Each attempt then drops it
    // again, and from the fourth on nothing has put it back.
    EXPECT_EQ(there, (std::vector<bool>{false, true, true, false, false, false}));
    EXPECT_EQ(wallet("default"), "no table") << "the emergency row needs the table the repair did not make";
}

TEST_F(BalanceStartupTest, TheRepairAddsTheFeeLogsCreatedAtAndKeepsItsRows) {
    // A fee log without the created_at column, holding one row, so the repair has to extend a
    // table that already exists.
    side_->exec("CREATE TABLE fees_log (id TEXT PRIMARY KEY DEFAULT (hex(randomblob(16))), trade_id TEXT, "
                "wallet_id TEXT NOT NULL, fee_type TEXT NOT NULL, amount_lamports TEXT NOT NULL, "
                "transaction_signature TEXT, timestamp INTEGER NOT NULL, description TEXT NOT NULL)");
    side_->exec("INSERT INTO fees_log (wallet_id, fee_type, amount_lamports, timestamp, description) "
                "VALUES ('default', 'Exchange', '40', 1, 'Exchange fee')");
    finish(force_create_balance_schema(pool_));
    SQLite::Statement columns(*side_, "SELECT COUNT(*) FROM pragma_table_info('fees_log') WHERE name = 'created_at'");
    ASSERT_TRUE(columns.executeStep());
    EXPECT_EQ(columns.getColumn(0).getInt(), 1);
    EXPECT_EQ(side_->execAndGet("SELECT COUNT(*) FROM fees_log").getInt(), 1);
    EXPECT_TRUE(side_->tableExists("balance_locks"));
}

TEST_F(BalanceStartupTest, TheStartKeepsAHealthyLedgerAndReplacesAFailingOne) {
    VexarinApp app;
    app.db_pool = pool_;

    finish(ensure_balance_service(app, services_));
    ASSERT_NE(app.balance_service, nullptr) << "an object without a ledger gets one";
    EXPECT_EQ(attempts_.size(), 1u);

    const auto healthy = app.balance_service;
    finish(ensure_balance_service(app, services_));
    EXPECT_EQ(app.balance_service, healthy);
    EXPECT_EQ(attempts_.size(), 1u) << "a healthy ledger is probed, not recreated";
    EXPECT_EQ(wallet("health_check"), "10000000000/0/10000000000") << "the probe reads its own wallet";

    // Dropped behind the ledger's back: the object still exists but its reads now fail, which is
    // the state the probe has to notice.
    side_->exec("DROP TABLE wallet_balances");
    auto probe = finish(verify_balance_service_health(*healthy));
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().rfind("Balance service get_balance failed: ", 0), 0u) << probe.error();

    failures_ = kAlways;
    finish(ensure_balance_service(app, services_));
    EXPECT_EQ(app.balance_service, healthy) << "a recovery that fails keeps the ledger there was";

    failures_ = 0;
    attempts_.clear();
    // The failed recovery above repaired the schema, so the table exists again and the old ledger
    // would pass its probe and be kept. Dropping it once more makes the ledger fail, so that a
    // replacement is due.
    side_->exec("DROP TABLE wallet_balances");
    finish(ensure_balance_service(app, services_));
    ASSERT_NE(app.balance_service, nullptr);
    EXPECT_NE(app.balance_service, healthy) << "a failing ledger is replaced by a working one";
    EXPECT_EQ(attempts_.size(), 1u);
    EXPECT_TRUE(finish(verify_balance_service_health(*app.balance_service)));
}

}  // namespace
}  // namespace vexarin::app
