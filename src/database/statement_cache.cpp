#include "database/statement_cache.hpp"

#include <exception>

namespace vexarin::database::sql {

StatementCache::Idle StatementCache::take(Index& index, std::string_view text) {
    auto found = index.find(text);
    if (found == index.end()) return {};
    Idle idle = std::move(*found->second);
    order_.erase(found->second);
    index.erase(found);
    return idle;
}

CachedStatement StatementCache::statement(SQLite::Database& db, std::string_view text) {
    Idle idle = take(statements_, text);
    if (idle.statement) return CachedStatement(this, std::move(idle.statement));
    auto fresh = std::make_unique<SQLite::Statement>(db, std::string(text));
    ++prepared_;
    return CachedStatement(this, std::move(fresh));
}

core::Result<CachedRawStatement> StatementCache::raw_statement(SQLite::Database& db, std::string_view text) {
    Idle idle = take(raw_statements_, text);
    if (idle.raw) return CachedRawStatement(this, std::move(idle.raw));
    auto fresh = RawStatement::prepare(db, text);
    if (!fresh) return fresh.take_error();
    ++prepared_;
    return CachedRawStatement(this, std::make_unique<RawStatement>(std::move(fresh).value()));
}

void StatementCache::put_back(std::unique_ptr<SQLite::Statement> statement) {
    // A failed run leaves its error in the reset's answer; the statement is
    // good again all the same.
    statement->tryReset();
    try {
        statement->clearBindings();
    } catch (const std::exception&) {
        return;  // never the case: a statement that cannot be cleared is dropped
    }
    Idle idle;
    idle.statement = std::move(statement);
    keep(statements_, std::move(idle));
}

void StatementCache::put_back(std::unique_ptr<RawStatement> statement) {
    statement->reset();
    Idle idle;
    idle.raw = std::move(statement);
    keep(raw_statements_, std::move(idle));
}

void StatementCache::keep(Index& index, Idle idle) {
    // A nested use brings back a second statement of a text already idle:
    // one is enough.
    if (index.contains(idle.text()) || capacity_ == 0) return;
    order_.push_front(std::move(idle));
    index.emplace(order_.front().text(), order_.begin());
    while (order_.size() > capacity_) {
        Idle& oldest = order_.back();
        (oldest.statement ? statements_ : raw_statements_).erase(oldest.text());
        order_.pop_back();
    }
}

void StatementCache::clear() {
    statements_.clear();
    raw_statements_.clear();
    order_.clear();
}

}  // namespace vexarin::database::sql
