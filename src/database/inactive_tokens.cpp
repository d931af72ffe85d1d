// Selection of tokens that have gone inactive. Nothing here deletes: the
// requester removes what it is given.
#include <SQLiteCpp/Statement.h>

#include "core/wall_clock.hpp"
#include "database/retention_support.hpp"
#include "database/token_retention.hpp"
#include "database/sql.hpp"

namespace vexarin::database {
namespace {

constexpr std::int64_t kMinimumWindowMinutes = 30;
constexpr std::int64_t kMinuteMs = 60'000;
// While the feed delivers fewer transactions than this in ten minutes it is
// probably disconnected, and a silent token says nothing about the token.
constexpr std::int64_t kLiveFeedMinimum = 5;
constexpr std::int64_t kLiveFeedWindowMinutes = 10;

constexpr const char* kCandidates =
    "SELECT mint FROM tokens_metadata\n"
    "WHERE fetched_at < ?1\n"
    "ORDER BY fetched_at ASC\n"
    "LIMIT 1000";

bool feed_is_live(SQLite::Database& db, std::int64_t now) {
    try {
        SQLite::Statement q(db, "SELECT COUNT(*) FROM raw_transactions WHERE timestamp > ?1");
        q.bind(1, retention::cutoff_before(now, kLiveFeedWindowMinutes, kMinuteMs));
        q.executeStep();
        return q.getColumn(0).getInt64() >= kLiveFeedMinimum;
    } catch (const std::exception&) {
        return false;
    }
}

struct Candidate {
    std::string mint;
    bool trade_check_failed = false;
};

// The shared selection: candidates older than the window without an open
// trade, in candidate order.
core::Result<std::vector<Candidate>> select_inactive(Database& db, std::int64_t window_minutes) {
    std::vector<Candidate> selected;
    if (window_minutes < kMinimumWindowMinutes) return selected;
    const std::int64_t now = core::now_millis();
    if (!feed_is_live(db.connection(), now)) return selected;

    core::Result<std::vector<std::string>> candidates = std::vector<std::string>{};
    try {
        auto lent_q = db.statement(kCandidates);
        SQLite::Statement& q = *lent_q;
        q.bind(1, retention::cutoff_before(now, window_minutes, kMinuteMs));
        candidates = retention::collect_mints(q);
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    if (!candidates) return candidates.take_error();

    for (auto& mint : *candidates) {
        auto open = retention::count_open_trades(db.connection(), mint);
        if (open && *open > 0) continue;
        selected.push_back(Candidate{std::move(mint), !open.ok()});
    }
    return selected;
}

core::Result<std::vector<std::string>> dead_tokens(Database& db, std::int64_t window_minutes) {
    auto selected = select_inactive(db, window_minutes);
    if (!selected) return selected.take_error();
    std::vector<std::string> dead;
    for (auto& candidate : *selected) {
        if (candidate.trade_check_failed) continue;
        auto is_dead = is_token_truly_dead(db, candidate.mint);
        if (is_dead && *is_dead) dead.push_back(std::move(candidate.mint));
    }
    return dead;
}

}  // namespace

core::Result<bool> is_token_truly_dead(Database& /*db*/, std::string_view /*mint*/) {
    // Age alone does not make a token dead, and the tables hold nothing yet
    // that tells a dead token from a quiet one; until they do, none is.
    return false;
}

core::Result<std::vector<std::string>> get_inactive_tokens_list(Database& db, std::int64_t window_minutes) {
    auto selected = select_inactive(db, window_minutes);
    if (!selected) return selected.take_error();
    std::vector<std::string> mints;
    mints.reserve(selected->size());
    for (auto& candidate : *selected) mints.push_back(std::move(candidate.mint));
    return mints;
}

core::Result<std::vector<std::string>> get_inactive_tokens_to_delete(Database& db, std::int64_t window_minutes) {
    return dead_tokens(db, window_minutes);
}

core::Result<std::uint64_t> cleanup_inactive_tokens(Database& db, std::int64_t window_minutes) {
    auto dead = dead_tokens(db, window_minutes);
    if (!dead) return dead.take_error();
    return static_cast<std::uint64_t>(dead->size());
}

}  // namespace vexarin::database
