// A job goes only to the worker it names, and only a job goes to a worker:
// both are settled when the sender compiles, not when the request arrives.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "database_pool/config_jobs.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "database_pool/trade_write_jobs.hpp"
#include "trades/close_jobs.hpp"

namespace vexarin::database_pool::test {
namespace {

// Whether the queue of `Q` takes `J`.
template <typename Q, typename J>
concept Queueable = requires(J job) { Q::make(std::move(job)); };

// Whether the pool takes `J` at all.
template <typename J>
concept Sendable = requires(DatabasePool& pool, J job) {
    pool.submit(std::move(job));
    pool.queue_request(std::move(job));
    pool.request(std::move(job));
};

// Looks like a request, names no worker.
struct NotAJob {
    using Answer = int;
    std::string mint;
};

// Names a worker but runs nothing.
struct WithoutBody {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "WithoutBody";
    using Answer = int;
};

static_assert(Job<GetTradeStats> && Job<InsertRawTransaction> && Job<GetGlobalTradingConfig>);
static_assert(Queueable<ReadRequest, GetTradeStats>);
static_assert(!Queueable<WriteRequest, GetTradeStats>, "a read job does not go on the write queue");
static_assert(Queueable<WriteRequest, trades::jobs::CloseTrade>);
static_assert(!Queueable<ReadRequest, trades::jobs::CloseTrade>, "a write job does not go on the read queue");
static_assert(Sendable<GetTradeStats> && Sendable<trades::jobs::CloseTrade>);
static_assert(!Job<NotAJob> && !Sendable<NotAJob>, "what is not a job is refused");
static_assert(!Job<WithoutBody> && !Sendable<WithoutBody>);
static_assert(!Queueable<ReadRequest, NotAJob> && !Queueable<WriteRequest, NotAJob>);
// Only the feed trade insert and the score writes may join a group commit.
static_assert(GroupableJob<InsertRawTransaction> && GroupableJob<UpdateTransactionScore> &&
              GroupableJob<UpdateTransactionScores>);
static_assert(!GroupableJob<trades::jobs::CloseTrade> && !GroupableJob<GetTradeStats>);

TEST(JobTypesTest, TheQueueOfAJobIsChosenAtCompileTime) {
    EXPECT_EQ(GetTradeStats::worker, Worker::read);
    EXPECT_EQ(trades::jobs::CloseTrade::worker, Worker::write);
    EXPECT_EQ(GetTradeStats::name, "GetTradeStats");
}

}  // namespace
}  // namespace vexarin::database_pool::test
