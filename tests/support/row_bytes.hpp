// A stored row written out to the last bit, for tests that check a row never
// changes again: every column by name, reals as hexadecimal floats.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <string>

#include <fmt/format.h>

namespace vexarin::testing {

// The current row of `q`.
inline std::string row_bytes(SQLite::Statement& q) {
    std::string out;
    for (int i = 0; i < q.getColumnCount(); ++i) {
        const SQLite::Column c = q.getColumn(i);
        out += q.getColumnName(i);
        out += '=';
        out += c.getType() == SQLITE_FLOAT ? fmt::format("{:a}", c.getDouble()) : c.getText("NULL");
        out += ';';
    }
    return out;
}

}  // namespace vexarin::testing
