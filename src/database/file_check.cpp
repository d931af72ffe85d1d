#include "database/file_check.hpp"

#include <SQLiteCpp/Database.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "database/sql.hpp"
#include "database/sqlite_library.hpp"

namespace vexarin::database {
namespace {

core::Status refusal(const std::filesystem::path& path, const std::string& reason) {
    return core::Status::failure(fmt::format("Failed to open database file {}: {}", path.string(), reason));
}

// Read-only, never created: SQLite reads the header and the schema and
// refuses a file of another kind before anything could be written to it.
core::Status check_existing(const std::filesystem::path& path) {
    (void)configure_sqlite_library();
    try {
        SQLite::Database db(path, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX);
        (void)db.execAndGet("PRAGMA schema_version").getInt();
    } catch (const std::exception& e) {
        return refusal(path, sql::error_from(e).message);
    }
    return core::Status::success();
}

}  // namespace

core::Status check_database_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return refusal(path, std::strerror(EISDIR));
        if (!S_ISREG(st.st_mode)) return refusal(path, "not a regular file");
        return check_existing(path);
    }
    if (errno != ENOENT) return refusal(path, std::strerror(errno));
    // The folders the setup would create stop at the first one that exists.
    for (std::filesystem::path above = path.parent_path(); !above.empty(); above = above.parent_path()) {
        if (::stat(above.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return refusal(path, fmt::format("{} is not a directory", above.string()));
            return core::Status::success();
        }
        if (errno != ENOENT) return refusal(path, std::strerror(errno));
        if (above == above.parent_path()) break;
    }
    return core::Status::success();
}

}  // namespace vexarin::database
