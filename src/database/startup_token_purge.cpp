// The start-up purge of tokens that never had a feed transaction: they were
// recorded while the application last ran and nothing ever traded them.
#include <SQLiteCpp/Statement.h>

#include <limits>
#include <optional>

#include "core/config_dir.hpp"
#include "core/wall_clock.hpp"
#include "core/number_text.hpp"
#include "database/retention_support.hpp"
#include "database/token_retention.hpp"
#include "database/sql.hpp"

namespace vexarin::database {
namespace {

constexpr std::int64_t kHourMs = 3'600'000;
// A token recorded up to a minute after the last activity belongs to the
// session that ended then.
constexpr std::int64_t kGraceMs = 60'000;

// created_on is a text column, so the threshold meets it as text: it only
// matters for creation times stored as digits; fetched_at does the real work.
constexpr const char* kNeverTraded =
    "SELECT tm.mint, tm.name, tm.symbol, tm.fetched_at\n"
    "FROM tokens_metadata tm\n"
    "LEFT JOIN raw_transactions rt ON tm.mint = rt.mint\n"
    "WHERE rt.mint IS NULL\n"
    "AND (tm.fetched_at < ?1 OR tm.created_on < ?1)\n"
    "AND NOT EXISTS (\n"
    "SELECT 1 FROM trades t WHERE t.mint = tm.mint AND t.status IN ('open','partial')\n"
    ")\n"
    "ORDER BY tm.fetched_at ASC";

// The threshold, or nothing when the last activity cannot be known (then
// nothing is purged: better a few stale rows than a wrong guess).
std::optional<std::int64_t> purge_threshold() {
    if (!core::get_config_dir()) return std::nullopt;
    auto last = core::read_last_activity();
    if (!last) return std::nullopt;
    const std::int64_t activity = last->has_value() ? **last : core::now_millis() - kHourMs;
    return core::checked_add(activity, kGraceMs).value_or(std::numeric_limits<std::int64_t>::max());
}

}  // namespace

core::Result<std::uint64_t> cleanup_tokens_without_history_on_startup(Database& db) {
    const auto threshold = purge_threshold();
    if (!threshold) return std::uint64_t{0};

    core::Result<std::vector<std::string>> mints = std::vector<std::string>{};
    try {
        auto lent_q = db.statement(kNeverTraded);
        SQLite::Statement& q = *lent_q;
        q.bind(1, *threshold);
        mints = retention::collect_mints(q);
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    if (!mints) return mints.take_error();

    std::uint64_t deleted = 0;
    for (const auto& mint : *mints) {
        if (retention::delete_token_rows(db.connection(), mint)) ++deleted;
    }
    return deleted;
}

}  // namespace vexarin::database
