#include "database/raw_transactions_layout.hpp"

#include <SQLiteCpp/Statement.h>

#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "database/sql.hpp"

namespace vexarin::database::schema {
namespace {

const core::Logger LOG{"vexarin::database::schema"};

// The rebuild's scratch name; never outlives the rebuild's transaction.
constexpr std::string_view kRebuildTable = "raw_transactions_new";

// The clustering key. Its columns must exist for a rebuild to be possible.
constexpr std::array<std::string_view, 3> kKeyColumns{"mint", "timestamp", "signature"};

std::string create_statement(std::string_view table, const std::vector<sql::ColumnAddition>& columns,
                             bool if_not_exists) {
    std::string text = fmt::format("CREATE TABLE {}{} (\n", if_not_exists ? "IF NOT EXISTS " : "", table);
    for (const auto& column : columns) text += fmt::format("{} {},\n", column.name, column.declaration);
    text += "PRIMARY KEY (mint, timestamp, signature)\n) WITHOUT ROWID";
    return text;
}

std::string joined_names(const std::vector<sql::ColumnAddition>& columns) {
    std::string text;
    for (const auto& column : columns) {
        if (!text.empty()) text += ", ";
        text += column.name;
    }
    return text;
}

// The known columns the old table has, in table order; fails on a column
// the clustered layout would drop or a key column the old table lacks.
core::Result<std::vector<sql::ColumnAddition>> kept_columns(SQLite::Database& db) {
    auto existing = sql::table_columns(db, "raw_transactions");
    if (!existing) return existing.take_error();
    for (const auto& name : *existing) {
        bool known = false;
        for (const auto& column : RAW_TRANSACTION_COLUMNS) known = known || column.name == name;
        if (!known) return core::make_error(fmt::format("column {} is not part of the clustered layout", name));
    }
    for (std::string_view key : kKeyColumns) {
        if (!sql::contains(*existing, key)) return core::make_error(fmt::format("key column {} is missing", key));
    }
    std::vector<sql::ColumnAddition> kept;
    for (const auto& column : RAW_TRANSACTION_COLUMNS) {
        if (sql::contains(*existing, column.name)) kept.push_back(column);
    }
    return kept;
}

}  // namespace

std::string raw_transactions_create_statement() {
    return create_statement("raw_transactions", {RAW_TRANSACTION_COLUMNS.begin(), RAW_TRANSACTION_COLUMNS.end()},
                            true);
}

core::Result<bool> raw_transactions_has_rowid_layout(SQLite::Database& db) {
    try {
        SQLite::Statement q(db, "SELECT wr FROM pragma_table_list(?1) WHERE schema = 'main'");
        q.bind(1, "raw_transactions");
        if (!q.executeStep()) return false;
        return q.getColumn(0).getInt() == 0;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Status cluster_raw_transactions(SQLite::Database& db) {
    auto rowid_layout = raw_transactions_has_rowid_layout(db);
    if (!rowid_layout) return rowid_layout.take_error();
    if (!*rowid_layout) return {};
    auto columns = kept_columns(db);
    if (!columns) return columns.take_error();

    const std::string names = joined_names(*columns);
    // Large files take a while; say why this start is slow.
    LOG.info("🗂️ Rebuilding raw_transactions clustered by mint and time…");
    std::int64_t copied = 0;
    auto st = sql::atomically(db, [&]() -> core::Status {
        try {
            db.exec(fmt::format("DROP TABLE IF EXISTS {}", kRebuildTable));
            db.exec(create_statement(kRebuildTable, *columns, false));
            copied = db.exec(fmt::format("INSERT INTO {} ({}) SELECT {} FROM raw_transactions", kRebuildTable,
                                         names, names));
            db.exec("DROP TABLE raw_transactions");
            db.exec(fmt::format("ALTER TABLE {} RENAME TO raw_transactions", kRebuildTable));
            for (const char* index : RAW_TRANSACTION_INDEXES) db.exec(index);
            return {};
        } catch (const std::exception& e) {
            return sql::error_from(e);
        }
    });
    if (!st) return st;
    LOG.info("🗂️ Rebuilt raw_transactions clustered by mint and time ({} rows)", copied);
    return {};
}

}  // namespace vexarin::database::schema
