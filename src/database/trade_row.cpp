#include "database/trade_row.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include "database/sql.hpp"
#include "database/statement_cells.hpp"

namespace vexarin::database {

std::string trade_column_list(std::string_view alias, std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count && i < TRADE_COLUMNS.size(); ++i) {
        if (i > 0) list += ", ";
        if (!alias.empty()) {
            list += alias;
            list += '.';
        }
        list += TRADE_COLUMNS[i];
    }
    return list;
}

core::Result<model::TradeRecord> trade_record_from_cells(const RowCells& row) {
    model::TradeRecord t;
    // In list order, so the first required column that cannot be read names
    // the error, and buy_price and pnl are read before the columns that fall
    // back to them.
    for (std::size_t i = 0; i < TRADE_COLUMN_TABLE.size(); ++i) {
        auto read = read_trade_column(TRADE_COLUMN_TABLE[i], TradeReader::shared, row, static_cast<int>(i), t);
        if (!read) return read.take_error();
    }
    set_unstored_trade_fields(t);
    return t;
}

core::Result<model::TradeRecord> build_trade_record_from_row(const SQLite::Statement& row) {
    // SQLiteCpp throws when the statement holds no row; that stays here.
    try {
        return trade_record_from_cells(StatementCells(row));
    } catch (const SQLite::Exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace vexarin::database
