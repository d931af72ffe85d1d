#include "database_pool/wal_checkpointer.hpp"

#include <utility>

#include "core/log.hpp"
#include "database/wal_checkpoint.hpp"

namespace vexarin::database_pool {
namespace {

const core::Logger LOG{"vexarin::database_pool::checkpoint"};

}  // namespace

core::Result<std::unique_ptr<WalCheckpointer>> WalCheckpointer::start(const std::filesystem::path& path,
                                                                      WalCheckpointLimits limits) {
    auto db = database::Database::open(path);
    if (!db) return db.take_error();
    return std::unique_ptr<WalCheckpointer>(new WalCheckpointer(std::move(*db), limits));
}

WalCheckpointer::WalCheckpointer(database::Database db, WalCheckpointLimits limits)
    : db_(std::move(db)), limits_(limits) {
    thread_ = std::thread([this] { run(); });
}

WalCheckpointer::~WalCheckpointer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void WalCheckpointer::committed(sqlite3* writer, int log_pages) {
    if (log_pages >= limits_.bound_pages) {
        auto done = database::checkpoint_log(writer, database::CheckpointMode::restart);
        if (!done) {
            LOG.warn("⚠️ Write-ahead log at {} pages: full checkpoint failed: {}", log_pages, done.error());
        } else if (done->busy) {
            LOG.warn("⚠️ Write-ahead log at {} pages: full checkpoint held back by a reader", log_pages);
        } else {
            ++writer_checkpoints_;
        }
        return;
    }
    if (log_pages < last_pages_) settle_from_ = 0;  // the log started over
    last_pages_ = log_pages;
    if (log_pages >= limits_.settle_pages && log_pages >= settle_from_) {
        settle_from_ = log_pages + limits_.wake_pages;
        // Busy: the thread is copying right now; the writer does not wait.
        auto done = database::checkpoint_log(writer, database::CheckpointMode::passive);
        if (!done) {
            LOG.warn("⚠️ Write-ahead log at {} pages: checkpoint failed: {}", log_pages, done.error());
        } else if (!done->busy) {
            ++writer_settles_;
        }
        return;
    }
    if (log_pages < limits_.wake_pages) return;
    {
        std::lock_guard lock(mutex_);
        if (wanted_) return;
        wanted_ = true;
    }
    wake_.notify_one();
}

void WalCheckpointer::run() {
    for (bool stopping = false; !stopping;) {
        bool wanted = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return wanted_ || stopping_; });
            stopping = stopping_;
            wanted = std::exchange(wanted_, false);
        }
        // A checkpoint asked for before the end still runs.
        if (!wanted) continue;
        auto done = database::checkpoint_log(db_.connection().getHandle(), database::CheckpointMode::passive);
        if (!done) {
            LOG.warn("⚠️ Write-ahead log checkpoint failed: {}", done.error());
            continue;
        }
        ++checkpoints_;
    }
}

}  // namespace vexarin::database_pool
