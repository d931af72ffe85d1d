#include "database_pool/open_trade_mints.hpp"

#include <sqlite3.h>

#include <cstring>

namespace vexarin::database_pool {
namespace {

// Without a listener for the log's growth: SQLite's own automatic checkpoint,
// which the commit hook replaces, once the log holds 8,000 pages (32 MB), on
// the writer's thread.
constexpr int kCheckpointPages = 8000;

void on_row(void* self, int op, const char* /*schema*/, const char* table, sqlite3_int64 /*rowid*/) {
    // Deleting rows cannot open a trade.
    if (op == SQLITE_DELETE || table == nullptr || std::strcmp(table, "trades") != 0) return;
    static_cast<OpenTradeMints*>(self)->trades_written();
}

}  // namespace

int OpenTradeMints::on_commit(void* self, sqlite3* db, const char* schema, int pages) {
    auto* mints = static_cast<OpenTradeMints*>(self);
    mints->committed();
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
        sqlite3_wal_autocheckpoint(writer_, kCheckpointPages);
    }
    writer_ = writer;
    log_grew_ = std::move(log_grew);
    without_.clear();
    ++generation_;
    uncommitted_ = false;
    if (writer_ != nullptr) {
        sqlite3_update_hook(writer_, on_row, this);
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

void OpenTradeMints::trades_written() {
    std::lock_guard lock(mutex_);
    if (!uncommitted_ || !without_.empty()) {
        without_.clear();
        ++generation_;
    }
    uncommitted_ = true;
}

void OpenTradeMints::committed() {
    std::lock_guard lock(mutex_);
    if (!uncommitted_) return;
    uncommitted_ = false;
    ++generation_;
}

}  // namespace vexarin::database_pool
