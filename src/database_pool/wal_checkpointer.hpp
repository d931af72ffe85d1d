// The write-ahead log's checkpoints, off the writer's thread.
//
// The writing connection commits into the log only; copying the log back
// into the main file (and syncing it) is done by a thread of its own on a
// connection of its own, woken once the log holds `wake_pages` pages and
// then again each time the log has grown by a further `wake_step_pages`
// since it was last woken, and once more `settle_lead_pages` before the
// writer's own checkpoint (below) is due. Each checkpoint costs a sync of the log and of
// the main file (the thread syncs the main file itself after each one), so
// the thread copies a step's worth of pages at a time instead of running
// after every commit. Its checkpoints are passive: they never wait for, nor
// hold up, the writer or a reader, and copy what no reader still needs.
//
// Under constant writes the thread's checkpoints seldom find the log copied
// to its end at the moment the writer starts its next transaction, and only
// then does the log start over. So once the log holds `settle_pages` pages
// the writer runs a passive checkpoint itself between two transactions: the
// thread has copied and synced nearly everything already, the writer copies
// and syncs the rest (about `settle_lead_pages` pages), and its next
// commit writes the log from its start. It tries again only
// after the log grew by another `wake_pages`. Should the log still reach
// `bound_pages` (readers holding old snapshots, a checkpoint that cannot keep
// up), the writer runs a full checkpoint instead, waiting up to its busy
// timeout, so the log starts again from its beginning: the log never grows
// without end.
//
// The writer's own checkpoints run after the commit's callers have their
// answers: the commit only notes that one is due (`committed`), and the
// write worker runs it (`settle`) once it has answered the requests of that
// commit, before it begins its next transaction. While the thread copies or
// syncs, the writer's own checkpoint waits for a later turn instead: its
// syncs would queue behind the thread's in the file system (a sync of the
// main file under load takes tens, at times hundreds of milliseconds), and
// the writer, with every feed trade behind it, would wait that long.
//
// A checkpoint only copies committed pages: a commit is never lost to one,
// and what a crash may lose stays what the log's synchronous mode allows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/result.hpp"
#include "database/database.hpp"

struct sqlite3;

namespace vexarin::database_pool {

struct WalCheckpointLimits {
    // Log pages (4 KiB each) that wake the checkpoint thread.
    int wake_pages = 2000;
    // The log's further growth, since the thread was last woken, that wakes
    // it again. Each of the thread's checkpoints costs two syncs whatever it
    // copies, and a page written again and again (the newest leaf of the
    // time index, page 1) is copied once per checkpoint: a few large steps
    // cost the disk less than many small ones.
    int wake_step_pages = 1000;
    // Log pages from which the writer finishes the copying itself (passive).
    // Each time costs the writer, and every feed trade behind it, two syncs;
    // a larger log between two of them makes them rarer.
    int settle_pages = 16'000;
    // How far before the writer's own checkpoint the thread is woken once
    // more, whatever its step: the writer then finds about this much left to
    // copy and sync, not a whole step.
    int settle_lead_pages = 250;
    // Log pages at which the writer runs a full checkpoint itself.
    int bound_pages = 64'000;
};

// What a commit that left the log at some size asks for: the decisions of
// the writer's thread, apart from the checkpoints themselves.
class CheckpointSchedule {
public:
    enum class Due {
        nothing,
        // Wake the checkpoint thread.
        wake_thread,
        // The writer copies the rest itself (passive), between two transactions.
        settle,
        // The writer runs a full checkpoint (the log reached its bound).
        restart,
    };

    explicit CheckpointSchedule(WalCheckpointLimits limits) : limits_(limits) {}

    // After a commit: the log now holds `log_pages` pages.
    Due committed(int log_pages);

private:
    WalCheckpointLimits limits_;
    // The log's size after the last commit, the size from which the writer
    // settles again and the size that wakes the thread again.
    int last_pages_ = 0;
    int settle_from_ = 0;
    int wake_from_ = 0;
    // The log's size when the thread was last woken (0: not since the log
    // started over).
    int woken_at_ = 0;
};

// What the thread tells about its work, for tests that hold it there.
struct WalCheckpointHooks {
    // On the thread: true once it holds its turn to copy (before its
    // checkpoint), false once it has let go of it (after the sync).
    std::function<void(bool)> copying;
};

class WalCheckpointer {
public:
    // Opens its connection to the file at `path` and starts its thread.
    static core::Result<std::unique_ptr<WalCheckpointer>> start(const std::filesystem::path& path,
                                                                WalCheckpointLimits limits,
                                                                WalCheckpointHooks hooks = {});
    // Stops the thread, after the checkpoint it runs or was asked for.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // After each commit of the writing connection, on its thread (its log
    // hook): the log now holds `log_pages` pages. Wakes the thread, or notes
    // the writer's own checkpoint for `settle`.
    void committed(int log_pages);
    // On the writer's thread, outside a transaction (after answering what it
    // committed): runs the writer's own checkpoint, when one is due and the
    // thread is not copying; otherwise it stays due for a later call.
    void settle(sqlite3* writer);

    // Checkpoints run by the thread, full ones run by the writer, and passive
    // ones the writer ran to let the log start over.
    std::uint64_t checkpoints() const { return checkpoints_.load(); }
    std::uint64_t writer_checkpoints() const { return writer_checkpoints_.load(); }
    std::uint64_t writer_settles() const { return writer_settles_.load(); }

private:
    WalCheckpointer(database::Database db, WalCheckpointLimits limits, WalCheckpointHooks hooks);
    void run();
    // One checkpoint of the thread and the sync after it.
    void copy_and_sync();

    database::Database db_;
    const WalCheckpointLimits limits_;
    const WalCheckpointHooks hooks_;
    // Held by the thread over a checkpoint and its sync, and by the writer
    // over its own checkpoint (which never waits for it).
    std::mutex copying_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false;
    bool stopping_ = false;
    std::atomic<std::uint64_t> checkpoints_{0};
    std::atomic<std::uint64_t> writer_checkpoints_{0};
    std::atomic<std::uint64_t> writer_settles_{0};
    // The writer's thread only: when its commits ask for checkpoints, and
    // which one of its own is due.
    CheckpointSchedule schedule_;
    CheckpointSchedule::Due due_ = CheckpointSchedule::Due::nothing;
    int due_pages_ = 0;
    std::thread thread_;
};

}  // namespace vexarin::database_pool
