#include "database/file_check.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sys/stat.h>

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "database/file_opens.hpp"
#include "database/look_vfs.hpp"
#include "database/sql.hpp"
#include "database/sqlite_library.hpp"

namespace vexarin::database {
namespace {

namespace fs = std::filesystem;

core::Error refusal(const fs::path& path, const std::string& reason) {
    return core::Error{fmt::format("Failed to open database file {}: {}", path.string(), reason)};
}

// The one refusal that says the file is another program's (its kind says so).
core::Error not_ours(const fs::path& path, std::string_view why) {
    return core::make_error(
        fmt::format("{} is not a Vexarin database: {}; it is left as it is: choose a new file or a Vexarin database",
                    path.string(), why),
        core::ErrorKind::not_agent_database);
}

// The tables every version of the agent has created at every opening of its
// file, each with the columns it has had in every version (later columns may
// be missing in an older file; the set-up adds them). An older file without
// the agent's mark is known by all of them together with the global settings
// row each opening seeds: a file that only copies some names of the agent's
// first tables, or their names and columns without that row, is another
// program's, and the set-up, whose statements rely on all of it, never runs on
// it.
struct AgentTable {
    const char* name;
    std::vector<const char*> columns;
};
const std::array<AgentTable, 8>& agent_tables() {
    static const std::array<AgentTable, 8> tables{{
        {"raw_transactions",
         {"signature", "mint", "token_amount", "sol_amount", "v_tokens_in_bonding_curve", "v_sol_in_bonding_curve",
          "price", "market_cap_sol", "pool", "timestamp"}},
        {"tokens_metadata",
         {"mint", "name", "symbol", "image", "description", "created_on", "twitter", "telegram", "website", "uri",
          "fetched_at"}},
        {"trades",
         {"id", "mint", "symbol", "name", "amount_sol", "buy_price", "sell_price", "open_date", "close_date", "status",
          "mode", "signature", "max_change_pct", "auto", "auto_sell_forbidden", "image", "current_price", "change_pct",
          "pnl", "buy_snapshot", "sell_snapshot", "take_profit_mode", "original_token_amount",
          "remaining_token_amount", "total_sold_sol", "steps_json"}},
        {"custom_configs", {"key", "config", "updated_at"}},
        {"global_trading_config", {"id", "buy_amount_sol", "max_trades_per_token", "max_concurrent_trades"}},
        {"strategy_configs", {"strategy_name"}},
        {"active_strategy", {"id", "strategy_name"}},
        {"config", {"key", "value"}},
    }};
    return tables;
}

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

// A connection that leaves no trace, through the look-only VFS
// (database/look_vfs.hpp). Without a log or journal beside it the file holds
// all its content and is read as immutable. With one beside it, another
// program may be at work, or may have stopped half-way: the connection reads
// the file as that program will find it (the log through its index when that
// is there, a journal's rollback in memory), which it may only do opened
// read-write; the VFS still writes nothing.
SQLite::Database open_to_look(const fs::path& path) {
    // A writer of another program may hold the file for a moment.
    constexpr int kBusyTimeoutMs = 2000;
    const bool side_file = exists(path.string() + "-wal") || exists(path.string() + "-journal");
    if (!side_file) {
        return SQLite::Database(file_uri(path, "mode=ro&immutable=1"),
                                SQLite::OPEN_READONLY | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX, kBusyTimeoutMs,
                                look_vfs());
    }
    SQLite::Database db(file_uri(path, "readonly_shm=1"),
                        SQLite::OPEN_READWRITE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX, kBusyTimeoutMs, look_vfs());
    // No checkpoint at closing (it would only fill memory), and no statement
    // of this connection writes.
    ::sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    db.exec("PRAGMA query_only = ON");
    return db;
}

// Whether the file holds the agent's tables as older versions wrote them;
// fails when a table's columns cannot be read at all.
core::Result<bool> has_agent_tables(SQLite::Database& db) {
    for (const auto& table : agent_tables()) {
        SQLite::Statement is_table(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
        is_table.bind(1, table.name);
        if (!is_table.executeStep()) return false;
        auto columns = sql::table_columns(db, table.name);
        if (!columns) return columns.take_error();
        for (const char* column : table.columns) {
            if (!sql::contains(*columns, column)) return false;
        }
    }
    return db.execAndGet("SELECT COUNT(*) FROM global_trading_config WHERE id = 1").getInt64() == 1;
}

core::Result<DatabaseFileKind> inspect_existing(const fs::path& path, off_t size) {
    // Zero bytes is what SQLite itself makes of a new file before its first write.
    if (size == 0) return DatabaseFileKind::empty;
    (void)configure_sqlite_library();
    // The look may map the index beside the file read-only for the whole
    // process: no connection of the agent opens meanwhile.
    const auto hold = hold_file_opens();
    try {
        SQLite::Database db = open_to_look(path);
        const auto id = db.execAndGet("PRAGMA application_id").getInt();
        run_look_hook();
        if (id == kVexarinApplicationId) return DatabaseFileKind::agent;
        if (id != 0) return not_ours(path, "another program's application id is in its header");
        if (db.execAndGet("SELECT COUNT(*) FROM sqlite_master").getInt64() == 0) return DatabaseFileKind::empty;
        auto agent = has_agent_tables(db);
        if (!agent) return refusal(path, agent.error());
        if (*agent) return DatabaseFileKind::agent;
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
