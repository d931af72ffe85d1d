// Each worker serves its queue strictly in arrival order, one request at a
// time; the two queues do not wait for each other; and when the last handle
// of the pool goes, every request already queued is still answered before
// the workers end.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/test_jobs.hpp"

namespace vexarin::database_pool::test {
namespace {

using OrderingTest = SeededPoolTest;

// Completion order of the replies, as the callers see them.
struct Arrivals {
    std::vector<int> order;
    core::Task<void> request_count(DatabasePool& pool, int index) {
        auto asking = pool.request(GetOpenTradesCount{});
        auto n = co_await std::move(asking);
        if (n) order.push_back(index);
    }
    core::Task<void> request_trade(DatabasePool& pool, int index) {
        auto asking = pool.request(GetTradeById{"t-open"});
        auto t = co_await std::move(asking);
        if (t && *t) order.push_back(index);
    }
    core::Task<void> request_query(DatabasePool& pool, int index) {
        auto asking = pool.request(GetTransactionsByMint{"MintA"});
        auto rows = co_await std::move(asking);
        if (rows) order.push_back(index);
    }
};

TEST_F(OrderingTest, TheWriteQueueIsServedInArrivalOrder) {
    // Twenty price updates of one trade, each followed by a look at the
    // stored price from the worker itself: every look sees exactly the
    // update queued just before it.
    Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::write, gate.hold()));
    gate.wait_entered();

    std::mutex mutex;
    std::vector<double> seen;
    std::vector<std::shared_ptr<core::test::Outcome<core::Result<std::uint64_t>>>> replies;
    std::vector<double> prices;
    double highest_change = 5.0;  // stored before
    for (int i = 0; i < 20; ++i) {
        const double price = 0.001 * (1 + (i * 7) % 20);  // not monotonic
        const double change = (price / 0.001 - 1) * 100;
        prices.push_back(price);
        highest_change = std::max(highest_change, change);
        replies.push_back(core::test::spawn(io_, pool_->request(UpdateTradeCurrentPrice{"t-open", price, change})));
        core::VirtualClock::run_ready(io_);  // it is queued before the next look
        ASSERT_TRUE(run_on_worker(*pool_, Worker::write, [&](database::Database& d) {
            const double stored =
                d.connection().execAndGet("SELECT current_price FROM trades WHERE id = 't-open'").getDouble();
            std::lock_guard lock(mutex);
            seen.push_back(stored);
        }));
    }
    EXPECT_EQ(pool_->queued(Worker::write), 40u);
    gate.open();
    for (auto& reply : replies) {
        while (reply->pending()) {
            io_.restart();
            io_.run_one();
        }
        ASSERT_TRUE(reply->value && *reply->value) << "an update failed";
        EXPECT_EQ(**reply->value, 1u);
    }
    on_worker(Worker::write, [](database::Database&) {});  // the last look has run
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, prices);
    // The highest change only ever rose.
    EXPECT_DOUBLE_EQ(side().execAndGet("SELECT max_change_pct FROM trades WHERE id = 't-open'").getDouble(),
                     highest_change);
}

TEST_F(OrderingTest, TheReadQueueAnswersInArrivalOrderWhateverTheKind) {
    Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::read, gate.hold()));
    gate.wait_entered();

    Arrivals arrivals;
    std::vector<std::shared_ptr<core::test::Outcome<void>>> outcomes;
    for (int i = 0; i < 30; ++i) {
        switch (i % 3) {
            case 0: outcomes.push_back(core::test::spawn(io_, arrivals.request_trade(*pool_, i))); break;
            case 1: outcomes.push_back(core::test::spawn(io_, arrivals.request_count(*pool_, i))); break;
            default: outcomes.push_back(core::test::spawn(io_, arrivals.request_query(*pool_, i))); break;
        }
    }
    core::VirtualClock::run_ready(io_);
    EXPECT_EQ(pool_->queued(Worker::read), 30u);
    gate.open();
    for (auto& o : outcomes) {
        while (o->pending()) {
            io_.restart();
            io_.run_one();
        }
    }
    std::vector<int> expected;
    for (int i = 0; i < 30; ++i) expected.push_back(i);
    EXPECT_EQ(arrivals.order, expected);
}

TEST_F(OrderingTest, ReadsAreServedWhileTheWriterIsBusy) {
    Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::write, gate.hold()));
    gate.wait_entered();
    auto count = ask(GetOpenTradesCount{});
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 2);
}

// ---------------------------------------------------------------- draining

// Ten feed trades queued for the writer and ten counts queued for the reader,
// both held behind gates, then the last handle of the pool is dropped.
class DrainTest : public SeededPoolTest {
protected:
    void TearDown() override {
        // A test that stopped half-way must not leave the pool's destructor
        // waiting on a held worker.
        write_gate_.open();
        read_gate_.open();
        SeededPoolTest::TearDown();
    }

    static core::Task<core::Status> store_feed_trade(DatabasePool& pool, int i) {
        auto storing =
            pool.request(InsertRawTransaction{feed_trade("drain-" + std::to_string(i), "MintZ", core::now_millis(), 0.1)});
        co_return co_await std::move(storing);
    }
    static core::Task<core::Result<std::int32_t>> read_count(DatabasePool& pool) {
        auto asking = pool.request(GetOpenTradesCount{});
        co_return co_await std::move(asking);
    }

    void queue_requests() {
        ASSERT_TRUE(run_on_worker(*pool_, Worker::read, read_gate_.hold()));
        read_gate_.wait_entered();
        for (int i = 0; i < 10; ++i) {
            writes_.push_back(core::test::spawn(io_, store_feed_trade(*pool_, i)));
            reads_.push_back(core::test::spawn(io_, read_count(*pool_)));
        }
        core::VirtualClock::run_ready(io_);
        ASSERT_EQ(pool_->queued(Worker::write), 10u);
        ASSERT_EQ(pool_->queued(Worker::read), 10u);
    }

    void expect_all_answered() {
        for (auto& w : writes_) {
            while (w->pending()) {
                io_.restart();
                io_.run_one();
            }
            ASSERT_TRUE(w->value.has_value());
            EXPECT_TRUE(*w->value) << w->value->error();
        }
        for (auto& r : reads_) {
            while (r->pending()) {
                io_.restart();
                io_.run_one();
            }
            ASSERT_TRUE(r->value.has_value());
            ASSERT_TRUE(*r->value) << r->value->error();
            EXPECT_EQ(r->value->value(), 2);
        }
        EXPECT_EQ(count("SELECT count(*) FROM raw_transactions WHERE signature LIKE 'drain-%'"), 10);
    }

    Gate write_gate_;
    Gate read_gate_;
    std::vector<std::shared_ptr<core::test::Outcome<core::Status>>> writes_;
    std::vector<std::shared_ptr<core::test::Outcome<core::Result<std::int32_t>>>> reads_;
};

TEST_F(DrainTest, RequestsQueuedWhenTheLastHandleGoesAreAllAnswered) {
    core::LogCapture capture;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::write, write_gate_.hold()));
    write_gate_.wait_entered();
    queue_requests();

    // The destructor closes both queues and waits for the workers, which
    // are still held: drop the handle on a thread of its own.
    std::weak_ptr<DatabasePool> weak = pool_;
    std::thread dropper([pool = std::move(pool_)]() mutable { pool.reset(); });
    while (!weak.expired()) std::this_thread::yield();
    write_gate_.open();
    read_gate_.open();
    dropper.join();

    expect_all_answered();
    EXPECT_TRUE(capture.contains("📡 Write channel is closed - no more operations can be processed"));
}

TEST_F(DrainTest, TheLastHandleMayGoOnTheWriteWorkersOwnThread) {
    core::LogCapture capture;
    // The write worker's gate holds the last handle: when it ends, the pool
    // is destroyed on that worker's thread, which then drains its queue.
    ASSERT_TRUE(run_on_worker(*pool_, Worker::write, write_gate_.hold(std::shared_ptr<void>(pool_))));
    write_gate_.wait_entered();
    queue_requests();
    pool_.reset();
    write_gate_.open();
    read_gate_.open();

    expect_all_answered();
    // The write worker, detached, ends by itself once drained.
    while (!capture.contains("📡 Write channel is closed - no more operations can be processed")) {
        std::this_thread::yield();
    }
}

}  // namespace
}  // namespace vexarin::database_pool::test
