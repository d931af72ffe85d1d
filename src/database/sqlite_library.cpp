#include "database/sqlite_library.hpp"

#include <sqlite3.h>

#include <mutex>

namespace vexarin::database {

bool configure_sqlite_library() {
    static std::once_flag once;
    static bool applied = false;
    std::call_once(once, [] {
        // Only before the library starts: sqlite3_config refuses (SQLITE_MISUSE)
        // once any connection has been opened.
        applied = ::sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    });
    return applied;
}

}  // namespace vexarin::database
