#include "database_pool/wal_checkpointer.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "core/log.hpp"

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
    wake_.notify_all();
    turns_.notify_all();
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
    // The last wake before the settle comes shortly before it, so that the
    // settle is left little to copy and sync.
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
    {
        std::lock_guard lock(mutex_);
        if (due == CheckpointSchedule::Due::restart) {
            // Asked once per spell at the bound: the writer's next turn waits
            // for it, and the next commit at the bound asks again.
            if (!bound_reached_) ++restarts_asked_;
            bound_reached_ = true;
        }
        log_pages_ = log_pages;
        // A full checkpoint outranks a settle, a settle a step.
        if (static_cast<int>(due) <= static_cast<int>(wanted_)) return;
        wanted_ = due;
    }
    wake_.notify_all();
}

WalCheckpointer::WriterTurn WalCheckpointer::writer_turn() {
    std::unique_lock lock(mutex_);
    if (bound_reached_) {
        bound_reached_ = false;
        const std::uint64_t asked = restarts_asked_;
        turns_.wait(lock, [&] { return restarts_tried_ >= asked || stopping_; });
    }
    turns_.wait(lock, [this] { return (!holding_wanted_ && !holding_) || stopping_; });
    writer_in_turn_ = true;
    return WriterTurn(this);
}

void WalCheckpointer::end_turn() {
    bool wanted = false;
    {
        std::lock_guard lock(mutex_);
        writer_in_turn_ = false;
        wanted = holding_wanted_;
    }
    if (wanted) wake_.notify_all();
}

void WalCheckpointer::run() {
    for (;;) {
        CheckpointSchedule::Due wanted = CheckpointSchedule::Due::nothing;
        bool stopping = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return wanted_ != CheckpointSchedule::Due::nothing || stopping_; });
            stopping = stopping_;
            wanted = std::exchange(wanted_, CheckpointSchedule::Due::nothing);
        }
        // A checkpoint asked for before the end still runs.
        switch (wanted) {
            case CheckpointSchedule::Due::nothing: break;
            case CheckpointSchedule::Due::wake_thread:
                copy_and_sync();
                if (hooks_.checkpointed) hooks_.checkpointed(WalCheckpointHooks::Checkpoint::step);
                break;
            case CheckpointSchedule::Due::settle: settle(); break;
            case CheckpointSchedule::Due::restart: restart(); break;
        }
        if (stopping) break;
    }
}

int WalCheckpointer::copy_and_sync() {
    auto done = database::checkpoint_log(db_.connection().getHandle(), database::CheckpointMode::passive);
    if (!done) {
        LOG.warn("⚠️ Write-ahead log checkpoint failed: {}", done.error());
        return 0;
    }
    ++checkpoints_;
    // Short of the log's end a checkpoint leaves the pages it copied
    // unsynced (SQLite syncs the main file only when one reaches the
    // end). Synced here, they are not left for the settle's last copy,
    // which would otherwise sync everything copied since the log started
    // over, with the writer held.
    if (done->copied_pages > 0) {
        if (auto synced = database::sync_main_file(db_.connection().getHandle()); !synced) {
            LOG.warn("⚠️ Syncing the database file after a checkpoint failed: {}", synced.error());
        }
    }
    return done->copied_pages;
}

void WalCheckpointer::settle() {
    // Copies while the writer goes on writing, until one is left with few
    // pages to copy: those committed during the last are what the writer
    // will wait for.
    int copied_before = -1;
    for (int pass = 0; pass < std::max(limits_.settle_passes, 0); ++pass) {
        const int copied = copy_and_sync();
        const bool few = copied_before >= 0 && copied - copied_before <= limits_.settle_hold_pages;
        if (copied < copied_before) break;  // the log started over meanwhile
        copied_before = copied;
        if (few) break;
    }
    holding_writer(database::CheckpointMode::passive);
}

void WalCheckpointer::restart() { holding_writer(database::CheckpointMode::restart); }

void WalCheckpointer::holding_writer(database::CheckpointMode mode) {
    const bool full = mode == database::CheckpointMode::restart;
    if (hooks_.holding_writer) hooks_.holding_writer();
    int log_pages = 0;
    {
        std::unique_lock lock(mutex_);
        holding_wanted_ = true;
        wake_.wait(lock, [this] { return !writer_in_turn_; });
        holding_wanted_ = false;
        holding_ = true;
        log_pages = log_pages_;
    }
    // The writer is between two transactions: a passive checkpoint now
    // reaches the log's end unless a reader still needs part of it, and a
    // full one waits (its busy timeout) for such readers.
    auto done = database::checkpoint_log(db_.connection().getHandle(), mode);
    if (!done) {
        LOG.warn("⚠️ Write-ahead log at {} pages: {} failed: {}", log_pages, full ? "full checkpoint" : "checkpoint",
                 done.error());
    } else if (done->busy) {
        if (full) LOG.warn("⚠️ Write-ahead log at {} pages: full checkpoint held back by a reader", log_pages);
    } else if (full) {
        ++restarts_;
    } else if (done->copied_pages == done->log_pages) {
        ++settles_;
    }
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
        if (full) ++restarts_tried_;
    }
    turns_.notify_all();
    if (hooks_.checkpointed) {
        hooks_.checkpointed(full ? WalCheckpointHooks::Checkpoint::restart : WalCheckpointHooks::Checkpoint::settle);
    }
}

}  // namespace vexarin::database_pool
