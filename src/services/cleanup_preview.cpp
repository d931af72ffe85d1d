/*
 * Reports which cached tokens look dead, without removing anything. The command body first asks
 * the pool for its own preview, then copies the cached tokens and passes both on to be assembled
 * into one JSON answer, where each token is judged separately. Trouble with the pool doesn't fail
 * the command; it only leaves that part of the answer null.
 */
#include "services/cleanup_preview.hpp"

#include <utility>

#include "cache/mem_cache.hpp"
#include "cache/mem_cache_keys.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_write_operations.hpp"
#include "services/cleanup_jobs.hpp"

namespace vexarin::services {
namespace {

const core::Logger LOG{"vexarin::services::cleanup_preview"};

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kLowScoreQuietMs = 660'000;  // 11 minutes
constexpr double kLowScore = 15.0;
// Compared with a strict greater-than in whole minutes, so this limit takes effect from minute 46
// and the next one from minute 6.
constexpr std::int64_t kLongInactiveMinutes = 45;
constexpr std::int64_t kDropInactiveMinutes = 5;
constexpr double kHeavyDropPercent = -60.0;

}  // namespace

std::optional<core::Json> preview_entry(const model::LiveTokenData& token, std::int64_t now_ms) {
    std::int64_t elapsed = 0;
    // Saturates on extreme times: a trade far in the past counts as the longest possible silence,
    // one far in the future as a negative span.
    if (__builtin_sub_overflow(now_ms, token.last_transaction, &elapsed)) {
        elapsed = token.last_transaction < now_ms ? INT64_MAX : INT64_MIN;
    }
    // Rounds down to whole minutes, so 2759999 ms is 45 minutes and not yet long inactivity. A
    // trade time after now gives 0.
    const std::int64_t inactive = elapsed > 0 ? elapsed / kMinuteMs : 0;
    const double score = token.comprehensive_score;
    const double change = token.price_change_total;
    // The low score rule compares milliseconds and matches at exactly 660000; the other two use
    // the whole minutes. A price change of exactly -60.0 does not match.
    const bool matches = (elapsed >= kLowScoreQuietMs && score < kLowScore) || inactive > kLongInactiveMinutes ||
                         (inactive > kDropInactiveMinutes && change < kHeavyDropPercent);
    if (!matches) return std::nullopt;
    // The reason follows the token's values, not the rule that matched. A token with score 10, a
    // change of -70 and 6 quiet minutes matches through the price rule but is reported as low
    // score.
    const char* reason = score < kLowScore            ? "Low score + inactive"
                         : change < kHeavyDropPercent ? "Heavy price drop"
                                                      : "Long inactivity";
    core::Json entry = core::Json::object();
    entry["mint"] = std::string(core::short_id(token.mint));
    entry["symbol"] = token.symbol ? core::Json(*token.symbol) : core::Json(nullptr);
    entry["score"] = core::json_number(score);
    entry["minutes_inactive"] = inactive;
    entry["price_change"] = core::json_number(change);
    entry["reason"] = reason;
    return entry;
}

core::Json cleanup_preview_answer(std::size_t total_cached, const std::vector<model::LiveTokenData>& tokens,
                                  std::optional<std::vector<std::string>> db_preview, std::int64_t now_ms,
                                  std::int64_t answered_ms) {
    core::Json to_remove = core::Json::array();
    for (const auto& token : tokens) {
        if (auto entry = preview_entry(token, now_ms)) to_remove.push_back(std::move(*entry));
    }
    core::Json analysis = core::Json::object();
    analysis["total_cached"] = total_cached;
    // The size must be read before the array is moved into the answer on the next line.
    analysis["removal_count"] = to_remove.size();
    analysis["tokens_to_remove"] = std::move(to_remove);
    core::Json answer = core::Json::object();
    answer["cache_analysis"] = std::move(analysis);
    // An empty list from the pool stays an empty array, which keeps it distinct from null for no
    // preview.
    answer["db_preview"] = db_preview ? core::Json(std::move(*db_preview)) : core::Json(nullptr);
    answer["timestamp"] = answered_ms;
    return answer;
}

core::Task<core::Json> get_cleanup_preview(CleanupServices services) {
    std::optional<std::vector<std::string>> db_preview;
    if (services.rt.owned_pool) {
        auto finding = services.rt.owned_pool();
        runtime::PoolPtr pool = co_await std::move(finding);
        if (pool) {
            auto asking = pool->request(jobs::GetCleanupPreview{});
            auto mints = co_await std::move(asking);
            if (mints) {
                db_preview = std::move(*mints);
            } else {
                LOG.warn("Failed to get DB cleanup preview: {}", mints.error());
            }
        }
    }

    // Read after the pool has answered, so time spent waiting doesn't age the comparison, and used
    // for every token alike. The answer's timestamp is a separate, later reading.
    const std::int64_t now = services.now_ms();
    const std::vector<std::string> listed = cache::listed_mints();
    std::vector<model::LiveTokenData> tokens;
    tokens.reserve(listed.size());
    for (const auto& mint : listed) {
        // A listed mint without a cached record is skipped but still counts in total_cached.
        if (auto token = cache::get_cached_token_mem(mint)) tokens.push_back(std::move(*token));
    }
    co_return cleanup_preview_answer(listed.size(), tokens, std::move(db_preview), now, services.now_ms());
}

}  // namespace vexarin::services
