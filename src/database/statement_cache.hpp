// The prepared statements of one connection, kept for reuse: each text is
// prepared once and, after every use, reset with its bindings cleared and
// put back. Preparing is a large part of a short query's cost (the feed's
// per-trade reads and writes are all short), so every store operation takes
// its statements from here through Database::statement().
//
//   auto q = db.statement("SELECT config FROM custom_configs WHERE key = ?1");
//   q->bind(1, key);
//   if (q->executeStep()) …
//   // q goes back to the cache at the end of its scope
//
// A statement is lent out whole: a text in use that is asked for again (a
// nested use) gets a second statement, and only one idle statement per text
// is kept. At most `capacity` texts stay idle; the least recently used one
// is finalised beyond that, so statements built with a varying text (lists
// of values) cannot fill memory. SQLite re-prepares a kept statement by
// itself when the schema has changed since it was prepared; every statement
// kept here lists its result columns by name, so that never changes the
// columns it gives.
//
// Preparing fails as a fresh statement would: SQLiteCpp's exception with
// SQLite's message (statement()), or the message (raw_statement()). Used by
// one thread at a time, like its connection.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/result.hpp"
#include "database/raw_statement.hpp"

namespace vexarin::database::sql {

inline constexpr std::size_t DEFAULT_STATEMENT_CACHE_CAPACITY = 128;

class StatementCache;

// A statement lent by the cache; returns to it when destroyed.
template <typename Statement>
class Lent {
public:
    Lent(StatementCache* cache, std::unique_ptr<Statement> statement)
        : cache_(cache), statement_(std::move(statement)) {}
    Lent(Lent&& other) noexcept = default;
    Lent& operator=(Lent&&) = delete;
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    ~Lent();

    Statement& operator*() const { return *statement_; }
    Statement* operator->() const { return statement_.get(); }

private:
    StatementCache* cache_;
    std::unique_ptr<Statement> statement_;
};

using CachedStatement = Lent<SQLite::Statement>;
using CachedRawStatement = Lent<RawStatement>;

class StatementCache {
public:
    explicit StatementCache(std::size_t capacity = DEFAULT_STATEMENT_CACHE_CAPACITY) : capacity_(capacity) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // Throws SQLite::Exception when the text does not prepare.
    CachedStatement statement(SQLite::Database& db, std::string_view text);
    core::Result<CachedRawStatement> raw_statement(SQLite::Database& db, std::string_view text);

    // Finalises every idle statement.
    void clear();

    // Idle statements kept, and statements prepared so far (for tests and
    // benchmarks).
    std::size_t idle() const { return order_.size(); }
    std::uint64_t prepared() const { return prepared_; }

private:
    template <typename Statement>
    friend class Lent;

    // One idle statement of either kind. Its key is a view of the text the
    // statement itself holds, which lives as long as the statement.
    struct Idle {
        std::unique_ptr<SQLite::Statement> statement;
        std::unique_ptr<RawStatement> raw;
        std::string_view text() const { return statement ? std::string_view(statement->getQuery()) : raw->text(); }
    };
    using Order = std::list<Idle>;
    using Index = std::unordered_map<std::string_view, Order::iterator>;

    // The idle statement of `text` in `index`, taken out; empty when none.
    Idle take(Index& index, std::string_view text);
    void put_back(std::unique_ptr<SQLite::Statement> statement);
    void put_back(std::unique_ptr<RawStatement> statement);
    void keep(Index& index, Idle idle);

    std::size_t capacity_;
    // Most recently returned first.
    Order order_;
    Index statements_;
    Index raw_statements_;
    std::uint64_t prepared_ = 0;
};

template <typename Statement>
Lent<Statement>::~Lent() {
    if (statement_ && cache_ != nullptr) cache_->put_back(std::move(statement_));
}

}  // namespace vexarin::database::sql
