// Shared by the database suites: a temporary directory per test, raw SQL on
// a side connection (to build older layouts and to look at what opening
// left), and whole-file snapshots for "nothing changed" checks.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/wall_clock.hpp"
#include "database/database.hpp"
#include "support/temp_home.hpp"

namespace vexarin::database::test {

// A raw connection for fixtures and inspection; never the store's own.
inline SQLite::Database raw(const std::filesystem::path& file) {
    return SQLite::Database(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
}

inline void exec_raw(const std::filesystem::path& file, const std::string& sql) { raw(file).exec(sql); }

inline std::vector<std::string> columns_of(const std::filesystem::path& file, const std::string& table) {
    auto db = raw(file);
    SQLite::Statement q(db, "SELECT name FROM pragma_table_info(?1)");
    q.bind(1, table);
    std::vector<std::string> names;
    while (q.executeStep()) names.push_back(q.getColumn(0).getString());
    return names;
}

// "type name" for every schema object, sorted: tables, indexes, views.
inline std::vector<std::string> schema_objects(const std::filesystem::path& file) {
    auto db = raw(file);
    SQLite::Statement q(db, "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY 1");
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
}

// How a table's rows are put in a stable order: by rowid, or by the primary
// key for a WITHOUT ROWID table (which has no rowid).
inline std::string row_order_of(SQLite::Database& db, const std::string& table) {
    SQLite::Statement layout(db, "SELECT wr FROM pragma_table_list(?1) WHERE schema = 'main'");
    layout.bind(1, table);
    if (!layout.executeStep() || layout.getColumn(0).getInt() == 0) return "rowid";
    SQLite::Statement key(db, "SELECT name FROM pragma_table_info(?1) WHERE pk > 0 ORDER BY pk");
    key.bind(1, table);
    std::string order;
    while (key.executeStep()) order += (order.empty() ? "" : ", ") + key.getColumn(0).getString();
    return order;
}

// Every row of a table as text (typeof:value per cell), in rowid order (key
// order for a WITHOUT ROWID table).
inline std::vector<std::string> rows_of(SQLite::Database& db, const std::string& table) {
    SQLite::Statement q(db, "SELECT * FROM " + table + " ORDER BY " + row_order_of(db, table));
    std::vector<std::string> rows;
    while (q.executeStep()) {
        std::string row;
        for (int i = 0; i < q.getColumnCount(); ++i) {
            const auto& c = q.getColumn(i);
            row += std::string(q.getColumnName(i)) + "=";
            switch (c.getType()) {
                case SQLITE_NULL: row += "NULL"; break;
                case SQLITE_INTEGER: row += "i:" + std::to_string(c.getInt64()); break;
                case SQLITE_FLOAT: row += "r:" + std::to_string(c.getDouble()); break;
                default: row += "t:" + c.getString(); break;
            }
            row += ";";
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Schema text of every object and every row of every table.
inline std::map<std::string, std::vector<std::string>> snapshot(const std::filesystem::path& file) {
    auto db = raw(file);
    std::map<std::string, std::vector<std::string>> all;
    SQLite::Statement q(db, "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
    std::vector<std::string> tables;
    while (q.executeStep()) {
        all["schema"].push_back(q.getColumn(1).getString() + ": " + q.getColumn(2).getText(""));
        if (q.getColumn(0).getString() == "table") tables.push_back(q.getColumn(1).getString());
    }
    for (const auto& t : tables) all[t] = rows_of(db, t);
    return all;
}

inline std::int64_t count_of(const std::filesystem::path& file, const std::string& sql) {
    auto db = raw(file);
    return db.execAndGet(sql).getInt64();
}

inline std::optional<std::string> bytes_of(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The file and its three side files, as they stand.
inline std::vector<std::optional<std::string>> file_state(const std::filesystem::path& file) {
    std::vector<std::optional<std::string>> state;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) state.push_back(bytes_of(file.string() + suffix));
    return state;
}

// Opens the store as a new process would: the once-per-process set-up runs.
inline core::Result<Database> open_fresh(const std::filesystem::path& file, OpenOptions options = {}) {
    forget_schema_setups_for_testing();
    return Database::open(file, options);
}

// Moves the system clock's offset for one scope, so saves get distinct times.
class ClockShift {
public:
    explicit ClockShift(std::int64_t ms) : saved_(core::time_offset().load()) { core::time_offset().store(saved_ + ms); }
    ~ClockShift() { core::time_offset().store(saved_); }
    ClockShift(const ClockShift&) = delete;
    ClockShift& operator=(const ClockShift&) = delete;

private:
    std::int64_t saved_;
};

// A temporary directory and the database path inside it; every test starts
// with no file known to the once-per-process set-up.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { forget_schema_setups_for_testing(); }

    std::filesystem::path file() const { return home_.path() / "vexarin.db"; }

    Database open_ok(OpenOptions options = {}) {
        auto db = Database::open(file(), options);
        if (!db) ADD_FAILURE() << "open failed: " << db.error();
        return std::move(db).value();
    }

    testing::TempHome home_;
};

}  // namespace vexarin::database::test
