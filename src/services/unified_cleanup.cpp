/*
 * Walks the cached mints, asks the store whether each has an open trade and lets
 * should_remove_token judge the rest, then removes the chosen ones from the cache in a second
 * pass. The passes are separate because the first suspends at every store request, so a verdict
 * can be out of date by the time it is carried out; the second compares trade times again before
 * it removes anything. The last-activity file is read along the way, but its value goes only into
 * a log line and does not affect a verdict.
 */
#include "services/unified_cleanup.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "cache/mem_cache.hpp"
#include "cache/mem_cache_keys.hpp"
#include "core/blocking_pool.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/config_dir.hpp"
#include "core/text.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"

namespace vexarin::services {
namespace {

const core::Logger LOG{"vexarin::services::unified_cleanup"};

constexpr std::int64_t kUnknownStartAgoMs = 60'000;

// The file's text, or the reason it could not be read.
core::Result<std::string> read_whole_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return core::make_error(std::error_code(errno, std::generic_category()).message());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return core::make_error("read failed");
    return text.str();
}

std::uint64_t elapsed_ms(const core::Clock& clock, core::Clock::time_point since) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - since).count();
    // A negative span becomes 0; cast to unsigned it would turn into an enormous duration.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

core::OrderedJson unified_cleanup_result_json(const UnifiedCleanupResult& result) {
    core::OrderedJson reasons = core::OrderedJson::array();
    // Each pair becomes a two-element array rather than an object, which keeps the removal order.
    for (const auto& [mint, reason] : result.removal_reasons) reasons.push_back(core::OrderedJson::array({mint, reason}));
    core::OrderedJson out = core::OrderedJson::object();
    out["tokens_removed"] = result.tokens_removed;
    out["tokens_kept"] = result.tokens_kept;
    out["removal_reasons"] = std::move(reasons);
    out["rules_used"] = cleanup_rules_json(result.rules_used);
    out["execution_time_ms"] = result.execution_time_ms;
    return out;
}

core::Task<core::Result<std::int64_t>> get_last_activity_time(CleanupServices services) {
    auto dir = services.config_dir ? services.config_dir() : core::get_config_dir();
    if (!dir) co_return dir.take_error();
    const std::filesystem::path file = *dir / core::kLastActivityFileName;
    std::error_code ec;
    // The error_code overload does not throw, so a path that cannot be examined takes the same
    // fallback as a missing file.
    if (!std::filesystem::exists(file, ec)) {
        LOG.info("📄 last_activity.txt not found, using current time");
        co_return services.now_ms();
    }
    // The read runs on the blocking pool so that slow storage does not hold up the executor. The
    // lambda copies the path and so does not depend on this frame.
    auto reading = core::blocking_pool().run([file] { return read_whole_file(file); });
    auto text = co_await std::move(reading);
    if (!text) {
        LOG.info("📄 Error reading last_activity.txt: {}, using current time", text.error());
        co_return services.now_ms();
    }
    // Trimmed first so that a trailing newline, as in "1700000000000\n", does not spoil the
    // number.
    const auto ms = core::parse_i64(core::trim(*text));
    if (!ms) {
        LOG.info("📄 Invalid timestamp in last_activity.txt, using current time");
        co_return services.now_ms();
    }
    LOG.info("📖 Read last activity time: {}", *ms);
    co_return *ms;
}

core::Task<core::Result<UnifiedCleanupResult>> unified_cleanup(CleanupRules rules, CleanupServices services) {
    const core::Clock& clock = *services.rt.clock;
    const auto started = clock.now();
    const std::int64_t now = services.now_ms();
    const std::optional<std::int64_t> recorded_start = services.app_start ? services.app_start() : std::nullopt;
    const std::int64_t app_start = recorded_start.value_or(now - kUnknownStartAgoMs);

    auto reading = get_last_activity_time(services);
    auto last_activity = co_await std::move(reading);
    LOG.info("🧹 [CLEANUP] Type: {}, Now: {}, LastActivity: {}, AppStart: {}", cleanup_type_name(rules.cleanup_type),
             now, last_activity ? *last_activity : now, app_start);

    auto pool = services.rt.current_pool();
    if (!pool) co_return core::Result<UnifiedCleanupResult>::failure(std::string(NO_POOL_ABORT));

    UnifiedCleanupResult result;
    result.rules_used = rules;
    // (mint, reason) of each token judged dead, and the newest trade its
    // judgement saw.
    std::vector<std::pair<std::string, std::string>> chosen;
    std::vector<std::int64_t> judged_last;
    // A copy of the mint list: no cache lock is held across the store's answers.
    for (const std::string& mint : cache::listed_mints()) {
        auto token = cache::get_cached_token_mem(mint);
        // A token that has left the cache since the list was copied counts neither as kept nor as
        // removed.
        if (!token) continue;
        auto checking = pool->request(database_pool::GetOpenTradesForToken{mint});
        auto open = co_await std::move(checking);
        if (!open) {
            LOG.warn("⚠️ [UNIFIED-CLEANUP] Failed to check open trades for token {} - SKIPPING for safety: {}",
                     core::short_id(mint), open.error());
        }
        // A failed request protects the token just as an open trade does, and both cases count as
        // kept.
        if (!open || !open->empty()) {
            LOG.info("🔒 [UNIFIED-CLEANUP] {} has open trades - PROTECTED from cleanup", core::short_id(mint));
            ++result.tokens_kept;
            continue;
        }
        // An empty result means keep. Otherwise the reason is stored with the mint, and the last
        // trade time goes into judged_last at the same index, which the second pass relies on.
        if (auto reason = should_remove_token(*token, rules, now, app_start)) {
            chosen.emplace_back(mint, std::move(*reason));
            judged_last.push_back(token->last_transaction);
        } else {
            ++result.tokens_kept;
        }
    }

    // The walk awaited the store after each judgement: a token the radar has
    // seen trade since it was judged is alive and stays.
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        auto& [mint, reason] = chosen[i];
        // The cache's index holds the cached record's newest trade: no copy
        // of the record for one number.
        const auto current = cache::indexed_figures(mint);
        // Strictly newer: judged at 5,000, a token now at 6,000 stays and one still at 5,000 goes.
        // A mint with no index entry falls through to the removal.
        if (current && current->last_transaction > judged_last[i]) {
            LOG.info("🔄 [UNIFIED-CLEANUP] {} traded again before its removal - KEPT", core::short_id(mint));
            ++result.tokens_kept;
            continue;
        }
        cache::remove_from_mem_cache(mint);
        LOG.info("🗑️ Removed token {} from cache: {}", mint, reason);
        // Moves both strings out of chosen, so this has to come after the cache removal and the
        // log line that still use them.
        result.removal_reasons.emplace_back(std::move(mint), std::move(reason));
    }
    // Taken from the list itself, so the count and the reasons cannot disagree; tokens spared in
    // the second pass were added to tokens_kept there.
    result.tokens_removed = result.removal_reasons.size();
    result.execution_time_ms = elapsed_ms(clock, started);
    co_return result;
}

core::Task<core::Result<UnifiedCleanupResult>> run_startup_cache_cleanup(CleanupServices services) {
    auto run = unified_cleanup(startup_cleanup_rules(), std::move(services));
    co_return co_await std::move(run);
}

}  // namespace vexarin::services
