/*
 * Runs checkpoints and syncs the main file through SQLite's own file methods, turning its result
 * codes into the project's results.
 */
#include "database/wal_checkpoint.hpp"

#include <sqlite3.h>

#include "database/sql.hpp"

namespace vexarin::database {

core::Result<CheckpointOutcome> checkpoint_log(sqlite3* handle, CheckpointMode mode) {
    CheckpointOutcome outcome;
    // The null name makes the checkpoint cover every attached database, not just main.
    const int rc = ::sqlite3_wal_checkpoint_v2(
        handle, nullptr, mode == CheckpointMode::passive ? SQLITE_CHECKPOINT_PASSIVE : SQLITE_CHECKPOINT_RESTART,
        &outcome.log_pages, &outcome.copied_pages);
    // Busy is an outcome for the caller to read, so it is taken out before the general error
    // check.
    if (rc == SQLITE_BUSY) {
        outcome.busy = true;
        return outcome;
    }
    if (rc != SQLITE_OK) return sql::last_error(handle);
    return outcome;
}

core::Status sync_main_file(sqlite3* handle) {
    sqlite3_file* file = nullptr;
    int rc = ::sqlite3_file_control(handle, "main", SQLITE_FCNTL_FILE_POINTER, &file);
    if (rc != SQLITE_OK) return sql::code_error(rc);
    if (file == nullptr || file->pMethods == nullptr) return core::make_error("the main file is not open");
    rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
    if (rc != SQLITE_OK) return sql::code_error(rc);
    return {};
}

}  // namespace vexarin::database
