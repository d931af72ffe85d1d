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

std::string_view channel_name(Channel channel) { return channel == Channel::write ? "write" : "read"; }

}  // namespace

struct DatabasePool::Worker {
    explicit Worker(std::size_t bound) : channel(bound) {}
    // Its connection's hooks report to it: held as long as the thread runs.
    std::shared_ptr<OpenTradeMints> open_trades;
    std::shared_ptr<WalCheckpointer> checkpointer;
    // The write worker's way to answer committed groups; null: it answers them itself.
    std::shared_ptr<AnswerRelay> group_answers;
    // The write worker's failing writes and held feed trades; null for the reader.
    std::shared_ptr<WriteHealth> health;
    OperationChannel<DbOperation> channel;
    std::thread thread;
    // Set when the pool itself closes the queue: the end is expected.
    std::atomic<bool> closing{false};
};

namespace {

// Around a write that can change cached answers: they are forgotten before
// it runs and none read meanwhile is kept (read_caches.hpp).
class CachedRowsWrite {
public:
    CachedRowsWrite(ReadCaches* caches, const DbOperation& op) {
        if (caches == nullptr) return;
        CacheScope scope = write_cache_scope(op);
        if (scope.empty()) return;
        caches_ = caches;
        caches_->begin_write(scope);
    }
    ~CachedRowsWrite() {
        if (caches_ != nullptr) caches_->end_write();
    }
    CachedRowsWrite(const CachedRowsWrite&) = delete;
    CachedRowsWrite& operator=(const CachedRowsWrite&) = delete;

private:
    ReadCaches* caches_ = nullptr;
};

void run_worker(std::shared_ptr<DatabasePool::Worker> worker, database::Database db,
                std::shared_ptr<FollowUps> follow_ups, std::shared_ptr<ReadCaches> caches, bool writes) {
    WorkerContext ctx{db, follow_ups.get(), 0, caches.get(), worker->group_answers.get(), worker->health.get()};
    if (writes) LOG.info("🚀 Database write worker started");
    // The write worker takes the feed trades and plain writes queued right
    // behind each other as one group: one transaction for all of them.
    auto groupable = [writes](const DbOperation& op) { return writes && is_groupable_write(op); };
    for (;;) {
        auto group = worker->channel.receive_group(groupable, MAX_WRITE_GROUP);
        if (group.empty()) break;
        if (ctx.health) ctx.health->retry_due(db);
        for (std::size_t i = 0; i < group.size(); ++i) {
            ++ctx.operations;
            if (writes && ctx.operations % 100 == 0) {
                LOG.debug("📊 Database write worker processed {} operations", ctx.operations);
            }
        }
        try {
            if (group.size() > 1) {
                serve_write_group(ctx, group);
            } else if (writes) {
                CachedRowsWrite guard(ctx.caches, group.front());
                serve_write_operation(ctx, group.front());
            } else {
                serve_read_operation(ctx, group.front());
            }
        } catch (const std::exception& e) {
            // A request must never take its worker down: its caller sees a
            // dropped reply and the next request is served.
            LOG.error("💥 Database {} worker request failed unexpectedly: {}", writes ? "write" : "read", e.what());
        }
        // The writer's own checkpoint, when its commits asked for one, once
        // their callers have their answers.
        if (worker->checkpointer) worker->checkpointer->settle(db.connection().getHandle());
    }
    // Held feed trades get a last chance before the connection closes.
    if (ctx.health) ctx.health->retry_due(db, true);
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
    pool->write_ = std::make_shared<Worker>(pool->services_.queue_bound);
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
    pool->read_ = std::make_shared<Worker>(pool->services_.queue_bound);
    pool->write_->thread = std::thread(run_worker, pool->write_, std::move(*write_db), pool->services_.follow_ups,
                                     pool->caches_, true);
    pool->start_health_monitor();
    pool->start_hold_retries();
    pool->read_->thread = std::thread(run_worker, pool->read_, std::move(*read_db), pool->services_.follow_ups,
                                    pool->caches_, false);
    return pool;
}

DatabasePool::~DatabasePool() { close_queues(false); }

void DatabasePool::close() { close_queues(true); }

void DatabasePool::close_queues(bool expected) {
    // A closed pool answers nothing from memory either.
    caches_->disable();
    for (auto* worker : {write_.get(), read_.get()}) {
        if (worker == nullptr) continue;
        if (expected) worker->closing.store(true);
        worker->channel.close_senders();
    }
    for (auto* worker : {write_.get(), read_.get()}) {
        if (worker == nullptr || !worker->thread.joinable()) continue;
        // The last handle can be dropped on a worker's own thread (a boxed
        // operation holding the pool): that thread ends by itself once it
        // has drained its queue.
        if (worker->thread.get_id() == std::this_thread::get_id()) {
            worker->thread.detach();
        } else {
            worker->thread.join();
        }
    }
}

bool DatabasePool::send(Channel channel, DbOperation op) {
    Worker& worker = channel == Channel::write ? *write_ : *read_;
    auto refused = worker.channel.send(std::move(op));
    if (!refused) return true;
    if (!worker.channel.is_closed() && !worker.closing.load()) {
        LOG.error("🚨 Database {} queue is full ({} requests): {} refused", channel_name(channel),
                  worker.channel.queued(), operation_kind(*refused));
    }
    return false;
}

core::Task<bool> DatabasePool::send_when_room(Channel channel, DbOperation op) {
    // The worker is held by the task: its queue outlives the wait.
    std::shared_ptr<Worker> worker = channel == Channel::write ? write_ : read_;
    auto ends = core::oneshot<void>();
    bool pressure_began = false;
    switch (worker->channel.send_or_park(op, ends.first, pressure_began)) {
        case Admission::queued: co_return true;
        case Admission::refused: co_return false;
        case Admission::parked: break;
    }
    if (pressure_began) {
        LOG.warn("⏳ Database {} queue is full ({} requests): senders wait for room", channel_name(channel),
                 worker->channel.bound());
    }
    // Admitted, or dropped with the queue when the worker ends (the request's
    // own reply then tells its caller).
    co_await ends.second.receive();
    co_return true;
}

bool DatabasePool::run_boxed(Channel channel, BoxedOperation function) {
    return send(channel, DbOperation(RunClosure{std::move(function)}));
}

core::Clock& DatabasePool::clock() const {
    return services_.clock != nullptr ? *services_.clock : core::system_clock();
}

const WalCheckpointer* DatabasePool::wal_checkpointer() const { return write_->checkpointer.get(); }

const WriteHealth& DatabasePool::write_health() const { return *write_->health; }

std::size_t DatabasePool::queued(Channel channel) const {
    return (channel == Channel::write ? write_ : read_)->channel.queued();
}

std::size_t DatabasePool::parked(Channel channel) const {
    return (channel == Channel::write ? write_ : read_)->channel.parked();
}

void DatabasePool::stop_write_worker_for_testing() { write_->channel.close_receiver(); }

void DatabasePool::start_hold_retries() {
    if (!services_.executor) return;
    std::weak_ptr<DatabasePool> weak = weak_from_this();
    std::weak_ptr<Worker> writer = write_;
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
                if (auto pool = weak.lock()) (void)pool->run_boxed(Channel::write, BoxedOperation([](database::Database&) {}));
            }
        },
        asio::detached);
}

void DatabasePool::start_health_monitor() {
    if (!services_.executor) return;
    std::weak_ptr<DatabasePool> weak = weak_from_this();
    std::weak_ptr<Worker> writer = write_;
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
