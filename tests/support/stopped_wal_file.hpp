// What a program working on a WAL-mode database leaves when it stops without
// its last close (killed, or crashed): its latest commits only in its log,
// the log's index beside it.
#pragma once

#include <SQLiteCpp/Database.h>

#include <filesystem>
#include <string>

namespace vexarin::testing {

// `sql` runs on a connection in `scratch` that never checkpoints; the file,
// its log (with `log`) and its index (with `index`) are copied to `file`
// while that connection still runs. Without the log, the copied file holds
// everything: it is checkpointed first.
inline void leave_stopped_wal_file(const std::filesystem::path& file, const std::filesystem::path& scratch,
                                   const std::string& sql, bool log, bool index) {
    const std::filesystem::path live = scratch / file.filename();
    SQLite::Database db(live, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
    db.exec(sql);
    if (!log) db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::filesystem::copy_file(live, file);
    if (log) std::filesystem::copy_file(live.string() + "-wal", file.string() + "-wal");
    if (index) std::filesystem::copy_file(live.string() + "-shm", file.string() + "-shm");
}

}  // namespace vexarin::testing
