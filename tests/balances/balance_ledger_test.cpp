// The balance ledger through the real pool on a temporary database: locks and
// their release, fills and their fee statistics, the simulation seed, the
// sweeper in virtual time, outside text in ids, and the ledger's one-step
// check-and-lock when callers race.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "balances/ledger_fixture.hpp"
#include "core/log.hpp"
#include "database_pool/worker_blocker.hpp"
#include "events/wire_page.hpp"

namespace vexarin::balances::test {
namespace {

using namespace std::chrono_literals;
using database_pool::Worker;
using database_pool::test::WorkerBlocker;

// Ten SOL in lamports, 10 × 10^9. Amounts travel as decimal text throughout the ledger.
constexpr const char* kTenSol = "10000000000";

// ---------------------------------------------------------------- locks

TEST_F(LedgerTest, LockMovesTheAmountFromAvailableToLockedAndUnlockGivesItBack) {
    // The stored text reads available/locked/total. Taking a lock moves 4 of the 10 SOL from the
    // first figure to the second and leaves the total alone.
    const std::string id = lock("w", "4000000000");
    EXPECT_EQ(stored("w"), "6000000000/4000000000/10000000000") << "a new wallet starts with 10 SOL";
    EXPECT_EQ(count("SELECT COUNT(*) FROM balance_locks WHERE trade_id = 'trade-1'"), 1);

    ASSERT_TRUE(run(service_->unlock(id)));
    EXPECT_EQ(stored("w"), "10000000000/0/10000000000");
    EXPECT_EQ(count("SELECT COUNT(*) FROM balance_locks"), 0);

    // The first unlock deleted the lock's row, and with it the amount that could be returned. An
    // id without a row therefore succeeds and changes nothing, so callers may repeat an unlock.
    ASSERT_TRUE(run(service_->unlock(id))) << "a lock already released is no error";
    EXPECT_EQ(stored("w"), "10000000000/0/10000000000") << "and its amount is not given back twice";
    ASSERT_TRUE(run(service_->unlock("lock_never_taken")));
    EXPECT_EQ(stored("w"), "10000000000/0/10000000000");
    EXPECT_TRUE(events().empty()) << "locks announce nothing";
}

TEST_F(LedgerTest, LockAcceptsExactlyWhatIsAvailable) {
    // Leaves exactly 1 lamport, so that a request for 2 is the smallest one that must fail and a
    // request for 1 the largest that must pass.
    lock("w", "9999999999");
    auto one_too_many = run(service_->check_and_lock("w", "2", "trade-2"));
    ASSERT_FALSE(one_too_many);
    EXPECT_EQ(one_too_many.error(), "Insufficient balance: available 1 lamports, required 2 lamports");
    EXPECT_EQ(stored("w"), "1/9999999999/10000000000") << "a refused lock changes nothing";

    lock("w", "1");
    EXPECT_EQ(stored("w"), "0/10000000000/10000000000");
    // The balance is empty by now, yet 0 is still covered by 0. The three rows counted next are
    // the granted locks; the refused one left none.
    lock("w", "0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM balance_locks WHERE wallet_id = 'w'"), 3) << "a lock of 0 is a lock";
}

TEST_F(LedgerTest, AmountsAreCheckedAsDigitsBeforeAnythingIsStored) {
    struct Case {
        const char* amount;
        const char* stored;  // the amount as the lock row holds it; nullptr: refused as no amount
    };
    // Accepted texts are digits with an optional plus sign, within 64 unsigned bits. Sign and
    // leading zeros are dropped before storing, so "007" becomes "7". 2^64 is the first value out
    // of range.
    const Case cases[] = {
        {"+5", "5"},           {"5", "5"},     {"007", "7"},   {"18446744073709551616", nullptr},  // 2^64
        {"-5", nullptr},       {"", nullptr},  {"+", nullptr}, {"5.0", nullptr},
        {" 5", nullptr},       {"5 ", nullptr}, {"1e3", nullptr}, {"0x10", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        // A wallet of its own for each amount, so that a missing row proves that this very amount
        // was refused before any write.
        const std::string wallet = std::string("w-") + c.amount;
        auto id = run(service_->check_and_lock(wallet, c.amount, "t"));
        // Locking and seeding must accept and refuse the same texts, so both are given each
        // amount.
        auto seeded = run(service_->init_sim_balance(wallet + "-seed", c.amount));
        if (c.stored) {
            ASSERT_TRUE(id) << id.error();
            SQLite::Statement q(side(), "SELECT amount_lamports FROM balance_locks WHERE lock_id = ?1");
            q.bind(1, *id);
            ASSERT_TRUE(q.executeStep());
            EXPECT_EQ(q.getColumn(0).getString(), c.stored) << "stored as plain digits";
            ASSERT_TRUE(seeded) << seeded.error();
            EXPECT_EQ(stored(wallet + "-seed"), std::string(c.stored) + "/0/" + c.stored);
        } else {
            ASSERT_FALSE(id);
            EXPECT_EQ(id.error(), "Invalid lamports amount");
            ASSERT_FALSE(seeded);
            EXPECT_EQ(seeded.error(), "Invalid lamports amount");
            EXPECT_EQ(stored(wallet), "missing") << "a refused amount never reaches the database";
            EXPECT_EQ(stored(wallet + "-seed"), "missing");
        }
    }
    // 2^64 − 1 is the largest amount that passes the digit check, so the refusal comes from the
    // balance instead. The comparison has to precede the subtraction, which would wrap around in
    // unsigned arithmetic.
    auto too_much = run(service_->check_and_lock("w", "18446744073709551615", "t"));
    ASSERT_FALSE(too_much);
    EXPECT_EQ(too_much.error(),
              "Insufficient balance: available 10000000000 lamports, required 18446744073709551615 lamports");
}

TEST_F(LedgerTest, LockIdsAreUniqueWithinOneMillisecond) {
    std::vector<std::string> ids;
    // The test's clock stands still during the loop and the trade id is the same, so an id built
    // from those two alone would repeat.
    for (int i = 0; i < 3; ++i) ids.push_back(lock("w", "1000", "same-trade"));
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_NE(ids[0], ids[2]);
    EXPECT_EQ(stored("w"), "9999997000/3000/10000000000") << "no lock was refused for its time";
}

TEST_F(LedgerTest, AWalletWithADamagedLockedAmountCountsItAsNothingLocked) {
    balance("w");
    // Unreadable text in the locked column counts as 0, so the lock of 300 leaves 300 there and
    // not an error.
    side().exec("UPDATE wallet_balances SET locked_lamports = 'garbage' WHERE wallet_id = 'w'");
    const std::string id = lock("w", "300");
    EXPECT_EQ(stored("w"), "9999999700/300/10000000000");
    // Puts the locked figure below the lock that is about to be released. Available gets its full
    // 300 back, while 100 − 300 must stop at 0 instead of wrapping.
    side().exec("UPDATE wallet_balances SET locked_lamports = '100' WHERE wallet_id = 'w'");
    ASSERT_TRUE(run(service_->unlock(id)));
    EXPECT_EQ(stored("w"), "10000000000/0/10000000000") << "locked never goes below 0";

    // The available column is treated more strictly than the locked one: text that is not a whole
    // amount refuses the lock with its own error instead of counting as 0.
    side().exec("UPDATE wallet_balances SET available_lamports = '12.5' WHERE wallet_id = 'w'");
    auto refused = run(service_->check_and_lock("w", "1", "t"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid available balance");
}

TEST_F(LedgerTest, TwoCallersRacingForOneBalanceGetOneLockBetweenThem) {
    balance("w");
    // Declared outside the block because both calls finish only after the worker is let go at its
    // end.
    std::shared_ptr<core::test::Outcome<core::Result<std::string>>> first, second;
    {
        // Both checks queue while the write worker is held: neither can see
        // the balance before the other's lock is written.
        WorkerBlocker held(*pool_, Worker::write);
        // Either request for 6 SOL fits the 10 SOL balance alone, but the two together do not. If
        // the check and the write were separate steps, both could pass.
        first = core::test::spawn(io_, service_->check_and_lock("w", "6000000000", "a"));
        second = core::test::spawn(io_, service_->check_and_lock("w", "6000000000", "b"));
        core::VirtualClock::run_ready(io_);
        EXPECT_TRUE(first->pending());
        EXPECT_TRUE(second->pending());
    }
    // Has to come after the block, as the queued calls cannot finish while the worker is held.
    settle();
    ASSERT_TRUE(first->finished() && second->finished());
    EXPECT_TRUE(first->value->ok());
    ASSERT_FALSE(second->value->ok());
    // The second caller is told of 4 SOL available, the balance after the first lock, which shows
    // that its check ran after that write.
    EXPECT_EQ(second->value->error(), "Insufficient balance: available 4000000000 lamports, required 6000000000 lamports");
    EXPECT_EQ(stored("w"), "4000000000/6000000000/10000000000");
}

TEST_F(LedgerTest, LocksOutliveTheServiceThatTookThem) {
    const std::string id = lock("w", "2500");
    lock("w", "500", "trade-9");
    service_ = make_service();  // a restart: nothing of the old service is kept in memory
    auto locks = run(service_->live_locks());
    ASSERT_TRUE(locks);
    ASSERT_EQ(locks->size(), 2u);
    // The two locks may come back in either order, so the one under test is picked by its id.
    const auto& held = (*locks)[0].lock_id == id ? (*locks)[0] : (*locks)[1];
    EXPECT_EQ(held.lock_id, id);
    EXPECT_EQ(held.wallet_id, "w");
    EXPECT_EQ(held.amount, 2500u);
    EXPECT_EQ(held.trade_id, "trade-1");
    EXPECT_EQ(held.expires_at, kStart + LOCK_LIFETIME_MS);

    ASSERT_TRUE(run(service_->unlock(id)));
    EXPECT_EQ(stored("w"), "9999999500/500/10000000000");
    // The fill names a trade and no fees, and that suffices to release the lock. It is found by
    // trade id in wallet "w", although fills log their fees under the ledger's wallet.
    ASSERT_TRUE(run(service_->apply_trade_fill({.trade_id = "trade-9"})));
    EXPECT_EQ(stored("w"), "10000000000/0/10000000000");
}

TEST_F(LedgerTest, AClosedPoolAnswersThatTheServiceIsUnavailable) {
    // Both a running service and the creation of a new one report the closed pool with the same
    // text, so callers need not know the pool's own errors.
    pool_->close();
    auto locked = run(service_->check_and_lock("w", "1", "t"));
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "Balance service unavailable");
    auto created = run(BalanceService::create(deps()));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "Balance service unavailable");
}

// ---------------------------------------------------------------- fills and statistics

TEST_F(LedgerTest, AFillLogsItsFeesUnderTheLedgerWalletAndReleasesItsTradesLock) {
    lock(std::string(LEDGER_WALLET_ID), "5000000000", "t-1");
    lock(std::string(LEDGER_WALLET_ID), "1000000000", "t-other");
    // Reading the events also empties the list, so what is read after the fill belongs to the
    // fill.
    events();
    // After the trade id and its amount come the exchange fee, the network fee, the slippage and
    // their sum: 25,000,000 + 5,000 + 1,200 = 25,006,200. The plus sign on the slippage is gone
    // once it is stored.
    TradeFillData fill{"t-1", "5000000000", "25000000", "5000", "+1200", "25006200"};
    ASSERT_TRUE(run(service_->apply_trade_fill(fill)));

    EXPECT_EQ(stored("default"), "9000000000/1000000000/10000000000")
        << "the trade is recorded: its lock is released, the other trade's stays";
    // One row for each kind of fee, stamped with the service's clock and not the database's.
    EXPECT_EQ(count("SELECT COUNT(*) FROM fees_log WHERE wallet_id = 'default' AND trade_id = 't-1' "
                    "AND created_at = " + std::to_string(kStart)),
              3);
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "balance-updated");
    EXPECT_EQ(sent[0].payload, (Json{{"timestamp", kStart}, {"wallet_id", "default"}}))
        << "the event names the ledger's wallet, not the trade";

    auto stats = run(service_->get_stats(std::string(LEDGER_WALLET_ID)));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->total_fees_lamports, "25006200");
    const std::vector<model::FeeEntry> expected{{model::FeeType::Exchange, "25000000", "Exchange fee"},
                                                {model::FeeType::Network, "5000", "Network fee"},
                                                {model::FeeType::Slippage, "1200", "Slippage cost"}};
    EXPECT_EQ(stats->fee_breakdown, expected);
    EXPECT_EQ(stats->total_pnl_lamports, "0");
}

TEST_F(LedgerTest, FeeTextsDecideWhatIsWritten) {
    struct Case {
        const char* name;
        TradeFillData fill;
        bool accepted;
        int rows;
    };
    // An empty text and any spelling of zero write no row, so the second case stores just the 12.
    // In the refused cases one bad text voids the whole fill: the valid exchange fee of 5 beside
    // it must not be stored either.
    const Case cases[] = {
        {"no fees at all", {"t", "1", "", "0", "", ""}, true, 0},
        {"a leading zero", {"t", "1", "00", "012", "0", ""}, true, 1},
        {"a negative fee", {"t", "1", "5", "-5", "", ""}, false, 0},
        {"a fraction", {"t", "1", "5", "", "0.5", ""}, false, 0},
        {"a sign alone", {"t", "1", "+", "", "", ""}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so rows and events of the previous case are cleared before
        // counting.
        side().exec("DELETE FROM fees_log");
        events();
        auto applied = run(service_->apply_trade_fill(c.fill));
        EXPECT_EQ(applied.ok(), c.accepted);
        if (!applied) {
            EXPECT_EQ(applied.error(), "Invalid lamports amount");
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM fees_log"), c.rows) << "a refused fill stores none of its fees";
        // An accepted fill announces itself even when it wrote no fee rows; a refused one stays
        // silent.
        EXPECT_EQ(events().size(), c.accepted ? 1u : 0u);
    }
}

TEST_F(LedgerTest, StatisticsSumEachKindOfFeeOfOneWalletOnly) {
    // Both fills leave their own total empty, so the 397 must be summed from the fee rows: 100 +
    // 250 for the exchange, 7 for the network and 40 for slippage. The breakdown merges the two
    // exchange fees into one entry.
    ASSERT_TRUE(run(service_->apply_trade_fill({"a", "", "100", "7", "", ""})));
    ASSERT_TRUE(run(service_->apply_trade_fill({"b", "", "250", "", "40", ""})));
    side().exec("INSERT INTO fees_log (wallet_id, trade_id, fee_type, amount_lamports, description) "
                "VALUES ('someone-else', 'c', 'Exchange', '999', 'Exchange fee')");

    auto stats = run(service_->get_stats("default"));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->total_fees_lamports, "397");
    const std::vector<model::FeeEntry> expected{{model::FeeType::Exchange, "350", "Exchange fee"},
                                                {model::FeeType::Network, "7", "Network fee"},
                                                {model::FeeType::Slippage, "40", "Slippage cost"}};
    EXPECT_EQ(stats->fee_breakdown, expected);

    // Wallet ids are matched whole: "default_wallet" does not pick up the rows of "default".
    for (const char* wallet : {"default_wallet", "health_check", ""}) {
        SCOPED_TRACE(wallet);
        auto none = run(service_->get_stats(wallet));
        ASSERT_TRUE(none);
        EXPECT_EQ(*none, model::BalanceStats{}) << "no fee rows: total 0, no breakdown";
    }
}

// ---------------------------------------------------------------- the simulation seed

TEST_F(LedgerTest, SeedingASimulationBalanceKeepsWhatIsLocked) {
    const std::string id = lock("w", "3000000000");
    events();
    // The given amount becomes the new total, and available is what remains beside the lock: 20 −
    // 3 = 17 SOL.
    ASSERT_TRUE(run(service_->init_sim_balance("w", "20000000000")));
    EXPECT_EQ(stored("w"), "17000000000/3000000000/20000000000");
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, (Json{{"timestamp", kStart}, {"wallet_id", "w"}}));

    // 1 − 3 SOL would be negative, so available stops at 0 while the lock keeps its full amount.
    ASSERT_TRUE(run(service_->init_sim_balance("w", "1000000000")));
    EXPECT_EQ(stored("w"), "0/3000000000/1000000000") << "less than is locked leaves nothing available";

    ASSERT_TRUE(run(service_->unlock(id)));
    // The unlock returns all 3 SOL although the total is now 1, so available may exceed the total.
    // Code that reads these columns cannot assume that available and locked add up to it.
    EXPECT_EQ(stored("w"), "3000000000/0/1000000000");

    // Seeding also creates a wallet that has no row yet.
    ASSERT_TRUE(run(service_->init_sim_balance("fresh", kTenSol)));
    EXPECT_EQ(stored("fresh"), "10000000000/0/10000000000");
}

TEST_F(LedgerTest, WithoutAnApplicationHandleNothingIsAnnouncedAndEverythingWorks) {
    // The handle is taken away while the service is already running, so the service has to cope
    // with its absence at the moment it announces.
    with_handle_ = false;
    ASSERT_TRUE(run(service_->init_sim_balance("w", kTenSol)));
    ASSERT_TRUE(run(service_->apply_trade_fill({"t", "", "5", "", "", ""})));
    EXPECT_TRUE(events().empty());
}

// A page that cannot take the announcement: the ledger's change stands and
// the failure is a warning.
TEST_F(LedgerTest, AFailedAnnouncementIsLoggedAndTheChangeStands) {
    // A page that refuses what it is sent. It joins the hub before the change is made, so the
    // failure meets the announcement of a write that must still report success.
    auto broken = std::make_shared<events::test::WirePage>(true);
    handle_->event_hub()->add_page(broken);
    core::LogCapture log;

    ASSERT_TRUE(run(service_->init_sim_balance("w", kTenSol)));

    EXPECT_EQ(stored("w"), "10000000000/0/10000000000");
    // The doubled prefix comes from two layers that each add their own text; both are part of the
    // expected warning.
    EXPECT_TRUE(log.contains("Failed to emit balance update event: Failed to emit balance update: window is gone"));
}

TEST_F(LedgerTest, GetBalanceCreatesAMissingWalletOnceAndKeepsAStoredOne) {
    auto first = balance("new");
    EXPECT_EQ(first.available_lamports, kTenSol);
    EXPECT_EQ(first.locked_lamports, "0");
    EXPECT_EQ(first.mode, "SIMULATION");
    EXPECT_EQ(first.last_updated, kStart);
    EXPECT_EQ(stored("new"), "10000000000/0/10000000000");

    // Writes values that creation would not produce, past the service, so that a second read which
    // recreated the wallet would show.
    side().exec("UPDATE wallet_balances SET available_lamports = '7', mode = 'REAL', last_rpc_sync = 5 "
                "WHERE wallet_id = 'new'");
    // Moves the clock on, so that a read which touched last_updated would no longer match kStart.
    now_ms_ += 1000;
    auto again = balance("new");
    EXPECT_EQ(again.available_lamports, "7");
    EXPECT_EQ(again.mode, "REAL");
    EXPECT_EQ(again.last_rpc_sync, 5);
    EXPECT_EQ(again.last_updated, kStart) << "reading changes nothing";
}

// ---------------------------------------------------------------- outside text

TEST_F(LedgerTest, QuotesAndSqlInIdsAreStoredAsTextAndChangeNothingElse) {
    // A bystander wallet with a lock. An id that took effect as SQL would alter its row or the
    // totals counted at the end.
    lock("victim", "1000");
    const std::string before = stored("victim");
    const std::vector<std::string> hostile{
        R"(x" OR "1"="1)",
        "x'; DELETE FROM wallet_balances; --",
        R"(x"); UPDATE wallet_balances SET available_lamports = "999999999999"; --)",
        "victim' OR wallet_id LIKE '%",
    };
    for (const auto& text : hostile) {
        SCOPED_TRACE(text);
        auto b = balance(text);
        EXPECT_EQ(b.wallet_id, text);
        // The same text serves as wallet id and trade id, and below as a lock id too, so it passes
        // through each kind of id the ledger takes.
        const std::string id = lock(text, "10", text);
        // The fill already releases this lock through its trade id. The two unlocks after it, one
        // with an unknown id and one with a spent id, must change nothing.
        ASSERT_TRUE(run(service_->apply_trade_fill({text, "", "3", "", "", ""})));
        ASSERT_TRUE(run(service_->unlock(text)));
        ASSERT_TRUE(run(service_->unlock(id)));
        auto stats = run(service_->get_stats(text));
        ASSERT_TRUE(stats);
        EXPECT_EQ(stats->total_fees_lamports, "0") << "the fees are the ledger wallet's";
        EXPECT_EQ(stored(text), "10000000000/0/10000000000");
    }
    EXPECT_EQ(stored("victim"), before) << "no other wallet changed";
    // The bystander and the four odd ids make five wallets. The ledger's own wallet is not among
    // them: logging its fees creates no balance row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM wallet_balances"), 1 + static_cast<std::int64_t>(hostile.size()));
    EXPECT_EQ(count("SELECT COUNT(*) FROM balance_locks"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM fees_log"), static_cast<std::int64_t>(hostile.size()));
}

// ---------------------------------------------------------------- the sweeper

TEST_F(LedgerTest, TheSweeperReleasesLocksOnlyOnceTheirExpiryHasPassed) {
    settle();  // the first sweep, at creation, found nothing
    lock("w", "700");
    // Two clocks are at work: now_ms_ decides whether a lock has expired, while clock_ drives the
    // sweeper's timer. Both must advance for a release, and the test moves them separately.
    now_ms_ = kStart + LOCK_LIFETIME_MS;  // the lock's expiry itself
    clock_.run_for(io_, LOCK_SWEEP_PERIOD);
    settle();
    EXPECT_EQ(stored("w"), "9999999300/700/10000000000") << "a lock expiring at the sweep's time stays";

    // One millisecond past the expiry is enough, as the comparison is strict. The lock still waits
    // for the next sweep, since the timer has to complete its period.
    now_ms_ = kStart + LOCK_LIFETIME_MS + 1;
    clock_.run_for(io_, LOCK_SWEEP_PERIOD - 1ms);
    settle();
    EXPECT_EQ(stored("w"), "9999999300/700/10000000000") << "no sweep before its period";
    clock_.run_for(io_, 1ms);
    settle();
    EXPECT_EQ(stored("w"), "10000000000/0/10000000000") << "an expired lock gives its amount back";
    EXPECT_EQ(count("SELECT COUNT(*) FROM balance_locks"), 0);
}

TEST_F(LedgerTest, TheFirstSweepComesAsSoonAsTheServiceIsCreated) {
    lock("w", "700");
    now_ms_ = kStart + LOCK_LIFETIME_MS + 1;
    // clock_ is not advanced here, so no timer can fire; the release must come from the sweep that
    // the new service starts by itself.
    service_ = make_service();
    settle();
    EXPECT_EQ(stored("w"), "10000000000/0/10000000000");
}

TEST_F(LedgerTest, ASweptLockIsNotGivenBackAgainByItsUnlockOrFill) {
    const std::string id = lock("w", "700", "t");
    now_ms_ = kStart + LOCK_LIFETIME_MS + 1;
    // Runs a sweep directly, without the timer, and gets back the number of locks released.
    auto swept = run(service_->sweep_expired_locks());
    ASSERT_TRUE(swept);
    EXPECT_EQ(*swept, 1u);
    // The swept lock's row is gone, so release by lock id and release by trade id both find
    // nothing. A lock that outlived its expiry can thus still be unlocked or filled without paying
    // out twice.
    ASSERT_TRUE(run(service_->unlock(id)));
    ASSERT_TRUE(run(service_->apply_trade_fill({.trade_id = "t"})));
    EXPECT_EQ(stored("w"), "10000000000/0/10000000000");
}

// ---------------------------------------------------------------- the schema

TEST_F(LedgerTest, ASecondCreationKeepsEveryRow) {
    lock("w", "700");
    // This fill belongs to trade "t", while the lock was taken under the default trade id, so the
    // lock survives it and can be counted after the restart.
    ASSERT_TRUE(run(service_->apply_trade_fill({"t", "", "5", "", "", ""})));
    service_ = make_service();
    EXPECT_EQ(stored("w"), "9999999300/700/10000000000");
    EXPECT_EQ(count("SELECT COUNT(*) FROM fees_log"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM balance_locks"), 1);
}

TEST_F(LedgerTest, AnOlderFeeLogGetsItsCreatedAtColumn) {
    // The service is let go before its table is dropped, so that nothing of it works on the table
    // while it is replaced.
    service_.reset();
    side().exec("DROP TABLE fees_log");
    // The definition an older start-up repair left behind.
    side().exec("CREATE TABLE fees_log (id TEXT PRIMARY KEY DEFAULT (hex(randomblob(16))), trade_id TEXT, "
                "wallet_id TEXT NOT NULL, fee_type TEXT NOT NULL, amount_lamports TEXT NOT NULL, "
                "transaction_signature TEXT, timestamp INTEGER NOT NULL DEFAULT (strftime('%s', 'now') * 1000), "
                "description TEXT NOT NULL)");
    // A row from before the upgrade. It has to survive the added column: its 11 and the new fee of
    // 4 make the 15 expected below.
    side().exec("INSERT INTO fees_log (wallet_id, fee_type, amount_lamports, description) "
                "VALUES ('default', 'Network', '11', 'Network fee')");
    service_ = make_service();
    ASSERT_TRUE(service_);
    ASSERT_TRUE(run(service_->apply_trade_fill({"t", "", "", "4", "", ""})));
    auto stats = run(service_->get_stats("default"));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->total_fees_lamports, "15");
    // The helper returns the query's first value, here the timestamp itself and not a number of
    // rows. It shows that new fees fill the added column from the service's clock.
    EXPECT_EQ(count("SELECT created_at FROM fees_log WHERE trade_id = 't'"), kStart);
}

}  // namespace
}  // namespace vexarin::balances::test
