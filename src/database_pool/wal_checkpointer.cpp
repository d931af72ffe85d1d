#include "database_pool/wal_checkpointer.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "core/log.hpp"
#include "database/wal_checkpoint.hpp"

namespace vexarin::database_pool {
namespace {

const core::Logger LOG{"vexarin::database_pool::checkpoint"};

}  // namespace

core::Result<std::unique_ptr<WalCheckpointer>> WalCheckpointer::start(const std::filesystem::path& path,
                                                                      WalCheckpointLimits limits,
                                                                      WalCheckpointHooks hooks) {
    auto db = database::Database::open(path);
    if (!db) return db.take_error();
    return std::unique_ptr<WalCheckpointer>(new WalCheckpointer(std::move(*db), limits, std::move(hooks)));
}

WalCheckpointer::WalCheckpointer(database::Database db, WalCheckpointLimits limits, WalCheckpointHooks hooks)
    : db_(std::move(db)), limits_(limits), hooks_(std::move(hooks)), schedule_(limits) {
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

CheckpointSchedule::Due CheckpointSchedule::committed(int log_pages) {
    if (log_pages < last_pages_) {
        // The log started over.
        settle_from_ = 0;
        wake_from_ = 0;
        woken_at_ = 0;
    }
    last_pages_ = log_pages;
    if (log_pages >= limits_.bound_pages) return Due::restart;
    const int next_settle = std::max(limits_.settle_pages, settle_from_);
    if (log_pages >= next_settle) {
        settle_from_ = log_pages + limits_.wake_pages;
        return Due::settle;
    }
    if (log_pages < limits_.wake_pages) return Due::nothing;
    // The last wake before the writer's own checkpoint comes shortly before
    // it, so that the writer is left little to copy and sync.
    const int lead_from = next_settle - std::max(limits_.settle_lead_pages, 0);
    const bool lead_due = log_pages >= lead_from && woken_at_ < lead_from;
    if (!lead_due && log_pages < wake_from_) return Due::nothing;
    wake_from_ = log_pages + std::max(limits_.wake_step_pages, 1);
    woken_at_ = log_pages;
    return Due::wake_thread;
}

void WalCheckpointer::committed(int log_pages) {
    const auto due = schedule_.committed(log_pages);
    if (due == CheckpointSchedule::Due::nothing) return;
    if (due != CheckpointSchedule::Due::wake_thread) {
        // A full checkpoint outranks a passive one noted by an earlier commit.
        if (due_ != CheckpointSchedule::Due::restart) due_ = due;
        due_pages_ = log_pages;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (wanted_) return;
        wanted_ = true;
    }
    wake_.notify_one();
}

void WalCheckpointer::settle(sqlite3* writer) {
    if (due_ == CheckpointSchedule::Due::nothing) return;
    // Within a transaction the checkpoint would not see its own commit's
    // end: it waits for the next time the writer is between two.
    if (::sqlite3_get_autocommit(writer) == 0) return;
    // The thread is copying or syncing: the writer's syncs would wait behind
    // its own. It stays due, for the writer's next turn between two
    // transactions (the log only grows meanwhile, and a full checkpoint at
    // the bound waits the same way: the thread's turn is short next to it).
    std::unique_lock copying(copying_, std::try_to_lock);
    if (!copying.owns_lock()) return;
    const auto due = std::exchange(due_, CheckpointSchedule::Due::nothing);
    const int log_pages = due_pages_;
    if (due == CheckpointSchedule::Due::restart) {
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
    // Busy: another connection is checkpointing (never the thread, whose
    // turn the writer holds now); the writer does not wait for it.
    auto done = database::checkpoint_log(writer, database::CheckpointMode::passive);
    if (!done) {
        LOG.warn("⚠️ Write-ahead log at {} pages: checkpoint failed: {}", log_pages, done.error());
    } else if (!done->busy) {
        ++writer_settles_;
    }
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
        {
            std::lock_guard copying(copying_);
            if (hooks_.copying) hooks_.copying(true);
            copy_and_sync();
        }
        if (hooks_.copying) hooks_.copying(false);
    }
}

void WalCheckpointer::copy_and_sync() {
    auto done = database::checkpoint_log(db_.connection().getHandle(), database::CheckpointMode::passive);
    if (!done) {
        LOG.warn("⚠️ Write-ahead log checkpoint failed: {}", done.error());
        return;
    }
    ++checkpoints_;
    // Short of the log's end a checkpoint leaves the pages it copied
    // unsynced (SQLite syncs the main file only when one reaches the
    // end). Synced here, they are not left for the writer's own
    // checkpoint, which would otherwise sync everything this thread
    // copied since the log started over, with the writer waiting.
    if (done->copied_pages > 0) {
        if (auto synced = database::sync_main_file(db_.connection().getHandle()); !synced) {
            LOG.warn("⚠️ Syncing the database file after a checkpoint failed: {}", synced.error());
        }
    }
}

}  // namespace vexarin::database_pool
