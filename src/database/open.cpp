// Opening a connection to the main file: the file itself, the connection
// settings, and the once-per-process schema set-up.
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/process_state.hpp"
#include "database/closed_money_aggregate.hpp"
#include "database/database.hpp"
#include "database/file_check.hpp"
#include "database/file_opens.hpp"
#include "database/schema_setup.hpp"
#include "database/sqlite_library.hpp"
#include "database/sql.hpp"
#include "database/whole_file.hpp"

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

// Files whose schema this process has set up; read and changed under the
// hold on file opens (database/file_opens.hpp), which is also held for the
// whole set-up so two first opens never race.
struct SchemaSetups {
    std::set<FileId> files;
};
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

// The connection's settings; none of them writes to the file.
core::Status configure(SQLite::Database& db, bool reading, std::int64_t mmap_bytes) {
    ::sqlite3_extended_result_codes(db.getHandle(), 1);
    if (auto st = register_closed_money_aggregate(db); !st) return st;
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

// The writing connection that sets the file up puts it in WAL mode once its
// schema is complete, and the file keeps it; a file whose set-up failed keeps
// the journal mode it had.
core::Status switch_to_wal(SQLite::Database& db) {
    try {
        std::string mode = db.execAndGet("PRAGMA journal_mode = WAL").getString();
        if (mode != "wal") LOG.warn("⚠️ Database stays in journal mode {}: WAL is not available here", mode);
        return {};
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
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

// Whether this process has set the file at the path up.
bool known(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && set_up_files().contains(FileId{st.st_dev, st.st_ino});
}

// The whole schema in one transaction, then WAL mode.
core::Status set_up(Database& db) {
    if (auto st = set_up_schema(db); !st) return st;
    return switch_to_wal(db.connection());
}

// Makes the Database of a connection (its constructor is private to it).
using MakeDatabase = std::function<Database(std::unique_ptr<SQLite::Database>)>;

// A connection configured for its use: reading ones are read-only and map
// up to `mmap_bytes` of the file.
core::Result<Database> connect_configured(const std::filesystem::path& path, bool reading, std::int64_t mmap_bytes,
                                          const MakeDatabase& make) {
    auto conn = connect(path, reading);
    if (!conn) return conn.take_error();
    Database db = make(std::move(*conn));
    if (auto st = configure(db.connection(), reading, mmap_bytes); !st) return st.take_error();
    return db;
}

core::Result<Database> connect_writing(const std::filesystem::path& path, const MakeDatabase& make) {
    return connect_configured(path, false, 0, make);
}

core::Result<Database> connect_reading(const std::filesystem::path& path, const OpenOptions& options,
                                       const MakeDatabase& make) {
    return connect_configured(path, true, options.read_mmap_bytes, make);
}

// A writing connection on a file whose schema is set up. The file check runs
// before the first statement that could write (database/file_check.hpp): a
// file that is not the agent's is refused as it is, and no connection of the
// agent ever reads it (reading a file in WAL mode would make its index beside
// it). `built`, when given, learns the identity of a file this open made.
core::Result<Database> open_writing(const std::filesystem::path& path, const MakeDatabase& make,
                                    std::optional<core::FileIdentity>* built = nullptr) {
    if (known(path)) {
        auto db = connect_writing(path, make);
        if (!db || schema_present(db->connection())) return db;
    }
    auto kind = inspect_database_file(path);
    if (!kind) return kind.take_error();
    if (*kind != DatabaseFileKind::agent) {
        // A new file appears whole: built aside and renamed into place.
        auto made = build_whole_file(path, *kind == DatabaseFileKind::empty, [&](const std::filesystem::path& temp) {
            auto db = connect_writing(temp, make);
            if (!db) return core::Status(db.take_error());
            return set_up(*db);
        });
        if (!made) {
            return core::make_error(fmt::format("Failed to open database file {}: {}", path.string(), made.error()),
                                    made.take_error().kind);
        }
        if (built) *built = *made;
    }
    auto db = connect_writing(path, make);
    if (!db) return db;
    if (*kind == DatabaseFileKind::agent) {
        if (auto st = set_up(*db); !st) return st.take_error();
    } else {
        // Its first read, which maps the log's index, is made under the hold
        // as well.
        (void)schema_present(db->connection());
    }
    auto file = file_id(path);
    if (!file) return file.take_error();
    set_up_files().insert(*file);
    return db;
}

}  // namespace

core::Result<Database> Database::open(const std::filesystem::path& path, const OpenOptions& options) {
    // Held from the file check to the end of the set-up, the connection's
    // first read made (database/file_opens.hpp): a file this process
    // creates is closed once, with no connection of the process on it yet;
    // two first opens never run the set-up at once; and switching a fresh
    // file to WAL, which needs the file to itself (two connections switching
    // at once both get SQLITE_BUSY, SQLite does not wait there), never meets
    // another opener.
    const auto hold = hold_file_opens();
    const MakeDatabase make = [&options](std::unique_ptr<SQLite::Database> conn) {
        return Database(std::move(conn), options);
    };
    if (!options.reading) return open_writing(path, make);

    // A reading connection never writes, whatever statement reaches it: it
    // is opened read-only. The set-up it cannot run itself goes through a
    // writing connection of its own first, which also leaves the file in
    // WAL mode.
    if (known(path)) {
        auto reader = connect_reading(path, options, make);
        if (!reader || schema_present(reader->connection())) return reader;
    }
    if (auto writer = open_writing(path, make); !writer) return writer.take_error();
    return connect_reading(path, options, make);
}

std::optional<model::LiveTokenData> Database::cached_token(std::string_view mint) const {
    if (!token_cache_) return std::nullopt;
    return token_cache_->get_cached_token_mem(mint);
}

std::optional<core::Json> Database::debug_snapshot(const model::LiveTokenData& token) const {
    if (!debug_snapshot_) return std::nullopt;
    return debug_snapshot_(token);
}

core::Status Database::set_up_file(const std::filesystem::path& path, std::optional<core::FileIdentity>& built) {
    const auto hold = hold_file_opens();
    const OpenOptions options;
    const MakeDatabase make = [&options](std::unique_ptr<SQLite::Database> conn) {
        return Database(std::move(conn), options);
    };
    auto db = open_writing(path, make, &built);
    if (!db) return db.take_error();
    return core::Status::success();
}

void forget_schema_setups_for_testing() {
    const auto hold = hold_file_opens();
    set_up_files().clear();
}

}  // namespace vexarin::database
