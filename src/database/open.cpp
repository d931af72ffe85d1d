// Opening a connection to the main file: the file itself, the connection
// settings, and the once-per-process schema set-up.
#include <SQLiteCpp/Statement.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "core/log.hpp"
#include "database/database.hpp"
#include "database/schema_setup.hpp"
#include "database/sql.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::open"};

constexpr int kBusyTimeoutMs = 5000;
// Reading connections: 64 MiB of page cache, so per-mint scans over large
// transaction tables stay in memory between commits of the writer.
constexpr const char* kReadCacheSize = "PRAGMA cache_size = -65536";
// Writing connections: 64 MiB as well. Each feed trade lands on a random
// page of the signature index; with SQLite's 2 MiB those pages are read from
// the file again and again.
constexpr const char* kWriteCacheSize = "PRAGMA cache_size = -65536";

using FileId = std::pair<dev_t, ino_t>;

// Files whose schema this process has set up; guarded by setup_mutex(),
// which is also held for the whole set-up so two first opens never race.
std::mutex& setup_mutex() {
    static std::mutex m;
    return m;
}
std::set<FileId>& set_up_files() {
    static std::set<FileId> files;
    return files;
}

// The file exists with owner-only permissions before SQLite sees it (SQLite
// would create it with the umask's mode; its WAL and shared-memory files
// copy the database file's mode).
core::Result<FileId> create_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return core::make_error(fmt::format("Failed to open database file {}: {}", path.string(), std::strerror(errno)));
    }
    struct stat st {};
    int rc = ::fstat(fd, &st);
    int saved = errno;
    ::close(fd);
    if (rc != 0) {
        return core::make_error(fmt::format("Failed to open database file {}: {}", path.string(), std::strerror(saved)));
    }
    return FileId{st.st_dev, st.st_ino};
}

core::Status configure(SQLite::Database& db, bool reading, std::int64_t mmap_bytes) {
    ::sqlite3_extended_result_codes(db.getHandle(), 1);
    try {
        std::string mode = db.execAndGet("PRAGMA journal_mode = WAL").getString();
        if (mode != "wal") LOG.warn("⚠️ Database stays in journal mode {}: WAL is not available here", mode);
    } catch (const std::exception& e) {
        return core::Status::failure(e.what());
    }
    if (auto st = sql::exec(db, "PRAGMA synchronous = NORMAL"); !st) return st;
    if (!reading) {
        if (auto st = sql::exec(db, kWriteCacheSize); !st) return st;
    } else {
        if (auto st = sql::exec(db, kReadCacheSize); !st) return st;
        if (mmap_bytes > 0) {
            if (auto st = sql::exec(db, fmt::format("PRAGMA mmap_size = {}", mmap_bytes)); !st) return st;
        }
    }
    return {};
}

// A file that was deleted and created again can come back under the same
// inode number; its schema is then missing although the identity is known.
bool schema_present(SQLite::Database& db) {
    try {
        SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_tokens_metadata_mint'");
        return q.executeStep();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

core::Result<Database> Database::open(const std::filesystem::path& path, const OpenOptions& options) {
    auto file = create_file(path);
    if (!file) return file.take_error();

    std::unique_ptr<SQLite::Database> conn;
    try {
        conn = std::make_unique<SQLite::Database>(
            path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX, kBusyTimeoutMs);
    } catch (const std::exception& e) {
        return core::make_error(e.what());
    }
    Database db(std::move(conn), options);
    // Switching a fresh file to WAL needs the file to itself: two connections
    // switching at once get SQLITE_BUSY at once (SQLite does not wait there),
    // so the switch happens under the set-up lock as well.
    std::lock_guard lock(setup_mutex());
    if (auto st = configure(db.connection(), options.reading, options.read_mmap_bytes); !st) return st.take_error();
    if (!set_up_files().contains(*file) || !schema_present(db.connection())) {
        if (auto st = set_up_schema(db); !st) return st.take_error();
        set_up_files().insert(*file);
    }
    // A reading connection never writes: whatever statement reaches it, the
    // file stays as it is. Set after the schema set-up, which a first opener
    // runs whatever its role.
    if (options.reading) {
        if (auto st = sql::exec(db.connection(), "PRAGMA query_only = ON"); !st) return st.take_error();
    }
    return db;
}

std::optional<model::LiveTokenData> Database::cached_token(std::string_view mint) const {
    if (!token_cache_) return std::nullopt;
    return token_cache_->get_cached_token_mem(mint);
}

std::optional<core::Json> Database::debug_snapshot(const model::LiveTokenData& token) const {
    if (!debug_snapshot_) return std::nullopt;
    return debug_snapshot_(token);
}

void forget_schema_setups_for_testing() {
    std::lock_guard lock(setup_mutex());
    set_up_files().clear();
}

}  // namespace vexarin::database
