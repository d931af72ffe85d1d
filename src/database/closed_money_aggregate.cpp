/*
 * Adds up closed trades inside SQLite, with one running struct per group. SQLite calls step for
 * each row and finish once per group; finish hands out the struct's raw bytes as a blob, and
 * closed_money_of copies them back into a struct. Those bytes follow the memory layout of
 * ClosedMoney, so writer and reader must share the same definition.
 */
#include "database/closed_money_aggregate.hpp"

#include <sqlite3.h>

#include <cstring>
#include <type_traits>

#include "database/sql.hpp"

namespace vexarin::database {
namespace {

// The struct travels as plain bytes through the blob and memcpy, which is valid only for a
// trivially copyable type.
static_assert(std::is_trivially_copyable_v<ClosedMoney>);

// SQLite hands the step a zeroed block the first time, which `started` tells
// apart from a block already counting.
struct Accumulator {
    ClosedMoney money;
    bool started;
};

void add_if_number(sqlite3_value* value, double& into) {
    if (::sqlite3_value_type(value) != SQLITE_NULL) into += ::sqlite3_value_double(value);
}

void step(sqlite3_context* context, int, sqlite3_value** args) {
    auto* acc = static_cast<Accumulator*>(::sqlite3_aggregate_context(context, sizeof(Accumulator)));
    if (acc == nullptr) {
        ::sqlite3_result_error_nomem(context);
        return;
    }
    ClosedMoney& m = acc->money;
    acc->started = true;
    ++m.trades;
    if (::sqlite3_value_type(args[0]) != SQLITE_NULL) {
        const double pnl = ::sqlite3_value_double(args[0]);
        // The first priced trade sets both extremes, so P&Ls of -0.3 and -0.1 give a best of -0.1,
        // not the initial 0.
        if (m.priced == 0 || pnl > m.best) m.best = pnl;
        if (m.priced == 0 || pnl < m.worst) m.worst = pnl;
        ++m.priced;
        m.pnl += pnl;
        if (pnl > 0.0) {
            ++m.wins;
            m.gross_profit += pnl;
        } else if (pnl < 0.0) {
            ++m.losses;
            // Subtracting the negative P&L keeps the sum positive: -0.2 adds 0.2.
            m.gross_loss -= pnl;
        }
    }
    if (::sqlite3_value_type(args[1]) != SQLITE_NULL) {
        ++m.dated;
        m.duration_ms += ::sqlite3_value_double(args[1]);
    }
    add_if_number(args[2], m.fees_sol);
    add_if_number(args[3], m.volume_sol);
}

void finish(sqlite3_context* context) {
    // Size 0 asks for the existing block without allocating one, so a group without rows yields a
    // null pointer here.
    auto* acc = static_cast<Accumulator*>(::sqlite3_aggregate_context(context, 0));
    if (acc == nullptr || !acc->started) {
        ::sqlite3_result_null(context);
        return;
    }
    ::sqlite3_result_blob(context, &acc->money, sizeof(ClosedMoney), SQLITE_TRANSIENT);
}

}  // namespace

core::Status register_closed_money_aggregate(SQLite::Database& db) {
    const int rc = ::sqlite3_create_function_v2(db.getHandle(), "closed_money", 4,
                                                SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                                nullptr, &step, &finish, nullptr);
    if (rc != SQLITE_OK) return sql::code_error(rc);
    return {};
}

std::optional<ClosedMoney> closed_money_of(const SQLite::Column& column) {
    if (!column.isBlob() || column.getBytes() != static_cast<int>(sizeof(ClosedMoney))) return std::nullopt;
    ClosedMoney m;
    // Copied rather than cast, since the blob's memory need not be aligned for the struct.
    std::memcpy(&m, column.getBlob(), sizeof(ClosedMoney));
    return m;
}

}  // namespace vexarin::database
