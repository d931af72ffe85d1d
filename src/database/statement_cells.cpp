/*
 * Reads a statement's current row cell by cell, asking the statement afresh on each call and
 * storing nothing, and drains a query's first column into a list through the same view.
 */
#include "database/statement_cells.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

namespace vexarin::database {

int StatementCells::size() const { return statement_.getColumnCount(); }

std::string StatementCells::name(int position) const { return statement_.getColumnName(position); }

// Ask for the type before reading the value: SQLite leaves the reported type undefined once a read
// has converted the cell.
CellType StatementCells::type(int position) const {
    switch (statement_.getColumn(position).getType()) {
        case SQLITE_INTEGER: return CellType::integer;
        case SQLITE_FLOAT: return CellType::real;
        case SQLITE_TEXT: return CellType::text;
        case SQLITE_BLOB: return CellType::blob;
        default: return CellType::null;
    }
}

std::int64_t StatementCells::integer(int position) const { return statement_.getColumn(position).getInt64(); }

double StatementCells::real(int position) const { return statement_.getColumn(position).getDouble(); }

// Byte length, not strlen: stored text may hold NUL bytes.
std::string StatementCells::text(int position) const {
    // getText comes before getBytes because it may convert the cell, and the length must be that
    // of the converted text.
    const SQLite::Column column = statement_.getColumn(position);
    const char* data = column.getText();
    return std::string(data, static_cast<std::size_t>(column.getBytes()));
}

// A failing step throws to the caller, while a non-text cell comes back as an error and drops the
// values gathered so far.
core::Result<std::vector<std::string>> collect_text_column(SQLite::Statement& statement) {
    std::vector<std::string> values;
    while (statement.executeStep()) {
        auto value = read_text_cell(StatementCells(statement), 0);
        if (!value) return value.take_error();
        values.push_back(std::move(value).value());
    }
    return values;
}

}  // namespace vexarin::database
