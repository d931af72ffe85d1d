// Which mints are known to have no open trade, so that re-pricing the open
// trades of a token that has none costs no read; and how many trades are open,
// so that the buy scan's count of them costs no read while none changes.
//
// The knowledge is kept exact by the writing connection itself: every row
// it inserts into or updates in `trades` (by any request, free SQL and
// clears included) forgets everything known, and while such a write is not
// yet committed nothing new is kept. An answer is kept only when no write of
// `trades` began since the read was asked (generation()), so an empty answer
// read before a commit that opens a trade is never kept after it. A write
// that is rolled back leaves the knowledge empty until the next commit.
//
// The count is kept the same way, and forgotten by every row of `trades`
// written or deleted, and around every write request that is not a feed
// trade's or a score's (groupable): emptying a whole table at once reaches no
// row hook.
//
// Without a watched connection (or when the connection is not in WAL mode,
// where commits are not seen) nothing is kept: every re-price reads.
// Every method is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "database_pool/trade_row_versions.hpp"

struct sqlite3;

namespace vexarin::database_pool {

class OpenTradeMints {
public:
    // The most mints kept; the knowledge starts afresh beyond it.
    static constexpr std::size_t BOUND = 200'000;

    OpenTradeMints() = default;
    OpenTradeMints(const OpenTradeMints&) = delete;
    OpenTradeMints& operator=(const OpenTradeMints&) = delete;

    // After each commit of the watched connection: the pages its
    // write-ahead log now holds.
    using LogGrowth = std::function<void(sqlite3* writer, int log_pages)>;

    // Watches the pool's writing connection (its update, commit and rollback
    // hooks, and an authorizer under which a delete of every row of `trades`
    // reaches the row hook row by row); the object must outlive the
    // connection's last write. The commit hook
    // replaces SQLite's automatic checkpoint: `log_grew` is told of every
    // commit (without it, the hook checkpoints on the writer's thread).
    void watch(sqlite3* writer, LogGrowth log_grew = {});

    // Taken before asking for a mint's open trades.
    std::uint64_t generation() const;
    // True only when the mint is known to have no open trade.
    bool known_without_open_trades(std::string_view mint) const;
    // The mint's open trades were read as none after `seen` was taken.
    void keep_without_open_trades(const std::string& mint, std::uint64_t seen);
    // Mints known, for tests.
    std::size_t known() const;

    // Which trade rows changed, as the same hooks report them.
    TradeRowVersions& trade_rows() { return trade_rows_; }

    // Set by the writing connection's authorizer between a DROP TABLE of
    // `trades` and its delete check (that connection's thread only).
    bool dropping_trades = false;

    // The number of open trades, when known.
    std::optional<std::int32_t> known_open_count() const;
    // The open trades were counted as `count` after `seen` was taken.
    void keep_open_count(std::int32_t count, std::uint64_t seen);

    // What the writer's hooks report: a row of `trades` inserted or updated,
    // one deleted, and a commit.
    void trades_written();
    void trades_deleted();
    void committed();
    // Around a write request that the row hooks may not report whole (the
    // write worker calls these for every request but the groupable ones):
    // the count is forgotten, and none read while it runs is kept.
    void unreported_write_begins();
    void unreported_write_ended();

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    static int on_commit(void* self, sqlite3* db, const char* schema, int pages);
    static void on_rollback(void* self);

    mutable std::mutex mutex_;
    sqlite3* writer_ = nullptr;
    LogGrowth log_grew_;
    bool uncommitted_ = false;
    std::uint64_t generation_ = 0;
    std::unordered_set<std::string, TextHash, std::equal_to<>> without_;
    std::optional<std::int32_t> open_count_;
    TradeRowVersions trade_rows_;

    // Under the mutex: a row of `trades` changed; `can_open` when the change
    // may have opened a trade.
    void rows_changed(bool can_open);
};

}  // namespace vexarin::database_pool
