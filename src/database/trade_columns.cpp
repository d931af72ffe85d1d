/*
 * Turns TRADE_COLUMN_TABLE into working code: it reads single cells into a TradeRecord, and builds
 * and binds the INSERT and the record UPDATE. Each table entry carries a member pointer in a
 * variant, and std::visit picks the template instance for that member's type, so no column is
 * named here by hand. The SQL builders and the binder walk the same table with the same filter,
 * which is what keeps placeholder numbers and bound values in step. Reading is order dependent: a
 * fallback may copy a member of the same record that an earlier column filled.
 */
#include "database/trade_columns.hpp"

#include <SQLiteCpp/Statement.h>

#include <type_traits>

#include "database/bind_optional.hpp"
#include "database/trade_state_cells.hpp"

namespace vexarin::database {
namespace {

template <typename M>
struct MemberType;
template <typename V>
struct MemberType<V model::TradeRecord::*> {
    using type = V;
};

// Lets bind_member send each optional member to sql::bind_optional, whatever type it wraps.
template <typename V>
struct IsOptional : std::false_type {};
template <typename V>
struct IsOptional<std::optional<V>> : std::true_type {};

using Steps = std::vector<model::TradeStep>;

// A strict read of the member's kind: NULL empties an optional member and
// fails any other.
template <typename V>
core::Result<V> read_strict(const RowCells& row, int position) {
    if constexpr (std::is_same_v<V, std::string>) return read_text_cell(row, position);
    else if constexpr (std::is_same_v<V, std::optional<std::string>>) return read_optional_text_cell(row, position);
    else if constexpr (std::is_same_v<V, double>) return read_real_cell(row, position);
    else if constexpr (std::is_same_v<V, std::optional<double>>) return read_optional_real_cell(row, position);
    else if constexpr (std::is_same_v<V, std::int64_t>) return read_integer_cell(row, position);
    else if constexpr (std::is_same_v<V, std::optional<std::int64_t>>) return read_optional_integer_cell(row, position);
    else if constexpr (std::is_same_v<V, bool>) return read_bool_cell(row, position);
    else if constexpr (std::is_same_v<V, model::TradeStatus>) return read_trade_status_cell(row, position);
    else if constexpr (std::is_same_v<V, model::TradeMode>) return read_trade_mode_cell(row, position);
    else {
        // Stops the build when TradeMember gains a type that has no branch above, instead of
        // letting it be read as steps.
        static_assert(std::is_same_v<V, Steps>);
        // Steps are read as rows read them everywhere: a text that is not a
        // step list gives no steps (database/trade_state_cells.hpp).
        auto text = read_optional_text_cell(row, position);
        if (!text) return text.take_error();
        // A NULL cell gives an empty step list, not an error.
        return *text ? stored_steps(**text) : Steps{};
    }
}

// A fallback that does not suit the member's type ends in V{}: buy_price on an optional member
// gives an empty optional. With buy_price already read as 0.5, an unreadable current_price becomes
// 0.5 in the shared reader.
template <typename V>
V fallback_value([[maybe_unused]] Fallback fallback, [[maybe_unused]] const model::TradeRecord& t) {
    if constexpr (std::is_same_v<V, double>) {
        if (fallback == Fallback::buy_price) return t.buy_price;
        if (fallback == Fallback::pnl) return t.pnl;
    } else if constexpr (std::is_same_v<V, std::string>) {
        if (fallback == Fallback::sell_all) return "sell_all";
    }
    return V{};
}

// A position outside the row is not NULL here, so such a column skips the NULL rules and is left
// to read_strict.
bool is_null(const RowCells& row, int position) {
    return position >= 0 && position < row.size() && row.type(position) == CellType::null;
}

template <typename V>
core::Status read_into(const TradeColumn& c, TradeReader reader, const RowCells& row, int position,
                       model::TradeRecord& t, V model::TradeRecord::*member) {
    // A status or a mode is never read as a fallback: an odd text fails the
    // row. So does a stored step list that holds a step status the agent
    // does not know (the only way a text cell of steps fails to read).
    const bool unknown_text_fails =
        std::is_enum_v<V> || (std::is_same_v<V, Steps> && position >= 0 && position < row.size() &&
                              row.type(position) == CellType::text);
    // In the list reader strict also covers the two NULL rules: text in pnl fails the row there,
    // while the shared reader, for which pnl is not required, takes 0.
    const bool strict = unknown_text_fails ||
                        (reader == TradeReader::shared ? c.required == Required::yes : c.in_list != InList::lenient);
    // Has to precede read_strict, which would refuse NULL for a plain double. A NULL net_pnl on a
    // record whose pnl is 1.5 reads as 1.5. Columns marked strict or lenient fall through.
    if (reader == TradeReader::list && is_null(row, position)) {
        if (c.in_list == InList::null_is_zero) {
            t.*member = V{};
            return {};
        }
        if (c.in_list == InList::null_is_fallback) {
            t.*member = fallback_value<V>(c.fallback, t);
            return {};
        }
    }
    auto value = read_strict<V>(row, position);
    if (!value) {
        if (strict) return value.take_error();
        t.*member = fallback_value<V>(c.fallback, t);
        return {};
    }
    t.*member = std::move(value).value();
    return {};
}

template <typename V>
void bind_member(SQLite::Statement& q, int index, const V& value) {
    if constexpr (IsOptional<V>::value) sql::bind_optional(q, index, value);
    else if constexpr (std::is_same_v<V, bool>) q.bind(index, value ? 1 : 0);
    else if constexpr (std::is_same_v<V, Steps>) q.bind(index, model::steps_to_json_text(value));
    else if constexpr (std::is_enum_v<V>) q.bind(index, std::string(model::to_string(value)));
    else q.bind(index, value);
}

// Callers pass on_insert or on_update; a column marked never matches neither, so it appears in no
// statement built here.
bool written_on(const TradeColumn& c, Written write) {
    return c.written == write || c.written == Written::on_insert_and_update;
}

// Binds the columns written by `write` to ?first, ?first+1 … in list order;
// the next free index.
int bind_written(SQLite::Statement& q, const model::TradeRecord& t, Written write, int first) {
    // Advances only for columns that pass the filter, just as the SQL builders count. Filtering
    // differently in one place would shift every later value into the wrong column.
    int index = first;
    for (const auto& c : TRADE_COLUMN_TABLE) {
        if (!written_on(c, write)) continue;
        std::visit([&](auto member) { bind_member(q, index, t.*member); }, c.member);
        ++index;
    }
    return index;
}

}  // namespace

core::Status read_trade_column(const TradeColumn& column, TradeReader reader, const RowCells& row, int position,
                               model::TradeRecord& into) {
    return std::visit([&](auto member) { return read_into(column, reader, row, position, into, member); },
                      column.member);
}

// Copies from the at-sell members, so it has to run after those columns have been read into the
// record.
void set_unstored_trade_fields(model::TradeRecord& t) {
    t.comprehensive_score = t.comprehensive_score_at_sell.value_or(0.0);
    t.macd_signal = t.macd_signal_at_sell;
    t.is_expanded = false;
}

// The text is built on the first call and kept for the life of the program, so the returned
// reference stays valid. C++ makes that first initialisation thread-safe.
const std::string& trade_insert_sql() {
    static const std::string sql = [] {
        std::string names;
        std::string marks;
        int index = 0;
        for (const auto& c : TRADE_COLUMN_TABLE) {
            if (!written_on(c, Written::on_insert)) continue;
            // The test sees the old index and the increment makes it one-based: the first column
            // adds "id" and "?1" without a comma, the second gives "id, mint" and "?1, ?2".
            if (index++ > 0) {
                names += ", ";
                marks += ", ";
            }
            names += c.name;
            marks += "?" + std::to_string(index);
        }
        return "INSERT INTO trades (" + names + ") VALUES (" + marks + ")";
    }();
    return sql;
}

// The statement must have been prepared from trade_insert_sql, since the values go in by position
// alone.
void bind_trade_insert(SQLite::Statement& statement, const model::TradeRecord& trade) {
    bind_written(statement, trade, Written::on_insert, 1);
}

const std::string& trade_update_sql() {
    static const std::string sql = [] {
        std::string sets;
        int index = 0;
        for (const auto& c : TRADE_COLUMN_TABLE) {
            if (!written_on(c, Written::on_update)) continue;
            if (index++ > 0) sets += ", ";
            sets += std::string(c.name) + " = ?" + std::to_string(index);
        }
        // The id takes the number after the last figure. The table marks nine columns for update,
        // so the text ends in "WHERE id = ?10".
        return "UPDATE trades SET " + sets + " WHERE id = ?" + std::to_string(index + 1);
    }();
    return sql;
}

void bind_trade_update(SQLite::Statement& statement, const model::TradeRecord& trade) {
    // bind_written returns the first unused index, 10 after nine figures, which is the id's
    // placeholder in trade_update_sql. The id column is written on insert only, so it is not among
    // the figures.
    const int id_index = bind_written(statement, trade, Written::on_update, 1);
    statement.bind(id_index, trade.id);
}

}  // namespace vexarin::database
