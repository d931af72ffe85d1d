/*
 * Registers the commands that look up trades, trade statistics, token metadata and feed trades.
 * Each command is a coroutine that awaits the pool lookup, answers an error text when there is no
 * pool, and otherwise sends a read job or calls a pool helper and passes its outcome on. Commands
 * that take a row limit or a page check the numbers first, so a bad request fails without touching
 * the pool. The two lists of open trades also go through the shared sale_blocks() state before
 * they are returned.
 */
#include "trades/read_commands.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/number_text.hpp"
#include "core/result.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "model/token_json.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/pool_access.hpp"
#include "database_pool/read_operations.hpp"
#include "shell/router.hpp"
#include "trades/history_jobs.hpp"
#include "trades/trades_state.hpp"

namespace vexarin::trades {

using database_pool::DATABASE_NOT_AVAILABLE;
using database_pool::PoolLookup;
using database_pool::TradeList;
using database_pool::TransactionList;

namespace {

const core::Logger LOG{"vexarin::trades::read_commands"};

namespace db = vexarin::database;
using core::Result;
using core::Task;

// The number of trades get_closed_trades answers at most; it takes no page argument, so older
// trades are reached through the paginated command.
constexpr std::uint64_t kClosedTradesPageSize = 100;
constexpr std::uint64_t kDefaultRecentLimit = 10;
// 9223372036854775807, the largest signed 64-bit value; one more would turn negative when
// converted.
constexpr std::uint64_t kLargestBindable = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The answer type must be named at the call, since nothing in the text lets the compiler deduce
// it. The text is copied into an owned string, so the view need not outlive the call.
template <typename T>
Result<T> failure(std::string_view text) {
    return Result<T>::failure(std::string(text));
}

// SQLite binds signed 64-bit integers: a larger count would arrive wrapped
// (negative, which SQLite reads as "no limit").
core::Status check_limit(std::uint64_t limit) {
    // An empty Status is success. A limit of 0 passes as well; only the upper end is checked.
    if (limit <= kLargestBindable) return {};
    return core::Status::failure(fmt::format("limit {} is out of range (at most {})", limit, kLargestBindable));
}

// Checks the two numbers one by one and then their product, the count of trades to skip. Each
// error names the argument as the front end spells it, hence pageSize.
core::Status check_page(std::uint64_t page, std::uint64_t page_size) {
    if (page > kLargestBindable) {
        return core::Status::failure(fmt::format("page {} is out of range (at most {})", page, kLargestBindable));
    }
    if (page_size > kLargestBindable) {
        return core::Status::failure(
            fmt::format("pageSize {} is out of range (at most {})", page_size, kLargestBindable));
    }
    // The casts keep their values because both numbers passed the bounds above. With pageSize 100
    // the last accepted page is 92233720368547758; the next one overflows the product. The product
    // itself is dropped, as the job takes page and page size separately.
    const auto offset = core::checked_mul(static_cast<std::int64_t>(page), static_cast<std::int64_t>(page_size));
    if (!offset) {
        return core::Status::failure(
            fmt::format("page {} with pageSize {} skips more trades than can be counted", page, page_size));
    }
    return {};
}

// ---- plain lists ---------------------------------------------------------------

Task<Result<std::array<std::int64_t, 3>>> database_stats(PoolLookup find) {
    // The pool stays in this coroutine's frame until the answer has arrived, so it is not released
    // by this command while the request is pending. The other commands follow the same pattern.
    auto pool = co_await find();
    if (!pool) co_return failure<std::array<std::int64_t, 3>>(DATABASE_NOT_AVAILABLE);
    auto task = pool->request(database_pool::GetTokenStats{});
    auto stats = co_await std::move(task);
    if (!stats) co_return stats.take_error();
    // The three counts carry no names in the answer, so their order is the contract: tokens,
    // transactions, tokens active in 24 hours.
    co_return std::array<std::int64_t, 3>{stats->total_tokens, stats->total_transactions, stats->active_tokens_24h};
}

Task<Result<TradeList>> all_trades(PoolLookup find) {
    auto pool = co_await find();
    // This command and count_open answer APP_NOT_INITIALIZED when there is no pool; the others
    // answer DATABASE_NOT_AVAILABLE. Callers that compare the text see the difference.
    if (!pool) co_return failure<TradeList>(APP_NOT_INITIALIZED);
    auto task = list_trades(*pool);
    co_return co_await std::move(task);
}

Task<Result<TradeList>> open_trades(PoolLookup find) {
    auto pool = co_await find();
    if (!pool) co_return failure<TradeList>(DATABASE_NOT_AVAILABLE);
    auto task = pool->request(database_pool::GetOpenTradesForCache{});
    auto trades = co_await std::move(task);
    // Works on the list in place and so has to run before the list is returned. A failed read has
    // no list, hence the test; the error then goes out unchanged through the same co_return.
    if (trades) sale_blocks().mark(*trades);
    if (trades) LOG.info("📊 [GET-OPEN-TRADES] Returning {} open trades", trades->size());
    co_return trades;
}

Task<Result<TradeList>> closed_trades(PoolLookup find) {
    auto pool = co_await find();
    if (!pool) co_return failure<TradeList>(DATABASE_NOT_AVAILABLE);
    // Always page 0 and without a mode filter, so the list mixes modes, unlike
    // get_closed_trades_paginated, which follows the current mode.
    auto task = pool->request(jobs::GetClosedTradesPaginated{0, kClosedTradesPageSize});
    auto trades = co_await std::move(task);
    if (trades) LOG.info("📊 [GET-CLOSED-TRADES] Returning {} closed trades", trades->size());
    co_return trades;
}

// ---- trade queries -------------------------------------------------------------

Task<Result<TradeList>> open_trades_for_token(PoolLookup find, std::string mint) {
    auto pool = co_await find();
    if (!pool) co_return failure<TradeList>(DATABASE_NOT_AVAILABLE);
    // The mint is copied, not moved, because the debug line below still reads it after the
    // request.
    auto task = pool->request(database_pool::GetOpenTradesForToken{mint});
    auto trades = co_await std::move(task);
    if (trades) sale_blocks().mark(*trades);
    // The Live Charts view asks on every price move of its token (up to four
    // times a second): a line per answer is for debugging only.
    if (trades) {
        LOG.debug("📊 [GET-OPEN-TRADES-FOR-TOKEN] Returning {} open trades for mint {}", trades->size(),
                  core::log_text(mint));
    }
    co_return trades;
}

Task<Result<TradeList>> trades_by_mint(PoolLookup find, std::string mint) {
    auto pool = co_await find();
    if (!pool) co_return failure<TradeList>(DATABASE_NOT_AVAILABLE);
    // Goes through the pool's cached lookup rather than a job of its own, and unlike
    // open_trades_for_token it does not call sale_blocks() here.
    auto task = get_cached_trades_for_token(*pool, std::move(mint));
    co_return co_await std::move(task);
}

// Fetches the complete list of open trades just to take its size, so the cost grows with the
// number of open trades.
Task<Result<std::uint64_t>> count_open(PoolLookup find) {
    auto pool = co_await find();
    if (!pool) co_return failure<std::uint64_t>(APP_NOT_INITIALIZED);
    auto task = pool->request(database_pool::GetAllOpenTrades{});
    auto trades = co_await std::move(task);
    if (!trades) co_return trades.take_error();
    co_return static_cast<std::uint64_t>(trades->size());
}

// Without a mode the pool's helper supplies the overall statistics; with one, a job filters by it.
// Any mode text that is present takes the second way, as the text is not checked against known
// modes here.
Task<Result<model::TradeStats>> trade_stats(PoolLookup find, std::optional<std::string> mode) {
    auto pool = co_await find();
    if (!pool) co_return failure<model::TradeStats>(DATABASE_NOT_AVAILABLE);
    model::TradeStats stats;
    if (!mode) {
        auto task = get_trade_stats(*pool);
        // The helper yields the figures themselves and not a Result, so only the by-mode branch
        // has an error to return.
        stats = co_await std::move(task);
    } else {
        // The mode comes from the caller, so it passes through log_text before it reaches the log.
        LOG.info("📊 [GET-TRADE-STATS] Fetching stats for mode: {}", core::log_text(*mode));
        auto task = pool->request(jobs::GetTradeStatsByMode{*mode});
        auto by_mode = co_await std::move(task);
        if (!by_mode) co_return by_mode.take_error();
        stats = *by_mode;
    }
    LOG.info("📊 [GET-TRADE-STATS] Retrieved stats: total={}, open={}, closed={}, wins={}, losses={}, win_rate={}%",
             stats.total, stats.open_count, stats.closed_count, stats.wins, stats.losses,
             core::format_float(stats.win_rate));
    co_return stats;
}

// The mode line goes to standard output, where the operator watching the
// console expects it next to the trade notices.
void print_mode_line(std::string_view tag, const std::string& mode) {
    core::console("📊 [{}] Current trading mode from DB: {}", tag, mode);
    // Standard output is usually block-buffered when it is not a terminal; without the flush the
    // line could appear much later than the event it describes.
    std::fflush(stdout);
}

// Counts for the mode stored in the database at this moment, not for a mode given by the caller.
// The mode is read again on each call, so a switch between this command and the paginated one
// makes count and pages refer to different modes.
Task<Result<std::int64_t>> closed_trades_count(PoolLookup find) {
    auto pool = co_await find();
    if (!pool) co_return failure<std::int64_t>(DATABASE_NOT_AVAILABLE);
    auto mode_task = get_current_trading_mode(*pool);
    auto mode = co_await std::move(mode_task);
    if (!mode) co_return mode.take_error();
    // Has to come before the job is built, which moves the mode text away.
    print_mode_line("GET-CLOSED-TRADES-COUNT", *mode);
    auto task = pool->request(jobs::GetClosedTradesCountByMode{std::move(*mode)});
    co_return co_await std::move(task);
}

Task<Result<TradeList>> closed_trades_page(PoolLookup find, std::uint64_t page, std::uint64_t page_size) {
    // Checked before the pool is looked up, so an out-of-range request gets its range error even
    // when no database is available.
    auto range = check_page(page, page_size);
    if (!range) co_return range.take_error();
    auto pool = co_await find();
    if (!pool) co_return failure<TradeList>(DATABASE_NOT_AVAILABLE);
    auto mode_task = get_current_trading_mode(*pool);
    auto mode = co_await std::move(mode_task);
    if (!mode) co_return mode.take_error();
    print_mode_line("GET-CLOSED-TRADES-PAGINATED", *mode);
    // page and page_size are passed by position and share one type, so their order must match the
    // job's fields.
    auto task = pool->request(jobs::GetClosedTradesPaginatedByMode{page, page_size, std::move(*mode)});
    co_return co_await std::move(task);
}

// ---- token data ----------------------------------------------------------------

Task<Result<TransactionList>> transactions_by_mint(PoolLookup find, std::string mint) {
    auto pool = co_await find();
    if (!pool) co_return failure<TransactionList>(DATABASE_NOT_AVAILABLE);
    auto task = pool->request(database_pool::GetTransactionsByMint{std::move(mint)});
    co_return co_await std::move(task);
}

// Two levels of absence: a failed Result means the lookup did not work, while a successful one
// holding an empty optional means it worked and gave no metadata.
Task<Result<std::optional<model::TokenMetadata>>> token_metadata(PoolLookup find, std::string mint) {
    auto pool = co_await find();
    if (!pool) co_return failure<std::optional<model::TokenMetadata>>(DATABASE_NOT_AVAILABLE);
    auto task = get_token_metadata(*pool, std::move(mint));
    co_return co_await std::move(task);
}

// Only the exact text "desc" asks for newest first explicitly; any other
// text means oldest first, and no text leaves the store's default (newest first).
std::optional<bool> descending_flag(const std::optional<std::string>& sort_order) {
    // Three outcomes: no text gives nullopt, "desc" gives true, and anything else gives false. The
    // comparison is case-sensitive, so "DESC" asks for oldest first.
    if (!sort_order) return std::nullopt;
    return *sort_order == "desc";
}

// Here the limit is required, while recent_transactions can do without one and covers every mint.
Task<Result<TransactionList>> recent_transactions_by_mint(PoolLookup find, std::string mint, std::uint64_t limit,
                                                          std::optional<std::string> sort_order) {
    auto range = check_limit(limit);
    if (!range) co_return range.take_error();
    auto pool = co_await find();
    if (!pool) co_return failure<TransactionList>(DATABASE_NOT_AVAILABLE);
    auto task = pool->request(database_pool::GetRecentTransactionsByMint{std::move(mint), limit, descending_flag(sort_order)});
    co_return co_await std::move(task);
}

Task<Result<TransactionList>> recent_transactions(PoolLookup find, std::optional<std::uint64_t> limit) {
    // The default is applied before the check, so a missing limit becomes 10 rows while an
    // explicit 0 stays 0.
    const std::uint64_t rows = limit.value_or(kDefaultRecentLimit);
    auto range = check_limit(rows);
    if (!range) co_return range.take_error();
    auto pool = co_await find();
    if (!pool) co_return failure<TransactionList>(DATABASE_NOT_AVAILABLE);
    auto task = pool->request(jobs::GetRecentTransactions{rows});
    co_return co_await std::move(task);
}

}  // namespace

// Each lambda captures its own copy of find, since the router calls it long after this function's
// reference may have ended. The coroutines take find and their arguments by value for the same
// reason: a coroutine's frame keeps copies of value parameters, but a reference could dangle after
// the first suspension.
void register_read_commands(shell::CommandRouter& router, const PoolLookup& find) {
    // Bodies are plain lambdas handing over to the coroutines above, so no
    // coroutine frame refers to a lambda object.
    router.add_async("get_database_stats", [find] { return database_stats(find); });
    router.add_async("list_trades", [find] { return all_trades(find); });
    router.add_async("get_open_trades", [find] { return open_trades(find); });
    router.add_async("get_closed_trades", [find] { return closed_trades(find); });

    // The listed names are the argument keys and line up with the lambda's parameters by position,
    // here and in the registrations below; renaming a key changes what the front end must send.
    router.add_async("get_open_trades_for_token", {"mint"},
                     [find](std::string mint) { return open_trades_for_token(find, std::move(mint)); });
    router.add_async("get_trades_by_mint", {"mint"},
                     [find](std::string mint) { return trades_by_mint(find, std::move(mint)); });
    router.add_async("count_open_trades", [find] { return count_open(find); });
    router.add_async("get_trade_stats", {"mode"},
                     [find](std::optional<std::string> mode) { return trade_stats(find, std::move(mode)); });
    router.add_async("get_closed_trades_count", [find] { return closed_trades_count(find); });
    // Both parameters are unsigned 64-bit, so swapping the two names would compile and exchange
    // page and page size.
    router.add_async("get_closed_trades_paginated", {"page", "pageSize"},
                     [find](std::uint64_t page, std::uint64_t page_size) { return closed_trades_page(find, page, page_size); });

    router.add_async("get_transactions_by_mint", {"mint"},
                     [find](std::string mint) { return transactions_by_mint(find, std::move(mint)); });
    router.add_async("get_token_metadata", {"mint"},
                     [find](std::string mint) { return token_metadata(find, std::move(mint)); });
    // sortOrder is optional and is handed on as it came; descending_flag interprets it only after
    // the limit has been accepted.
    router.add_async("get_recent_transactions_by_mint", {"mint", "limit", "sortOrder"},
                     [find](std::string mint, std::uint64_t limit, std::optional<std::string> sort_order) {
                         return recent_transactions_by_mint(find, std::move(mint), limit, std::move(sort_order));
                     });
    router.add_async("get_recent_transactions", {"limit"},
                     [find](std::optional<std::uint64_t> limit) { return recent_transactions(find, limit); });
}

}  // namespace vexarin::trades
