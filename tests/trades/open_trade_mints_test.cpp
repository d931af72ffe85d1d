// The pool's knowledge of the mints without an open trade: a re-price of such
// a mint reads nothing, and every write that can open a trade (whatever its
// request, inside a transaction or not) is seen by the next re-price. The
// same for the count of open trades the buy scan asks for: read once, then
// answered without the reader until a write changes a trade.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database_pool/boxed_operations.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "trades/clear_operations.hpp"
#include "trades/neighbour_fakes.hpp"
#include "trades/trade_neighbours.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/token_write_operations.hpp"
#include "trades/trade_views.hpp"

namespace vexarin::trades::test {

using namespace database_pool;
using namespace database_pool::test;

namespace {

class OpenTradeMintsTest : public SeededPoolTest {
public:
    using SeededPoolTest::run;

protected:
    core::Status reprice(const std::string& mint, double price) {
        TradeNeighbours n;
        n.trading_cache = trading_;
        return run(update_cache_price(*pool_, n, mint, price));
    }
    bool known(const std::string& mint) { return pool_->open_trade_mints().known_without_open_trades(mint); }
    // Waits until every write queued so far is over, what the writer does
    // after a request's answer included (it may still make a read taken
    // meanwhile not count): the writer serves its queue in order, and a feed
    // trade queued behind them is answered once stored.
    void writes_over() {
        const std::string signature = "barrier-" + std::to_string(++barriers_);
        ASSERT_TRUE(run(insert_raw_transaction(*pool_, feed_trade(signature, "MintQ", core::now_millis(), 0.001))));
    }
    int barriers_ = 0;
    // The write was seen: the mint is not known, and a re-price reads its
    // open trade `id` and reaches it.
    void expect_seen_and_repriced(const char* id, const std::string& mint, double price) {
        EXPECT_FALSE(known(mint));
        ASSERT_TRUE(reprice(mint, price).ok());
        auto figures = trading_->read_trade(id);
        ASSERT_TRUE(figures.has_value());
        EXPECT_DOUBLE_EQ(figures->current_price, price);
        EXPECT_FALSE(known(mint));
        trading_ = std::make_shared<FakeTradingCache>();
    }

    std::shared_ptr<FakeTradingCache> trading_ = std::make_shared<FakeTradingCache>();
};

struct OpeningWrite {
    const char* name;
    std::function<void(OpenTradeMintsTest&, DatabasePool&)> write;
};

void on_writer(DatabasePool& pool, std::function<void(database::Database&)> f) {
    Probe probe;
    ASSERT_TRUE(run_on_worker(pool, Worker::write, probe.run(std::move(f))));
    probe.wait_done();
}

TEST_F(OpenTradeMintsTest, EveryWriteThatOpensATradeIsSeenByTheNextReprice) {
    const OpeningWrite cases[] = {
        {"typed insert of a trade",
         [](OpenTradeMintsTest& t, DatabasePool& pool) {
             auto inserted = t.run(pool.request(InsertTradeWithLimitCheck{trade_record("t-new", "MintZ", "open"), 1}));
             ASSERT_TRUE(inserted) << inserted.error();
         }},
        {"free SQL on the writer",
         [](OpenTradeMintsTest&, DatabasePool& pool) {
             on_writer(pool, [](database::Database& db) { put_trade(db.connection(), "t-new", {{"mint", "MintZ"}}); });
         }},
        {"a closed trade opened again inside a transaction",
         [](OpenTradeMintsTest&, DatabasePool& pool) {
             on_writer(pool, [](database::Database& db) {
                 put_trade(db.connection(), "t-new", {{"mint", "MintY"}, {"status", "closed"}});
             });
             on_writer(pool, [](database::Database& db) {
                 db.connection().exec("BEGIN IMMEDIATE");
                 db.connection().exec("UPDATE trades SET mint = 'MintZ', status = 'open' WHERE id = 't-new'");
                 db.connection().exec("COMMIT");
             });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        side().exec("DELETE FROM trades WHERE id = 't-new'");
        writes_over();  // the last case's writes
        ASSERT_TRUE(reprice("MintZ", 0.002).ok());
        ASSERT_TRUE(known("MintZ"));

        c.write(*this, *pool_);

        expect_seen_and_repriced("t-new", "MintZ", 0.004);
    }
}

TEST_F(OpenTradeMintsTest, FeedWritesKeepTheKnowledgeAndItsRepriceReadsNothing) {
    ASSERT_TRUE(reprice("MintZ", 0.002).ok());
    ASSERT_TRUE(known("MintZ"));
    // A mint with an open trade is never known as without one.
    ASSERT_TRUE(reprice("MintA", 0.002).ok());
    EXPECT_FALSE(known("MintA"));

    ASSERT_TRUE(run(insert_raw_transaction(*pool_, feed_trade("z1", "MintZ", core::now_millis(), 0.002))));
    ASSERT_TRUE(run(pool_->request(database_pool::UpdateTransactionScore{"z1", 42.0})));
    ASSERT_TRUE(known("MintZ"));

    // With the reader held, only a re-price that reads nothing can finish.
    trading_ = std::make_shared<FakeTradingCache>();
    Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::read, gate.hold()));
    gate.wait_entered();
    EXPECT_TRUE(reprice("MintZ", 0.003).ok());
    gate.open();
    EXPECT_EQ(trading_->size(), 0u);
}

TEST_F(OpenTradeMintsTest, ClosedOrClearedTradesLeaveTheirMintsKnownAfterOneRead) {
    // MintA's trade is open: never known as without one.
    ASSERT_TRUE(reprice("MintA", 0.002).ok());
    ASSERT_FALSE(known("MintA"));

    on_writer(*pool_, [](database::Database& db) {
        db.connection().exec("UPDATE trades SET status = 'closed' WHERE id = 't-open'");
    });
    writes_over();
    ASSERT_TRUE(reprice("MintA", 0.003).ok());
    EXPECT_TRUE(known("MintA"));

    // Clearing every trade, then opening one again, is seen like any write.
    ASSERT_TRUE(run(clear_trades(*pool_)));
    writes_over();
    ASSERT_TRUE(reprice("MintB", 0.002).ok());
    EXPECT_TRUE(known("MintB"));
    on_writer(*pool_, [](database::Database& db) { put_trade(db.connection(), "t-again", {{"mint", "MintB"}}); });
    expect_seen_and_repriced("t-again", "MintB", 0.005);
}

TEST_F(OpenTradeMintsTest, AnAnswerReadAcrossATradeWriteIsNotKept) {
    OpenTradeMints& mints = pool_->open_trade_mints();
    struct Case {
        const char* name;
        bool commit_before_keeping;
    };
    const Case cases[] = {{"write not yet committed", false}, {"write committed meanwhile", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t seen = mints.generation();
        mints.trades_written();
        if (c.commit_before_keeping) mints.committed();
        mints.keep_without_open_trades("MintQ", seen);
        EXPECT_FALSE(mints.known_without_open_trades("MintQ"));
        mints.committed();
    }
    // Asked after the commit, the answer is kept.
    mints.keep_without_open_trades("MintQ", mints.generation());
    EXPECT_TRUE(mints.known_without_open_trades("MintQ"));
}

TEST_F(OpenTradeMintsTest, ARolledBackTradeWriteForgetsUntilTheNextCommit) {
    ASSERT_TRUE(reprice("MintZ", 0.002).ok());
    on_writer(*pool_, [](database::Database& db) {
        db.connection().exec("BEGIN IMMEDIATE");
        put_trade(db.connection(), "t-gone", {{"mint", "MintZ"}});
        db.connection().exec("ROLLBACK");
    });
    EXPECT_FALSE(known("MintZ"));
    ASSERT_TRUE(reprice("MintZ", 0.002).ok());
    EXPECT_FALSE(known("MintZ"));

    ASSERT_TRUE(run(insert_raw_transaction(*pool_, feed_trade("z2", "MintZ", core::now_millis(), 0.002))));
    ASSERT_TRUE(reprice("MintZ", 0.002).ok());
    EXPECT_TRUE(known("MintZ"));
}

TEST_F(OpenTradeMintsTest, GroupedFeedWritesThatOpenATradeAreSeenCommittedOrRolledBack) {
    // A trigger stands for any write a group may carry: the feed trade
    // "opens" moves an open trade to MintZ; "bad" is refused, by the
    // statement alone or by ending the whole group.
    struct Case {
        const char* name;
        const char* raise;
    };
    const Case cases[] = {{"group committed around a refused statement", "ABORT"},
                          {"group rolled back and stored one by one", "ROLLBACK"}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        side().exec("DROP TRIGGER IF EXISTS opens_trade");
        side().exec("DROP TRIGGER IF EXISTS refuse_bad");
        side().exec("DELETE FROM trades WHERE id = 't-new'");
        side().exec("DELETE FROM raw_transactions");
        put_trade(side(), "t-new", {{"mint", std::string("MintY")}});
        side().exec("CREATE TRIGGER opens_trade AFTER INSERT ON raw_transactions WHEN NEW.signature = 'opens' "
                    "BEGIN UPDATE trades SET mint = 'MintZ' WHERE id = 't-new'; END");
        side().exec(std::string("CREATE TRIGGER refuse_bad BEFORE INSERT ON raw_transactions WHEN NEW.signature = "
                                "'bad' BEGIN SELECT RAISE(") +
                    c.raise + ", 'refused'); END");
        ASSERT_TRUE(reprice("MintZ", 0.002).ok());
        ASSERT_TRUE(known("MintZ"));

        // Queued behind a held writer, the three inserts form one group.
        Gate gate;
        ASSERT_TRUE(run_on_worker(*pool_, Worker::write, gate.hold()));
        gate.wait_entered();
        const std::int64_t at = core::now_millis() + 10 * round++;
        std::vector<std::shared_ptr<core::test::Outcome<core::Status>>> outcomes;
        for (const char* signature : {"opens", "bad", "after"}) {
            outcomes.push_back(core::test::spawn(io_, insert_raw_transaction(*pool_, feed_trade(signature, "MintQ", at, 0.002))));
            io_.restart();
            io_.poll();
        }
        ASSERT_EQ(pool_->queued(Worker::write), 3u);
        gate.open();
        for (const auto& o : outcomes) {
            while (!o->finished()) {
                io_.restart();
                io_.run_one();
            }
        }
        ASSERT_TRUE(*outcomes[0]->value);
        ASSERT_FALSE(*outcomes[1]->value);

        expect_seen_and_repriced("t-new", "MintZ", 0.004);
    }
}

struct CountingWrite {
    const char* name;
    std::function<void(OpenTradeMintsTest&, DatabasePool&)> write;
    std::int32_t open_after;
};

TEST_F(OpenTradeMintsTest, TheOpenCountIsReadOnceAndEveryWriteThatChangesItIsSeen) {
    // Every case starts from one open trade (t-open) and one closed (t-closed).
    const CountingWrite cases[] = {
        {"typed insert of a trade",
         [](OpenTradeMintsTest& t, DatabasePool& pool) {
             auto inserted = t.run(pool.request(InsertTradeWithLimitCheck{trade_record("t-new", "MintZ", "open"), 5}));
             ASSERT_TRUE(inserted) << inserted.error();
         },
         2},
        {"free SQL insert on the writer",
         [](OpenTradeMintsTest&, DatabasePool& pool) {
             on_writer(pool, [](database::Database& db) { put_trade(db.connection(), "t-new", {{"mint", "MintZ"}}); });
         },
         2},
        {"a trade closed by free SQL",
         [](OpenTradeMintsTest&, DatabasePool& pool) {
             on_writer(pool, [](database::Database& db) {
                 db.connection().exec("UPDATE trades SET status = 'closed' WHERE id = 't-open'");
             });
         },
         0},
        {"a closed trade opened again inside a transaction",
         [](OpenTradeMintsTest&, DatabasePool& pool) {
             on_writer(pool, [](database::Database& db) {
                 db.connection().exec("BEGIN IMMEDIATE");
                 db.connection().exec("UPDATE trades SET status = 'open' WHERE id = 't-closed'");
                 db.connection().exec("COMMIT");
             });
         },
         2},
        {"one trade deleted",
         [](OpenTradeMintsTest&, DatabasePool& pool) {
             on_writer(pool, [](database::Database& db) { db.connection().exec("DELETE FROM trades WHERE id = 't-open'"); });
         },
         0},
        // SQLite empties a whole table without visiting its rows: no row hook hears of it.
        {"every trade deleted at once",
         [](OpenTradeMintsTest&, DatabasePool& pool) {
             on_writer(pool, [](database::Database& db) { db.connection().exec("DELETE FROM trades"); });
         },
         0},
        {"the trades cleared",
         [](OpenTradeMintsTest& t, DatabasePool& pool) { ASSERT_TRUE(t.run(clear_trades(pool))); },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        on_writer(*pool_, [](database::Database& db) {
            db.connection().exec("DELETE FROM trades");
            put_trade(db.connection(), "t-open", {{"mint", std::string("MintA")}});
            put_trade(db.connection(), "t-closed", {{"mint", std::string("MintA")}, {"status", std::string("closed")}});
        });
        auto first = run(get_open_trades_count(*pool_));
        ASSERT_TRUE(first) << first.error();
        ASSERT_EQ(*first, 1);
        // The writer ends its request just after answering it; a count read in
        // that moment is rightly not kept, so read until one is (never more than
        // a few times), rather than hold the reader for a count that must read.
        for (int i = 0; i < 100 && !pool_->open_trade_mints().known_open_count(); ++i) {
            ASSERT_TRUE(run(get_open_trades_count(*pool_)));
        }
        ASSERT_EQ(pool_->open_trade_mints().known_open_count(), std::optional<std::int32_t>(1));
        // With the reader held, only a count that reads nothing can finish.
        {
            Gate gate;
            ASSERT_TRUE(run_on_worker(*pool_, Worker::read, gate.hold()));
            gate.wait_entered();
            auto again = run(get_open_trades_count(*pool_));
            gate.open();
            ASSERT_TRUE(again);
            EXPECT_EQ(*again, 1);
        }

        c.write(*this, *pool_);

        EXPECT_FALSE(pool_->open_trade_mints().known_open_count().has_value());
        auto after = run(get_open_trades_count(*pool_));
        ASSERT_TRUE(after) << after.error();
        EXPECT_EQ(*after, c.open_after);
    }
}

TEST_F(OpenTradeMintsTest, ACountReadAcrossAWriteIsNotKept) {
    OpenTradeMints& mints = pool_->open_trade_mints();
    struct Case {
        const char* name;
        std::function<void(OpenTradeMints&)> write_begins;
        std::function<void(OpenTradeMints&)> write_ends;
    };
    const Case cases[] = {
        {"a trade row written", [](OpenTradeMints& m) { m.trades_written(); }, [](OpenTradeMints& m) { m.committed(); }},
        {"a trade row deleted", [](OpenTradeMints& m) { m.trades_deleted(); }, [](OpenTradeMints& m) { m.committed(); }},
        {"a request the row hooks may not report", [](OpenTradeMints& m) { m.unreported_write_begins(); },
         [](OpenTradeMints& m) { m.unreported_write_ended(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mints.keep_open_count(3, mints.generation());
        ASSERT_EQ(mints.known_open_count(), std::optional<std::int32_t>(3));
        const std::uint64_t seen = mints.generation();
        c.write_begins(mints);
        EXPECT_FALSE(mints.known_open_count().has_value());
        mints.keep_open_count(4, seen);
        EXPECT_FALSE(mints.known_open_count().has_value());
        c.write_ends(mints);
        mints.keep_open_count(4, seen);
        EXPECT_FALSE(mints.known_open_count().has_value());
        // Asked once the write is over, the answer is kept.
        mints.keep_open_count(5, mints.generation());
        EXPECT_EQ(mints.known_open_count(), std::optional<std::int32_t>(5));
    }
}

}  // namespace
}  // namespace vexarin::trades::test
