#include "database/trade_list.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "database/statement_cells.hpp"
#include "database/trade_queries.hpp"
#include "database/sql.hpp"
#include "model/trade_state.hpp"

namespace vexarin::database {
namespace {

int status_rank(const model::TradeRecord& t) {
    switch (t.status) {
    case model::TradeStatus::open: return 1;
    case model::TradeStatus::partial: return 2;
    case model::TradeStatus::closed:
    case model::TradeStatus::stemps: return 3;
    }
    return 3;
}

const std::string kListTradesSql = [] {
    std::string columns;
    for (std::size_t i = 0; i < LIST_TRADE_COLUMN_ORDER.size(); ++i) {
        if (i > 0) columns += ", ";
        columns += "t.";
        columns += TRADE_COLUMN_TABLE[LIST_TRADE_COLUMN_ORDER[i]].name;
    }
    return "SELECT " + columns +
           "\nFROM (\n"
           "SELECT * FROM trades WHERE status IN ('open', 'partial')\n"
           "UNION ALL\n"
           "SELECT * FROM trades WHERE status = 'closed' ORDER BY close_date DESC\n"
           ") t\n"
           "ORDER BY CASE t.status WHEN 'open' THEN 1 WHEN 'partial' THEN 2 ELSE 3 END, t.open_date DESC";
}();

}  // namespace

core::Result<model::TradeRecord> list_trade_record_from_cells(const RowCells& row) {
    model::TradeRecord t;
    // buy_price and pnl come before the columns that fall back to them.
    for (std::size_t i = 0; i < LIST_TRADE_COLUMN_ORDER.size(); ++i) {
        auto read = read_trade_column(TRADE_COLUMN_TABLE[LIST_TRADE_COLUMN_ORDER[i]], TradeReader::list, row,
                                      static_cast<int>(i), t);
        if (!read) return read.take_error();
    }
    set_unstored_trade_fields(t);
    return t;
}

void sort_trade_list(std::vector<model::TradeRecord>& trades) {
    // Sorting the records themselves would move each one ~log2(n) times;
    // records are large, so sort small keys and move every record once.
    struct Key {
        int rank;
        std::int64_t date;
        std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(trades.size());
    for (std::size_t i = 0; i < trades.size(); ++i) {
        const model::TradeRecord& t = trades[i];
        const int rank = status_rank(t);
        keys.push_back({rank, rank == 3 ? t.close_date.value_or(0) : t.open_date, i});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.date > b.date;
    });
    std::vector<model::TradeRecord> sorted;
    sorted.reserve(trades.size());
    for (const Key& k : keys) sorted.push_back(std::move(trades[k.index]));
    trades = std::move(sorted);
    for (auto& t : trades) {
        if (t.status != model::TradeStatus::closed) {
            t.comprehensive_score = 0.0;
            t.macd_signal.reset();
        }
    }
}

core::Result<std::vector<model::TradeRecord>> list_trades(Database& db) {
    std::vector<model::TradeRecord> trades;
    try {
        auto lent_q = db.statement(kListTradesSql);
        SQLite::Statement& q = *lent_q;
        while (q.executeStep()) {
            auto trade = list_trade_record_from_cells(StatementCells(q));
            if (!trade) return trade.take_error();
            trades.push_back(std::move(trade).value());
        }
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    sort_trade_list(trades);
    return trades;
}

}  // namespace vexarin::database
