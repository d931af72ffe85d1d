#include "database/wal_checkpoint.hpp"

#include <sqlite3.h>

namespace vexarin::database {

core::Result<CheckpointOutcome> checkpoint_log(sqlite3* handle, CheckpointMode mode) {
    CheckpointOutcome outcome;
    const int rc = ::sqlite3_wal_checkpoint_v2(
        handle, nullptr, mode == CheckpointMode::passive ? SQLITE_CHECKPOINT_PASSIVE : SQLITE_CHECKPOINT_RESTART,
        &outcome.log_pages, &outcome.copied_pages);
    if (rc == SQLITE_BUSY) {
        outcome.busy = true;
        return outcome;
    }
    if (rc != SQLITE_OK) return core::make_error(::sqlite3_errmsg(handle));
    return outcome;
}

}  // namespace vexarin::database
