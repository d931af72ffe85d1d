/*
 * Implements three router commands: recalculating one token, listing the cached tokens and running
 * the cleanup. The bodies reach the cache and database only through the callables in the services
 * struct, so they merely order the calls, log, and shape the answer or error text. One function
 * wires those callables to the real cache and runtime, and another registers the handlers.
 * Handlers are coroutines that own their copy of the services, since they may still be suspended
 * after the registering lambda has returned.
 */
#include "cache/token_cache_commands.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "cache/cache_load.hpp"
#include "cache/token_rebuild.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/number_text.hpp"
#include "core/timeout.hpp"
#include "model/token_json.hpp"
#include "shell/router.hpp"

namespace vexarin::cache {
namespace {

const core::Logger LOG{"vexarin::cache::token_cache_commands"};

using TokenList = std::vector<model::LiveTokenData>;
using Services = TokenCacheCommandServices;

// Gives absent indicators a visible text in the log line, so a missing value cannot be mistaken
// for zero.
std::string optional_number(const std::optional<double>& value) {
    return value ? core::format_float(*value) : std::string("None");
}

// Both parameters are taken by value because the coroutine can outlive the call that started it;
// references could dangle after the first suspension.
core::Task<core::Result<std::string>> force_recalculate_token(Services services, std::string mint) {
    LOG.info("🔄 Force recalculating token: {}", core::log_text(mint));
    auto rebuild = services.rebuild(mint);
    auto token = co_await std::move(rebuild);
    if (!token) {
        LOG.error("❌ Failed to recalculate token {}: {}", core::log_text(mint), core::log_text(token.error()));
        // The rebuild's error goes to the caller as well as to the log, behind a fixed prefix.
        co_return core::Result<std::string>::failure("Failed to recalculate token: " + token.error());
    }
    // Logged only: writing it into the cache would bypass the radar's update path.
    LOG.info("✅ Token recalculated - RSI: {}, BOLL: {}/{}/{}", optional_number(token->rsi_value),
             optional_number(token->boll_upper), optional_number(token->boll_middle),
             optional_number(token->boll_lower));
    co_return "Token " + mint + " recalculated successfully";
}

// Reads the cache, and if that gives no tokens, runs one scan and reads once more. There is no
// further retry: a second read that works is returned even when its list is empty.
core::Task<core::Result<TokenList>> get_live_tokens_data(Services services) {
    auto first_read = services.cached_tokens();
    auto first = co_await std::move(first_read);
    // A failed read and an empty list take the same path from here; the first read's error is not
    // reported.
    if (first && !first->empty()) co_return std::move(*first);

    // Empty or unreadable: fill the cache from the database and ask once more.
    auto scan_task = services.scan();
    auto scan = co_await std::move(scan_task);
    // A failed scan does not end the command, because the second read alone decides the outcome.
    // The scan's error therefore appears only in the log.
    if (!scan) LOG.error("Failed to initialize cache: {}", scan.error());
    auto second_read = services.cached_tokens();
    auto second = co_await std::move(second_read);
    if (second) co_return std::move(*second);
    // The prefix tells the caller whether the scan failed too, but the error text after it is the
    // second read's in both cases.
    const char* prefix = scan ? "Cache initialization failed: " : "Cache init failed AND fallback failed: ";
    co_return core::Result<TokenList>::failure(prefix + second.error());
}

core::Json cleanup_answer(const CleanupResult& r) {
    core::Json reasons = core::Json::array();
    // Each entry becomes a two-element array of mint and reason, not an object, and the entries
    // keep the order of the result.
    for (const auto& [mint, reason] : r.cleanup_reasons) reasons.push_back(core::Json::array({mint, reason}));
    core::Json answer = core::Json::object();
    answer["cache_tokens_removed"] = r.cache_tokens_removed;
    answer["cleanup_reasons"] = std::move(reasons);
    answer["database_size_reduced_mb"] = core::json_number(r.database_size_reduced_mb);
    answer["db_metadata_removed"] = r.db_metadata_removed;
    answer["db_tokens_removed"] = r.db_tokens_removed;
    answer["db_transactions_removed"] = r.db_transactions_removed;
    answer["message"] = fmt::format(
        "Intelligent cleanup completed! Removed {} cache tokens, {} DB tokens, {} transactions, {} metadata "
        "entries. Performance improved: {}",
        r.cache_tokens_removed, r.db_tokens_removed, r.db_transactions_removed, r.db_metadata_removed,
        r.performance_improved ? "Yes" : "No");
    answer["performance_improved"] = r.performance_improved;
    // Set for every cleanup that finishes, even one that removed nothing. A timeout never gets
    // here and is answered with a failure result instead.
    answer["success"] = true;
    return answer;
}

core::Task<core::Json> intelligent_token_cleanup(Services services) {
    auto cleanup = services.cleanup();
    auto result = co_await std::move(cleanup);
    LOG.info("Intelligent cleanup completed: {} cache removed, {} DB removed", result.cache_tokens_removed,
             result.db_tokens_removed);
    co_return cleanup_answer(result);
}

// The command's handler: the body under its time limit.
core::Task<core::Result<core::Json>> bounded_intelligent_token_cleanup(Services services) {
    // Taken out first, because the services are moved into the body on the next line while the
    // timeout still needs the clock.
    core::Clock* clock = services.clock;
    auto body = intelligent_token_cleanup(std::move(services));
    auto bounded = core::with_timeout(std::move(body), kIntelligentCleanupLimit, *clock);
    auto answer = co_await std::move(bounded);
    if (!answer) {
        // The duration in this text is written out by hand, so a change to
        // kIntelligentCleanupLimit has to be matched here.
        co_return core::Result<core::Json>::failure("Intelligent cleanup operation timed out after 2 minutes");
    }
    co_return std::move(*answer);
}

// Wraps the plain cleanup call in a task, the form in which the command body awaits its services.
core::Task<CleanupResult> run_intelligent_cleanup() { co_return intelligent_cleanup(); }

}  // namespace

TokenCacheCommandServices production_token_cache_command_services(const runtime::Runtime& rt,
                                                                   CachedTokensRead cached_tokens) {
    Services services;
    services.rebuild = production_token_rebuild(rt);
    services.cached_tokens = std::move(cached_tokens);
    // The runtime is captured by copy, since the reference passed in may be gone by the time a
    // scan runs.
    services.scan = [rt] { return initialize_mem_cache_from_db(rt); };
    services.cleanup = [] { return run_intelligent_cleanup(); };
    // The timeout dereferences this clock at each cleanup command, so it must be set and must
    // outlive the registered handlers.
    services.clock = rt.clock;
    return services;
}

void register_token_cache_commands(shell::CommandRouter& router, TokenCacheCommandServices services) {
    // The lambda keeps one copy of the services for the router's lifetime and gives each call a
    // copy of its own.
    router.add_async("force_recalculate_token", {"mint"}, [services](std::string mint) {
        return force_recalculate_token(services, std::move(mint));
    });
    router.add_async("get_live_tokens_data", [services] { return get_live_tokens_data(services); });
    // The bounded variant is the one registered; the plain body has no time limit of its own.
    router.add_async("intelligent_token_cleanup",
                     [services] { return bounded_intelligent_token_cleanup(services); });
}

}  // namespace vexarin::cache
