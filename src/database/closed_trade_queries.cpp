// Closed trades counted and paged, optionally narrowed to one trading mode,
// and the open trades a token cleanup may close.
#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "database/row_cells.hpp"
#include "database/sql.hpp"
#include "database/statement_cells.hpp"
#include "database/trade_queries.hpp"
#include "database/trade_row.hpp"
#include "database/trade_select.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::closed_trades"};

constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The mode is a bound value, never part of the statement text: a mode word
// with a quote simply matches no trade.
std::string closed_filter(const std::optional<std::string_view>& mode, int mode_parameter) {
    std::string where = " WHERE status = 'closed'";
    if (mode) where += fmt::format(" AND mode = ?{}", mode_parameter);
    return where;
}

// `None` or `Some("mode")`, as the count trace has always shown the filter.
std::string filter_text(const std::optional<std::string_view>& mode) {
    return mode ? "Some(" + core::debug_quoted(*mode) + ")" : "None";
}

std::string optional_number_text(const std::optional<double>& value) {
    return value ? "Some(" + core::format_float(*value) + ")" : "None";
}

// The first `count` characters (not bytes) of a text.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return text.substr(0, end);
}

void log_closed_trade(const model::TradeRecord& t) {
    LOG.info("🔍 [DB-CLOSED-TRADE-ALL] Trade {} ({}): mode={}, steps_count={}, status={}", t.symbol,
             first_characters(t.id, 20), t.take_profit_mode, t.steps.size(), t.status);
    if (t.take_profit_mode != "partial_steps") return;
    std::string texts = "[";
    for (std::size_t i = 0; i < t.steps.size(); ++i) {
        const auto& s = t.steps[i];
        if (i > 0) texts += ", ";
        texts += core::debug_quoted(fmt::format("target={}%, status={}, pnl={}", core::format_float(s.profit_pct_target),
                                                s.status, optional_number_text(s.step_pnl)));
    }
    texts += "]";
    LOG.info("  → PARTIAL_STEPS Trade! Steps: {}", texts);
}

}  // namespace

core::Result<std::int64_t> get_closed_trades_count_filtered(Database& db, std::optional<std::string_view> mode) {
    if (mode) {
        core::console("🔍 [DB-COUNT] Counting closed trades by mode: '{}'", *mode);
    } else {
        core::console("🔍 [DB-COUNT] Counting all closed trades (no mode filter)");
    }
    const std::string statement = "SELECT COUNT(*) FROM trades" + closed_filter(mode, 1);
    core::console("🔍 [DB-COUNT] Count SQL: {}", statement);
    std::int64_t count = 0;
    try {
        auto lent_q = db.statement(statement);
        SQLite::Statement& q = *lent_q;
        if (mode) q.bind(1, std::string(*mode));
        if (!q.executeStep()) return sql::no_rows_error();
        auto value = read_integer_cell(StatementCells(q), 0);
        if (!value) return value.take_error();
        count = *value;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    core::console("✅ [DB-COUNT] Found {} closed trades (filter: {})", count, filter_text(mode));
    return count;
}

core::Result<std::vector<model::TradeRecord>> get_closed_trades_paginated_filtered(Database& db, std::uint64_t page,
                                                                            std::uint64_t page_size,
                                                                            std::optional<std::string_view> mode) {
    // SQLite reads a negative LIMIT as "no limit": a size or an offset that
    // does not fit a signed 64-bit integer must never reach the statement.
    const auto offset = core::checked_mul(page, page_size);
    if (page_size > kInt64Max || !offset || *offset > kInt64Max) return std::vector<model::TradeRecord>{};

    std::vector<SqlValue> params{static_cast<std::int64_t>(page_size), static_cast<std::int64_t>(*offset)};
    if (mode) params.emplace_back(std::string(*mode));
    const std::string statement = "SELECT " + trade_column_list("t") + "\nFROM trades t" + closed_filter(mode, 3) +
                                  "\nORDER BY close_date DESC\nLIMIT ?1 OFFSET ?2";
    auto trades = select_trades(db, statement, params);
    if (!trades) return trades;
    if (LOG.enabled(core::LogLevel::Info)) {
        for (const auto& t : *trades) log_closed_trade(t);
    }
    return trades;
}

}  // namespace vexarin::database
