#include "database/starting_balance.hpp"

#include <cmath>
#include <string>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/precise_decimal.hpp"
#include "database/balance_figures.hpp"
#include "database/bound_statement.hpp"
#include "database/database.hpp"
#include "database/ledger_store.hpp"
#include "database/live_trade_money.hpp"
#include "database/mode_switch_save.hpp"
#include "database/swap_intents.hpp"
#include "database/trade_settlement.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::starting_balance"};

constexpr std::string_view kReal = "real";

// A stored amount's text as a finite number; nothing for no row or another text.
core::Result<std::optional<double>> stored_amount(Database& db, std::string_view key) {
    auto text = db.get_config(key);
    if (!text) return text.take_error();
    if (!*text) return std::optional<double>{};
    const auto amount = core::parse_f64(**text);
    if (!amount || !std::isfinite(*amount)) return std::optional<double>{};
    return amount;
}

struct Books {
    double change_sol = 0.0;
    bool has_trades = false;  // closed or live
    bool live = false;        // open or partly sold
};

core::Result<Books> real_books(Database& db) {
    auto closed = closed_trade_totals(db, kReal);
    if (!closed) return closed.take_error();
    auto live = open_trades_of_mode(db, kReal);
    if (!live) return live.take_error();
    auto untraded = failed_swap_fees_sol_counted_in(db, kReal);
    if (!untraded) return untraded.take_error();
    // A live trade valued at no price: what its steps brought less its amount
    // and every fee booked, the SOL it has moved so far.
    core::PreciseDecimal change = money_decimal(closed->realized_pnl_sol).subtract(money_decimal(*untraded));
    for (const model::TradeRecord& trade : *live) {
        change = change.add(money_decimal(live_trade_money(holding_of(trade), 0.0).pnl_sol));
    }
    return Books{.change_sol = change.to_f64(), .has_trades = closed->closed > 0 || !live->empty(), .live = !live->empty()};
}

// Whether the books' figure may be kept now. A held position's token account
// holds its rent, which is in no SOL balance and in no book: the figure would
// be short of it for good. A swap under way may be in the chain balance and
// not yet in the books. And a buy meets a history the start has not kept only
// when the start met it under way: the start keeps it once it is settled.
core::Result<bool> books_are_whole(Database& db, const Books& books, StartingBalanceMoment moment) {
    if (moment == StartingBalanceMoment::at_start ? !books.has_trades : books.has_trades) return false;
    if (books.live) return false;
    auto under_way = open_swap_intents(db);
    if (!under_way) return under_way.take_error();
    return under_way->empty();
}

core::Result<std::optional<double>> figure_of(Database& db, const Books& books) {
    auto chain = stored_amount(db, REAL_INITIAL_BALANCE_KEY);
    if (!chain) return chain.take_error();
    if (!*chain) return std::optional<double>{};
    return std::optional<double>(money_decimal(**chain).subtract(money_decimal(books.change_sol)).to_f64());
}

}  // namespace

core::Result<std::optional<double>> real_starting_balance_from_books(Database& db) {
    auto books = real_books(db);
    if (!books) return books.take_error();
    return figure_of(db, *books);
}

core::Result<bool> keep_real_starting_balance(Database& db, StartingBalanceMoment moment) {
    bool written = false;
    std::optional<double> figure;
    auto kept = atomically(db.connection(), [&]() -> core::Status {
        auto stored = db.get_config(REAL_STARTING_BALANCE_KEY);
        if (!stored) return stored.take_error();
        if (*stored) return {};
        auto books = real_books(db);
        if (!books) return books.take_error();
        auto whole = books_are_whole(db, *books, moment);
        if (!whole) return whole.take_error();
        if (!*whole) return {};
        auto from_books = figure_of(db, *books);
        if (!from_books) return from_books.take_error();
        if (!*from_books || !(**from_books > 0.0)) return {};
        figure = *from_books;
        auto inserted = sql::run_bound(db,
                                       "INSERT OR IGNORE INTO config (key, value, updated_at) "
                                       "VALUES (?1, ?2, strftime('%s', 'now'))",
                                       std::string(REAL_STARTING_BALANCE_KEY), core::format_float(*figure));
        if (!inserted) return inserted.take_error();
        written = *inserted > 0;
        return {};
    });
    if (!kept) return kept.take_error();
    if (written) LOG.info("💰 Real wallet's starting balance kept: {} SOL", core::format_float(*figure));
    return written;
}

core::Status forget_real_starting_balance(Database& db) {
    auto deleted = sql::run_bound(db, "DELETE FROM config WHERE key = ?1", std::string(REAL_STARTING_BALANCE_KEY));
    if (!deleted) return deleted.take_error();
    return {};
}

}  // namespace vexarin::database
