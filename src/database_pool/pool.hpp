// DatabasePool: the one way into the main database for the rest of the
// system, a transport of jobs (job.hpp). Two worker threads, read and write,
// each own a Database connection and drain their own bounded queue of
// requests in arrival order; a job names its worker, which picks the queue at
// compile time, and every request carries a one-shot reply. The write worker
// commits the groupable writes (job.hpp) queued right behind each other in
// one transaction (each caller still gets its own answer, after the commit);
// the typed reads of token metadata and settings answer from the pool's read
// caches when they can (read_caches.hpp).
//
//   auto pool = DatabasePool::create(config_dir / "vexarin.db", services);
//   auto task = (*pool)->request(GetTokenMetadata{mint});
//   auto metadata = co_await std::move(task);
//
// Build the task in a statement of its own, as above: g++ 12 destroys the
// temporaries of a co_await expression twice, so a job written inline there
// that holds a string frees it twice.
//
// Construction is all-or-nothing: both connections are open before any
// thread or task starts. The pool is shared (shared_ptr); when the last
// handle goes, both queues close, each worker serves what is still queued and
// ends, and the destructor waits for that. The write channel's health monitor
// watches the write worker every 30 s on the services' clock and reports
// once when it has ended; it ends with the pool. The write-ahead log is
// copied back into the file by a checkpoint thread of the pool's own
// (wal_checkpointer.hpp), not by the write worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/oneshot.hpp"
#include "core/result.hpp"
#include "database/database.hpp"
#include "database_pool/open_trade_mints.hpp"
#include "database_pool/queued_reply.hpp"
#include "database_pool/read_caches.hpp"
#include "database_pool/request.hpp"
#include "database_pool/wal_checkpointer.hpp"
#include "database_pool/write_health.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::database_pool {

class FollowUps;

// Requests each queue holds before senders that can wait are made to wait
// for room (operation_channel.hpp).
inline constexpr std::size_t DEFAULT_QUEUE_BOUND = 4096;

struct PoolServices {
    // Runs the health monitor and the write follow-ups.
    core::Executor executor;
    // The monitor's clock; the system clock when null.
    core::Clock* clock = nullptr;
    // What follows successful writes (events, token cache); none when null.
    std::shared_ptr<FollowUps> follow_ups;
    // Options of both connections (the token cache view among them).
    database::OpenOptions open_options;
    // The bound of each queue.
    std::size_t queue_bound = DEFAULT_QUEUE_BOUND;
    // When the log is checkpointed off the writer's thread, and its bound.
    WalCheckpointLimits wal_checkpoint;
    // The answers of the write worker's committed groups are handed to the
    // executor in one go rather than each caller woken from the worker's
    // thread (answer_relay.hpp). Only for an executor that runs: while it is
    // not run, those callers wait.
    bool answer_groups_on_executor = false;
    // Where a spell of failing writes is announced ("database-write-error",
    // "database-write-recovered"); no event when empty (write_health.hpp).
    std::function<std::shared_ptr<shell::AppHandle>()> app_handle;
    // The feed trades held for a retry while writes fail.
    std::size_t held_trades_bound = DEFAULT_HELD_TRADES_BOUND;
};

class DatabasePool : public std::enable_shared_from_this<DatabasePool> {
public:
    static core::Result<std::shared_ptr<DatabasePool>> create(const std::filesystem::path& path,
                                                              PoolServices services);
    ~DatabasePool();
    DatabasePool(const DatabasePool&) = delete;
    DatabasePool& operator=(const DatabasePool&) = delete;

    // Queues the job on its worker's queue without waiting and hands back the
    // receiver of its answer, for callers that bound or word the wait
    // themselves; nullopt when the queue refuses it (its worker has ended, or
    // the queue is full even with its reserve, which is logged), the job then
    // being dropped whole.
    template <Job J>
    std::optional<ReplyReceiver<typename J::Answer>> submit(J job) {
        auto [request, reply] = Request<J::worker>::make(std::move(job));
        if (!send(std::move(request))) return std::nullopt;
        return std::optional<ReplyReceiver<typename J::Answer>>(std::move(reply));
    }

    // Queues the job, waiting (without blocking a thread) while the queue is
    // at its bound, and hands back its answer to await later: a caller can
    // queue several jobs in order before waiting for the first. The worker
    // serves them in the order they were queued. The first wait of a spell of
    // back-pressure is logged.
    template <Job J>
    core::Task<QueuedReply<typename J::Answer>> queue_request(J job, RequestFailureTexts texts = {}) {
        using Answer = typename J::Answer;
        auto made = Request<J::worker>::make(std::move(job));
        auto sending = send_when_room(std::move(made.first));
        const bool queued = co_await std::move(sending);
        if (!queued) co_return QueuedReply<Answer>(std::nullopt, texts);
        co_return QueuedReply<Answer>(std::move(made.second), texts);
    }

    // Queues the job (waiting for room, as queue_request) and waits for its
    // answer: texts.refused ("Database pool disconnected") when refused,
    // texts.dropped ("Database operation cancelled") when the worker drops it
    // unanswered, else the job's result.
    template <Job J>
    core::Task<core::Result<typename J::Answer>> request(J job, RequestFailureTexts texts = {}) {
        auto queuing = queue_request(std::move(job), texts);
        QueuedReply<typename J::Answer> queued = co_await std::move(queuing);
        co_return co_await queued.result();
    }

    const PoolServices& services() const { return services_; }
    // The database file both workers opened.
    const std::filesystem::path& path() const { return path_; }

    // The cached answers of the typed metadata and settings reads
    // (read_caches.hpp).
    ReadCaches& read_caches() const { return *caches_; }
    // The mints known to have no open trade (open_trade_mints.hpp).
    OpenTradeMints& open_trade_mints() const { return *open_trades_; }
    // The log's checkpoint thread; null when its connection could not open
    // (the write worker then checkpoints itself).
    const WalCheckpointer* wal_checkpointer() const;
    // The write worker's account of failing writes and held feed trades.
    const WriteHealth& write_health() const;
    core::Clock& clock() const;

    // Requests waiting in a worker's queue, the one being served excluded,
    // and those parked outside it waiting for room.
    std::size_t queued(Worker worker) const;
    std::size_t parked(Worker worker) const;
    // Requests a worker has taken from its queue so far.
    std::uint64_t served(Worker worker) const;

    // Closes both queues: later requests are refused, each worker serves what
    // is already queued and ends, and the call waits for that. For the
    // process's shutdown; a second call does nothing more.
    void close();

    // Ends the write worker as a failure would: later writes are refused and
    // queued ones dropped. For tests of the health monitor.
    void stop_write_worker_for_testing();

    template <Worker W>
    struct WorkerThread;  // one thread, its connection and its queue

private:
    // Queues a request without waiting; false when refused (see submit).
    bool send(ReadRequest request);
    bool send(WriteRequest request);
    // Queues a request, waiting for room; false only when refused because
    // its worker has ended or the pool has closed.
    core::Task<bool> send_when_room(ReadRequest request);
    core::Task<bool> send_when_room(WriteRequest request);

    explicit DatabasePool(PoolServices services);
    void start_health_monitor();
    // While feed trades are held, wakes the write worker every retry period
    // so that they are written again even when no request comes.
    void start_hold_retries();
    // `expected`: the shutdown closes them (the workers end quietly).
    void close_queues(bool expected);

    PoolServices services_;
    std::filesystem::path path_;
    std::shared_ptr<ReadCaches> caches_ = std::make_shared<ReadCaches>();
    std::shared_ptr<OpenTradeMints> open_trades_ = std::make_shared<OpenTradeMints>();
    std::shared_ptr<WorkerThread<Worker::write>> write_;
    std::shared_ptr<WorkerThread<Worker::read>> read_;
};

}  // namespace vexarin::database_pool
