#include "database/trade_select.hpp"

#include <type_traits>
#include <variant>

#include "database/trade_row.hpp"
#include "database/sql.hpp"

namespace vexarin::database {

void bind_values(SQLite::Statement& statement, std::span<const SqlValue> params) {
    int index = 1;
    for (const auto& value : params) {
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::nullptr_t>) {
                    statement.bind(index);
                } else {
                    statement.bind(index, v);
                }
            },
            value);
        ++index;
    }
}

core::Result<std::vector<model::TradeRecord>> select_trades(Database& db, const std::string& sql,
                                                     std::span<const SqlValue> params) {
    try {
        auto lent = db.statement(sql);
        SQLite::Statement& q = *lent;
        bind_values(q, params);
        std::vector<model::TradeRecord> trades;
        while (q.executeStep()) {
            auto trade = build_trade_record_from_row(q);
            if (!trade) return trade.take_error();
            trades.push_back(std::move(trade).value());
        }
        return trades;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace vexarin::database
