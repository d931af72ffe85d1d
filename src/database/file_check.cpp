#include "database/file_check.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "database/sql.hpp"
#include "database/sqlite_library.hpp"

namespace vexarin::database {
namespace {

namespace fs = std::filesystem;

core::Error refusal(const fs::path& path, const std::string& reason) {
    return core::Error{fmt::format("Failed to open database file {}: {}", path.string(), reason)};
}

core::Error not_ours(const fs::path& path, std::string_view why) {
    return core::Error{fmt::format(
        "{} is not a Vexarin database: {}; it is left as it is: choose a new file or a Vexarin database",
        path.string(), why)};
}

// The tables an agent database has held from its first version, with the
// columns each has had from the start (later columns may still be missing in
// an old file, and the set-up adds them).
struct AgentTable {
    const char* name;
    std::array<const char*, 7> columns;  // nullptr after the last
};
constexpr std::array<AgentTable, 3> kAgentTables{{
    {"raw_transactions", {"mint", "timestamp", "signature"}},
    {"tokens_metadata", {"mint", "uri", "fetched_at"}},
    {"trades", {"id", "mint", "amount_sol", "buy_price", "open_date", "status", "mode"}},
}};

bool exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// An SQLite URI naming the file byte for byte: everything but unreserved
// characters and '/' percent-encoded, so that no '?', '#' or '%' of the path
// is read as URI syntax.
std::string file_uri(const fs::path& path, std::string_view parameters) {
    std::string uri = "file:";
    for (const unsigned char c : path.string()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += fmt::format("%{:02X}", c);
        }
    }
    uri += '?';
    uri += parameters;
    return uri;
}

// A read-only connection that leaves no trace. Without a log or journal
// beside it the file holds all its content, and an immutable connection
// reads it without making a -wal or -shm file (a plain read-only one on a
// file in WAL mode would make both and leave them). With one beside it,
// another program may be at work: a plain read-only connection sees its
// latest commits through the side files that are there already.
SQLite::Database open_to_look(const fs::path& path) {
    const int flags = SQLite::OPEN_READONLY | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX;
    const bool side_file = exists(path.string() + "-wal") || exists(path.string() + "-journal");
    return SQLite::Database(file_uri(path, side_file ? "mode=ro" : "mode=ro&immutable=1"), flags);
}

bool has_agent_tables(SQLite::Database& db) {
    for (const auto& table : kAgentTables) {
        SQLite::Statement is_table(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
        is_table.bind(1, table.name);
        if (!is_table.executeStep()) return false;
        auto columns = sql::table_columns(db, table.name);
        if (!columns) return false;
        for (const char* column : table.columns) {
            if (column != nullptr && !sql::contains(*columns, column)) return false;
        }
    }
    return true;
}

core::Result<DatabaseFileKind> inspect_existing(const fs::path& path, off_t size) {
    // Zero bytes is what SQLite itself makes of a new file before its first write.
    if (size == 0) return DatabaseFileKind::empty;
    (void)configure_sqlite_library();
    try {
        SQLite::Database db = open_to_look(path);
        const auto id = db.execAndGet("PRAGMA application_id").getInt();
        if (id == kVexarinApplicationId) return DatabaseFileKind::agent;
        if (id != 0) return not_ours(path, "another program's application id is in its header");
        if (db.execAndGet("SELECT COUNT(*) FROM sqlite_master").getInt64() == 0) return DatabaseFileKind::empty;
        if (has_agent_tables(db)) return DatabaseFileKind::agent;
        return not_ours(path, "it holds tables another program made");
    } catch (const std::exception& e) {
        return refusal(path, sql::error_from(e).message);
    }
}

}  // namespace

core::Result<DatabaseFileKind> inspect_database_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return refusal(path, std::strerror(EISDIR));
        if (!S_ISREG(st.st_mode)) return refusal(path, "not a regular file");
        return inspect_existing(path, st.st_size);
    }
    if (errno != ENOENT) return refusal(path, std::strerror(errno));
    // The folders the setup would create stop at the first one that exists.
    for (fs::path above = path.parent_path(); !above.empty(); above = above.parent_path()) {
        if (::stat(above.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return refusal(path, fmt::format("{} is not a directory", above.string()));
            return DatabaseFileKind::absent;
        }
        if (errno != ENOENT) return refusal(path, std::strerror(errno));
        if (above == above.parent_path()) break;
    }
    return DatabaseFileKind::absent;
}

core::Status check_database_file(const fs::path& path) {
    auto kind = inspect_database_file(path);
    if (!kind) return kind.take_error();
    return core::Status::success();
}

}  // namespace vexarin::database
