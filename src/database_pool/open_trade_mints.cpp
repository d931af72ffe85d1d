#include "database_pool/open_trade_mints.hpp"

#include <sqlite3.h>

#include <cstring>

namespace vexarin::database_pool {
namespace {

// Without a listener for the log's growth: SQLite's own automatic checkpoint,
// which the commit hook replaces, once the log holds 8,000 pages (32 MB), on
// the writer's thread.
constexpr int kCheckpointPages = 8000;

void on_row(void* self, int op, const char* /*schema*/, const char* table, sqlite3_int64 rowid) {
    if (table == nullptr || std::strcmp(table, "trades") != 0) return;
    static_cast<OpenTradeMints*>(self)->trade_rows().row_written(rowid);
    // Deleting rows cannot open a trade, but it can change the count.
    if (op == SQLITE_DELETE) {
        static_cast<OpenTradeMints*>(self)->trades_deleted();
    } else {
        static_cast<OpenTradeMints*>(self)->trades_written();
    }
}

// A delete of every row of `trades` would skip the row hook (SQLite empties
// the table at once); ignoring the delete's check makes it go row by row.
// Dropping the table asks the same check right after its own: that one is
// let through (the table goes whole, and every copy of a row with it).
int authorize(void* self, int action, const char* table, const char* /*column*/, const char* /*schema*/,
              const char* /*trigger*/) {
    auto* mints = static_cast<OpenTradeMints*>(self);
    const bool trades = table != nullptr && std::strcmp(table, "trades") == 0;
    if (action == SQLITE_DROP_TABLE) {
        mints->dropping_trades = trades;
        return SQLITE_OK;
    }
    if (action == SQLITE_DELETE && trades) {
        if (mints->dropping_trades) {
            mints->dropping_trades = false;
            mints->trade_rows().all_rows_written();
            return SQLITE_OK;
        }
        return SQLITE_IGNORE;
    }
    return SQLITE_OK;
}

}  // namespace

void OpenTradeMints::on_rollback(void* self) { static_cast<OpenTradeMints*>(self)->trade_rows_.transaction_ended(); }

int OpenTradeMints::on_commit(void* self, sqlite3* db, const char* schema, int pages) {
    auto* mints = static_cast<OpenTradeMints*>(self);
    mints->committed();
    mints->trade_rows_.transaction_ended();
    // Set with the hook, before the connection's first commit: read unlocked.
    if (mints->log_grew_) {
        mints->log_grew_(db, pages);
    } else if (pages >= kCheckpointPages) {
        (void)sqlite3_wal_checkpoint(db, schema);
    }
    return SQLITE_OK;
}

void OpenTradeMints::watch(sqlite3* writer, LogGrowth log_grew) {
    std::lock_guard lock(mutex_);
    if (writer_ != nullptr) {
        sqlite3_update_hook(writer_, nullptr, nullptr);
        sqlite3_rollback_hook(writer_, nullptr, nullptr);
        sqlite3_set_authorizer(writer_, nullptr, nullptr);
        sqlite3_wal_autocheckpoint(writer_, kCheckpointPages);
    }
    writer_ = writer;
    log_grew_ = std::move(log_grew);
    without_.clear();
    open_count_.reset();
    ++generation_;
    uncommitted_ = false;
    trade_rows_.watching(writer_ != nullptr);
    if (writer_ != nullptr) {
        sqlite3_update_hook(writer_, on_row, this);
        sqlite3_rollback_hook(writer_, on_rollback, this);
        sqlite3_set_authorizer(writer_, authorize, this);
        sqlite3_wal_hook(writer_, on_commit, this);
    }
}

std::uint64_t OpenTradeMints::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool OpenTradeMints::known_without_open_trades(std::string_view mint) const {
    std::lock_guard lock(mutex_);
    return without_.find(mint) != without_.end();
}

void OpenTradeMints::keep_without_open_trades(const std::string& mint, std::uint64_t seen) {
    std::lock_guard lock(mutex_);
    if (writer_ == nullptr || uncommitted_ || generation_ != seen) return;
    if (without_.size() >= BOUND) without_.clear();
    without_.insert(mint);
}

std::size_t OpenTradeMints::known() const {
    std::lock_guard lock(mutex_);
    return without_.size();
}

std::optional<std::int32_t> OpenTradeMints::known_open_count() const {
    std::lock_guard lock(mutex_);
    return open_count_;
}

void OpenTradeMints::keep_open_count(std::int32_t count, std::uint64_t seen) {
    std::lock_guard lock(mutex_);
    if (writer_ == nullptr || uncommitted_ || generation_ != seen) return;
    open_count_ = count;
}

void OpenTradeMints::rows_changed(bool can_open) {
    // Once per transaction is enough unless something was kept since.
    const bool forgets = (can_open && !without_.empty()) || open_count_.has_value();
    if (!uncommitted_ || forgets) {
        if (can_open) without_.clear();
        open_count_.reset();
        ++generation_;
    }
    uncommitted_ = true;
}

void OpenTradeMints::trades_written() {
    std::lock_guard lock(mutex_);
    rows_changed(true);
}

void OpenTradeMints::trades_deleted() {
    std::lock_guard lock(mutex_);
    rows_changed(false);
}

void OpenTradeMints::unreported_write_begins() {
    std::lock_guard lock(mutex_);
    open_count_.reset();
    ++generation_;
}

void OpenTradeMints::unreported_write_ended() {
    std::lock_guard lock(mutex_);
    ++generation_;
}

void OpenTradeMints::committed() {
    std::lock_guard lock(mutex_);
    if (!uncommitted_) return;
    uncommitted_ = false;
    ++generation_;
}

}  // namespace vexarin::database_pool
