// Opening a connection to the main file: the file itself, the connection
// settings, and the once-per-process schema set-up.
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/process_state.hpp"
#include "database/closed_money_aggregate.hpp"
#include "database/database.hpp"
#include "database/private_file.hpp"
#include "database/schema_setup.hpp"
#include "database/sqlite_library.hpp"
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

// Files whose schema this process has set up; the mutex is also held for the
// whole set-up so two first opens never race.
struct SchemaSetups {
    std::mutex mutex;
    std::set<FileId> files;
};
std::mutex& setup_mutex() { return core::state<SchemaSetups>().mutex; }
std::set<FileId>& set_up_files() { return core::state<SchemaSetups>().files; }

// The identity of the file at the path, taken while a connection has it
// open (so its inode number is not reused meanwhile). Taken by path: opening
// the file to look at it would mean closing it again, which drops every
// POSIX lock this process holds on it.
core::Result<FileId> file_id(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return core::make_error(fmt::format("Failed to open database file {}: {}", path.string(), std::strerror(errno)));
    }
    return FileId{st.st_dev, st.st_ino};
}

core::Result<std::unique_ptr<SQLite::Database>> connect(const std::filesystem::path& path, bool read_only) {
    // Never OPEN_CREATE: the file was created (0600) before; a file deleted
    // since is not silently created again with the umask's mode.
    const int mode = read_only ? SQLite::OPEN_READONLY : SQLite::OPEN_READWRITE;
    (void)configure_sqlite_library();
    std::unique_ptr<SQLite::Database> db;
    try {
        db = std::make_unique<SQLite::Database>(path, mode | SQLite::OPEN_NOMUTEX, kBusyTimeoutMs);
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    // SQLite opens a file it may not write read-only without a word; the
    // writer would only learn so at its first write.
    if (!read_only && ::sqlite3_db_readonly(db->getHandle(), "main") == 1) {
        return core::make_error(fmt::format("Failed to open database file {}: {}", path.string(), std::strerror(EACCES)));
    }
    return db;
}

core::Status configure(SQLite::Database& db, bool reading, std::int64_t mmap_bytes) {
    ::sqlite3_extended_result_codes(db.getHandle(), 1);
    if (auto st = register_closed_money_aggregate(db); !st) return st;
    // The writing connection that sets the file up puts it in WAL mode, which
    // the file keeps; a reading connection cannot change the mode.
    if (!reading) {
        try {
            std::string mode = db.execAndGet("PRAGMA journal_mode = WAL").getString();
            if (mode != "wal") LOG.warn("⚠️ Database stays in journal mode {}: WAL is not available here", mode);
        } catch (const std::exception& e) {
            return sql::error_from(e);
        }
    }
    if (auto st = sql::exec(db, "PRAGMA synchronous = NORMAL"); !st) return st;
    if (!reading) {
        if (auto st = sql::exec(db, kWriteCacheSize); !st) return st;
    } else {
        if (auto st = sql::exec(db, kReadCacheSize); !st) return st;
        if (mmap_bytes > 0) {
            if (auto st = sql::exec(db, fmt::format("PRAGMA mmap_size = {}", mmap_bytes)); !st) return st;
        }
        // Read-only already; query-only keeps the temporary schema unwritten
        // as well.
        if (auto st = sql::exec(db, "PRAGMA query_only = ON"); !st) return st;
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
    // Held from the file's creation to the end of the set-up: a file this
    // process creates is closed once, with no connection of the process on
    // it yet; two first opens never run the set-up at once; and switching a
    // fresh file to WAL, which needs the file to itself (two connections
    // switching at once both get SQLITE_BUSY, SQLite does not wait there),
    // never meets another opener.
    std::lock_guard lock(setup_mutex());
    if (auto made = create_private_file(path); !made) {
        return core::make_error(fmt::format("Failed to open database file {}: {}", path.string(), made.error()));
    }

    // A writing connection in WAL mode, on a file whose schema is set up.
    auto open_writing = [&]() -> core::Result<Database> {
        auto conn = connect(path, false);
        if (!conn) return conn.take_error();
        Database db(std::move(*conn), options);
        if (auto st = configure(db.connection(), false, 0); !st) return st.take_error();
        auto file = file_id(path);
        if (!file) return file.take_error();
        if (!set_up_files().contains(*file) || !schema_present(db.connection())) {
            if (auto st = set_up_schema(db); !st) return st.take_error();
            set_up_files().insert(*file);
        }
        return db;
    };
    if (!options.reading) return open_writing();

    // A reading connection never writes, whatever statement reaches it: it
    // is opened read-only. The set-up it cannot run itself goes through a
    // writing connection of its own first, which also leaves the file in
    // WAL mode.
    auto open_reading = [&]() -> core::Result<Database> {
        auto conn = connect(path, true);
        if (!conn) return conn.take_error();
        Database db(std::move(*conn), options);
        if (auto st = configure(db.connection(), true, options.read_mmap_bytes); !st) return st.take_error();
        return db;
    };
    {
        auto reader = open_reading();
        if (!reader) return reader;
        auto file = file_id(path);
        if (!file) return file.take_error();
        if (set_up_files().contains(*file) && schema_present(reader->connection())) return reader;
    }
    if (auto writer = open_writing(); !writer) return writer.take_error();
    return open_reading();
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
