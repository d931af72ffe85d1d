#include "database_pool/pool.hpp"

#include <atomic>
#include <thread>

#include "core/interval.hpp"
#include "core/log.hpp"
#include "database_pool/answer_relay.hpp"
#include "database_pool/operation_channel.hpp"
#include "database_pool/worker_context.hpp"

namespace vexarin::database_pool {
namespace {

const core::Logger LOG{"vexarin::database_pool"};

constexpr auto kHealthCheckPeriod = std::chrono::seconds(30);

std::string_view worker_name(Worker worker) { return worker == Worker::write ? "write" : "read"; }

// An empty write: the worker retries the held feed trades before serving it.
struct RetryHeldTrades {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "RetryHeldTrades";
    using Answer = void;
    core::Result<void> run(JobContext&) { return {}; }
};

}  // namespace

template <Worker W>
struct DatabasePool::WorkerThread {
    explicit WorkerThread(std::size_t bound) : channel(bound) {}
    // Its connection's hooks report to it: held as long as the thread runs.
    std::shared_ptr<OpenTradeMints> open_trades;
    std::shared_ptr<WalCheckpointer> checkpointer;
    // The write worker's way to answer committed groups; null: it answers them itself.
    std::shared_ptr<AnswerRelay> group_answers;
    // The write worker's failing writes and held feed trades; null for the reader.
    std::shared_ptr<WriteHealth> health;
    OperationChannel<Request<W>> channel;
    std::thread thread;
    // Set when the pool itself closes the queue: the end is expected.
    std::atomic<bool> closing{false};
    // Requests taken from the queue so far.
    std::atomic<std::uint64_t> served{0};
};

namespace {

template <Worker W>
void run_worker(std::shared_ptr<DatabasePool::WorkerThread<W>> worker, database::Database db,
                std::shared_ptr<FollowUps> follow_ups, std::shared_ptr<ReadCaches> caches) {
    constexpr bool writes = W == Worker::write;
    WorkerContext ctx{JobContext{db, caches.get(), follow_ups.get(), worker->health.get()}, 0,
                      worker->group_answers.get(), writes ? worker->open_trades.get() : nullptr};
    WriteHealth* const health = ctx.job.health;
    if (writes) LOG.info("🚀 Database write worker started");
    // The write worker takes the feed trades and plain writes queued right
    // behind each other as one group: one transaction for all of them.
    auto groupable = [](const Request<W>& request) {
        if constexpr (writes) return request->groupable();
        return false;
    };
    // The writer holds its turn over each request or group (and the retries
    // of held feed trades): the checkpoint thread settles the log between two.
    auto writer_turn = [&worker] {
        return worker->checkpointer ? worker->checkpointer->writer_turn() : WalCheckpointer::WriterTurn{};
    };
    for (;;) {
        auto group = worker->channel.receive_group(groupable, MAX_WRITE_GROUP);
        if (group.empty()) break;
        auto turn = writer_turn();
        if (health) health->retry_due(db);
        worker->served.fetch_add(group.size(), std::memory_order_relaxed);
        for (std::size_t i = 0; i < group.size(); ++i) {
            ++ctx.operations;
            if (writes && ctx.operations % 100 == 0) {
                LOG.debug("📊 Database write worker processed {} operations", ctx.operations);
            }
        }
        try {
            if constexpr (writes) {
                if (group.size() > 1) {
                    serve_write_group(ctx, group);
                } else {
                    serve_write_operation(ctx, group.front());
                }
            } else {
                group.front()->serve(ctx.job);
            }
        } catch (const std::exception& e) {
            // A request must never take its worker down: its caller sees a
            // dropped reply and the next request is served.
            LOG.error("💥 Database {} worker request failed unexpectedly: {}", writes ? "write" : "read", e.what());
        }
    }
    // Held feed trades get a last chance before the connection closes.
    if (health) {
        auto turn = writer_turn();
        health->retry_due(db, true);
    }
    worker->channel.close_receiver();
    // No more groups to hand over: what was handed over is still answered.
    if (worker->group_answers) worker->group_answers->stop();
    if (worker->closing.load()) {
        if (writes) LOG.info("✅ Database write worker served its queue and stopped");
    } else if (writes) {
        LOG.error("💥 Database write worker stopped! Channel closed or disconnected");
        LOG.error("⚠️  This will cause 'Database operation cancelled' errors");
        LOG.error("📡 Write channel is closed - no more operations can be processed");
    }
}

}  // namespace

DatabasePool::DatabasePool(PoolServices services) : services_(std::move(services)) {}

core::Result<std::shared_ptr<DatabasePool>> DatabasePool::create(const std::filesystem::path& path,
                                                                 PoolServices services) {
    database::OpenOptions write_options = services.open_options;
    write_options.reading = false;
    auto write_db = database::Database::open(path, write_options);
    if (!write_db) return write_db.take_error();
    database::OpenOptions read_options = services.open_options;
    read_options.reading = true;
    auto read_db = database::Database::open(path, read_options);
    if (!read_db) return read_db.take_error();

    std::shared_ptr<DatabasePool> pool(new DatabasePool(std::move(services)));
    pool->path_ = path;
    pool->write_ = std::make_shared<WorkerThread<Worker::write>>(pool->services_.queue_bound);
    pool->write_->open_trades = pool->open_trades_;
    WriteHealthServices health;
    health.app_handle = pool->services_.app_handle;
    health.clock = &pool->clock();
    health.held_trades_bound = pool->services_.held_trades_bound;
    pool->write_->health = std::make_shared<WriteHealth>(std::move(health));
    if (pool->services_.answer_groups_on_executor && pool->services_.executor) {
        pool->write_->group_answers = AnswerRelay::start(pool->services_.executor, pool->services_.follow_ups);
    }
    auto checkpointer = WalCheckpointer::start(path, pool->services_.wal_checkpoint);
    OpenTradeMints::LogGrowth log_grew;
    if (checkpointer) {
        pool->write_->checkpointer = std::move(*checkpointer);
        log_grew = [c = pool->write_->checkpointer.get()](sqlite3*, int pages) { c->committed(pages); };
    } else {
        LOG.warn("⚠️ The write worker checkpoints the log itself: {}", checkpointer.error());
    }
    pool->open_trades_->watch(write_db->connection().getHandle(), std::move(log_grew));
    pool->read_ = std::make_shared<WorkerThread<Worker::read>>(pool->services_.queue_bound);
    pool->write_->thread = std::thread(run_worker<Worker::write>, pool->write_, std::move(*write_db),
                                       pool->services_.follow_ups, pool->caches_);
    pool->start_health_monitor();
    pool->start_hold_retries();
    pool->read_->thread = std::thread(run_worker<Worker::read>, pool->read_, std::move(*read_db),
                                      pool->services_.follow_ups, pool->caches_);
    return pool;
}

DatabasePool::~DatabasePool() { close_queues(false); }

void DatabasePool::close() { close_queues(true); }

namespace {

template <typename Thread>
void close_senders(Thread* worker, bool expected) {
    if (worker == nullptr) return;
    if (expected) worker->closing.store(true);
    worker->channel.close_senders();
}

template <typename Thread>
void join(Thread* worker) {
    if (worker == nullptr || !worker->thread.joinable()) return;
    // The last handle can be dropped on a worker's own thread (a job holding
    // the pool): that thread ends by itself once it has drained its queue.
    if (worker->thread.get_id() == std::this_thread::get_id()) {
        worker->thread.detach();
    } else {
        worker->thread.join();
    }
}

template <Worker W>
bool send_to(DatabasePool::WorkerThread<W>& worker, Request<W> request) {
    auto refused = worker.channel.send(std::move(request));
    if (!refused) return true;
    if (!worker.channel.is_closed() && !worker.closing.load()) {
        LOG.error("🚨 Database {} queue is full ({} requests): {} refused", worker_name(W), worker.channel.queued(),
                  refused->name());
    }
    return false;
}

template <Worker W>
core::Task<bool> send_when_room_to(std::shared_ptr<DatabasePool::WorkerThread<W>> worker, Request<W> request) {
    // The worker is held by the task: its queue outlives the wait.
    auto ends = core::oneshot<void>();
    bool pressure_began = false;
    switch (worker->channel.send_or_park(request, ends.first, pressure_began)) {
        case Admission::queued: co_return true;
        case Admission::refused: co_return false;
        case Admission::parked: break;
    }
    if (pressure_began) {
        LOG.warn("⏳ Database {} queue is full ({} requests): senders wait for room", worker_name(W),
                 worker->channel.bound());
    }
    // Admitted, or dropped with the queue when the worker ends (the request's
    // own reply then tells its caller).
    co_await ends.second.receive();
    co_return true;
}

}  // namespace

void DatabasePool::close_queues(bool expected) {
    // A closed pool answers nothing from memory either.
    caches_->disable();
    close_senders(write_.get(), expected);
    close_senders(read_.get(), expected);
    join(write_.get());
    join(read_.get());
}

bool DatabasePool::send(ReadRequest request) { return send_to(*read_, std::move(request)); }

bool DatabasePool::send(WriteRequest request) { return send_to(*write_, std::move(request)); }

core::Task<bool> DatabasePool::send_when_room(ReadRequest request) {
    return send_when_room_to(read_, std::move(request));
}

core::Task<bool> DatabasePool::send_when_room(WriteRequest request) {
    return send_when_room_to(write_, std::move(request));
}

core::Clock& DatabasePool::clock() const {
    return services_.clock != nullptr ? *services_.clock : core::system_clock();
}

const WalCheckpointer* DatabasePool::wal_checkpointer() const { return write_->checkpointer.get(); }

const WriteHealth& DatabasePool::write_health() const { return *write_->health; }

std::size_t DatabasePool::queued(Worker worker) const {
    return worker == Worker::write ? write_->channel.queued() : read_->channel.queued();
}

std::uint64_t DatabasePool::served(Worker worker) const {
    const auto& served = worker == Worker::write ? write_->served : read_->served;
    return served.load(std::memory_order_relaxed);
}

std::size_t DatabasePool::parked(Worker worker) const {
    return worker == Worker::write ? write_->channel.parked() : read_->channel.parked();
}

void DatabasePool::stop_write_worker_for_testing() { write_->channel.close_receiver(); }

void DatabasePool::start_hold_retries() {
    if (!services_.executor) return;
    std::weak_ptr<DatabasePool> weak = weak_from_this();
    std::weak_ptr<WorkerThread<Worker::write>> writer = write_;
    core::Clock* clock = &this->clock();
    asio::co_spawn(
        services_.executor,
        [weak, writer, clock]() -> core::Task<void> {
            core::Interval every(*clock, WriteHealthServices{}.retry_period);
            for (;;) {
                co_await every.tick();
                // Ends with the pool or its write worker, as the health monitor does.
                auto worker = writer.lock();
                if (weak.expired() || !worker || worker->channel.is_closed()) co_return;
                if (worker->health->held() == 0) continue;
                // An empty request: the worker retries before serving it.
                if (auto pool = weak.lock()) (void)pool->submit(RetryHeldTrades{});
            }
        },
        asio::detached);
}

void DatabasePool::start_health_monitor() {
    if (!services_.executor) return;
    std::weak_ptr<DatabasePool> weak = weak_from_this();
    std::weak_ptr<WorkerThread<Worker::write>> writer = write_;
    core::Clock* clock = &this->clock();
    asio::co_spawn(
        services_.executor,
        [weak, writer, clock]() -> core::Task<void> {
            core::Interval every(*clock, kHealthCheckPeriod);
            for (;;) {
                co_await every.tick();
                // The monitor only watches a pool that still exists: when
                // the pool is gone, its workers end by design.
                if (weak.expired()) co_return;
                auto worker = writer.lock();
                if (!worker) co_return;
                if (!worker->channel.is_closed()) {
                    LOG.debug("💚 Database write worker channel is healthy");
                    continue;
                }
                LOG.error("🚨 CRITICAL: Database write worker channel is CLOSED!");
                LOG.error("🚨 This will cause 'Database operation cancelled' errors");
                LOG.error("🚨 Application may need to be restarted");
                LOG.warn("🛑 Database write worker health monitor stopped");
                co_return;
            }
        },
        asio::detached);
}

}  // namespace vexarin::database_pool
