// The write-ahead log's checkpoints, off the writer's thread.
//
// The writing connection commits into the log only (its automatic checkpoint
// is off: its commit hook reports here instead); copying the log back into the
// main file, and every sync that takes, is done by a thread of its own on a
// connection of its own. The thread is woken once the log holds `wake_pages`
// pages and then again each time the log has grown by a further
// `wake_step_pages` since it was last woken, and once more `settle_lead_pages`
// before the log is due to start over (below). Each checkpoint costs a sync
// of the log and of the main file (the thread syncs the main file itself
// after each one), so the thread copies a step's worth of pages at a time
// instead of running after every commit. Its steps are passive: they never
// wait for, nor hold up, the writer or a reader, and copy what no reader
// still needs.
//
// Under constant writes a passive checkpoint seldom finds the log copied to
// its end at the moment the writer starts its next transaction, and only then
// does the log start over. So once the log holds `settle_pages` pages the
// thread settles it: it copies and syncs what is there (the writer still
// writing), then waits for the writer to be between two transactions and holds
// it there while it copies and syncs the few pages committed meanwhile (a
// passive checkpoint that reaches the log's end), so that the writer's next
// commit writes the log from its start. The writer waits only for that last
// short copy, never for a checkpoint of its own. It settles again only after
// the log grew by another `wake_pages`. Should the log still reach
// `bound_pages` (readers holding old snapshots, a thread that cannot keep up),
// the writer's next transaction waits until the thread has run a full
// checkpoint (waiting up to its busy timeout for the readers), so the log
// starts again from its beginning: the log never grows without end.
//
// A checkpoint only copies committed pages, and SQLite syncs the log before
// copying and the main file before letting the log start over: a commit is
// never lost to one, and what a crash may lose stays what the log's
// synchronous mode allows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/result.hpp"
#include "database/database.hpp"
#include "database/wal_checkpoint.hpp"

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
    // Log pages from which the thread settles the log (holding the writer
    // between two transactions for its last copy), so that it starts over.
    int settle_pages = 16'000;
    // How far before the settle the thread is woken once more, whatever its
    // step: it then finds about this much left to copy before it settles.
    int settle_lead_pages = 250;
    // The settle's copies made while the writer still writes, at most, before
    // it holds the writer: another follows one that copied more than
    // `settle_hold_pages` (the pages committed during the next are what the
    // writer waits for).
    int settle_passes = 3;
    int settle_hold_pages = 64;
    // Log pages at which the writer waits for the thread's full checkpoint.
    int bound_pages = 64'000;
};

// What a commit that left the log at some size asks for (decided on the
// writer's thread, in its commit hook).
class CheckpointSchedule {
public:
    enum class Due {
        nothing,
        // Wake the checkpoint thread for a step.
        wake_thread,
        // The thread settles the log (its last copy between two transactions).
        settle,
        // The thread runs a full checkpoint before the writer's next
        // transaction (the log reached its bound).
        restart,
    };

    explicit CheckpointSchedule(WalCheckpointLimits limits) : limits_(limits) {}

    // After a commit: the log now holds `log_pages` pages.
    Due committed(int log_pages);

private:
    WalCheckpointLimits limits_;
    // The log's size after the last commit, the size from which the log is
    // settled again and the size that wakes the thread again.
    int last_pages_ = 0;
    int settle_from_ = 0;
    int wake_from_ = 0;
    // The log's size when the thread was last woken (0: not since the log
    // started over).
    int woken_at_ = 0;
};

// What the thread tells about its work, for tests that follow or hold it.
struct WalCheckpointHooks {
    enum class Checkpoint {
        // A passive copy and the sync after it, the writer writing meanwhile.
        step,
        // The last copy of a settle, the writer held between two transactions.
        settle,
        // A full checkpoint at the bound, the writer held likewise.
        restart,
    };
    // On the thread, after each checkpoint (and its sync), the writer let go.
    std::function<void(Checkpoint)> checkpointed;
    // On the thread, before it waits for the writer to be between two
    // transactions (a settle or a full checkpoint).
    std::function<void()> holding_writer;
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

    // The writer's hold on its connection over one transaction (or one write
    // request): the thread settles the log only while none is held.
    class WriterTurn {
    public:
        WriterTurn() = default;
        WriterTurn(WriterTurn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        WriterTurn& operator=(WriterTurn&&) = delete;
        ~WriterTurn() {
            if (owner_ != nullptr) owner_->end_turn();
        }

    private:
        friend class WalCheckpointer;
        explicit WriterTurn(WalCheckpointer* owner) : owner_(owner) {}
        WalCheckpointer* owner_ = nullptr;
    };

    // On the writer's thread, before it writes: waits while the thread holds
    // the writer (a settle's last copy), and after a commit that reached the
    // bound until the thread's full checkpoint has run.
    WriterTurn writer_turn();

    // After each commit of the writing connection, on its thread (its log
    // hook): the log now holds `log_pages` pages. Wakes the thread when the
    // schedule asks for a checkpoint.
    void committed(int log_pages);

    // The thread's steps, the settles that let the log start over, and its
    // full checkpoints at the bound.
    std::uint64_t checkpoints() const { return checkpoints_.load(); }
    std::uint64_t settles() const { return settles_.load(); }
    std::uint64_t restarts() const { return restarts_.load(); }

private:
    WalCheckpointer(database::Database db, WalCheckpointLimits limits, WalCheckpointHooks hooks);
    void run();
    void end_turn();
    // One passive checkpoint of the thread and the sync of the main file after
    // it; the pages it copied (none when it failed).
    int copy_and_sync();
    // A checkpoint with the writer held between two transactions.
    void holding_writer(database::CheckpointMode mode);
    void settle();
    void restart();

    database::Database db_;
    const WalCheckpointLimits limits_;
    const WalCheckpointHooks hooks_;
    std::mutex mutex_;
    // The thread waits on `wake_` for work and for the writer's turn to end;
    // the writer waits on `turns_` for the thread to let it go.
    std::condition_variable wake_;
    std::condition_variable turns_;
    CheckpointSchedule::Due wanted_ = CheckpointSchedule::Due::nothing;
    bool stopping_ = false;
    bool writer_in_turn_ = false;
    bool holding_wanted_ = false;
    bool holding_ = false;
    // Full checkpoints asked for and run (tried) so far.
    std::uint64_t restarts_asked_ = 0;
    std::uint64_t restarts_tried_ = 0;
    std::atomic<std::uint64_t> checkpoints_{0};
    std::atomic<std::uint64_t> settles_{0};
    std::atomic<std::uint64_t> restarts_{0};
    // The writer's thread only: when its commits ask for checkpoints, and
    // whether its next turn waits for a full checkpoint.
    CheckpointSchedule schedule_;
    bool bound_reached_ = false;
    int log_pages_ = 0;
    std::thread thread_;
};

}  // namespace vexarin::database_pool
