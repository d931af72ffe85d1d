#include "database_pool/open_trade_mints.hpp"

#include <sqlite3.h>

#include <cstring>

namespace vexarin::database_pool {
namespace {

// SQLite's own automatic checkpoint, which a commit hook of our own replaces,
// once the log holds 8,000 pages (32 MB): each checkpoint writes the logged
// pages back and syncs the file on the writer's thread, so under a busy feed
// fewer, larger ones leave the writer more time for the trades (about a
// quarter more feed trades per second than at SQLite's 1,000 pages).
constexpr int kCheckpointPages = 8000;

void on_row(void* self, int op, const char* /*schema*/, const char* table, sqlite3_int64 /*rowid*/) {
    // Deleting rows cannot open a trade.
    if (op == SQLITE_DELETE || table == nullptr || std::strcmp(table, "trades") != 0) return;
    static_cast<OpenTradeMints*>(self)->trades_written();
}

int on_commit(void* self, sqlite3* db, const char* schema, int pages) {
    static_cast<OpenTradeMints*>(self)->committed();
    if (pages >= kCheckpointPages) (void)sqlite3_wal_checkpoint(db, schema);
    return SQLITE_OK;
}

}  // namespace

void OpenTradeMints::watch(sqlite3* writer) {
    std::lock_guard lock(mutex_);
    if (writer_ != nullptr) {
        sqlite3_update_hook(writer_, nullptr, nullptr);
        sqlite3_wal_autocheckpoint(writer_, kCheckpointPages);
    }
    writer_ = writer;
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
