// The radar's reads of the token cache. No lock is held across a database
// call: the cache's own operations take their short locks one at a time, and
// the reload path awaits the pool and each rebuild with nothing held.
#include "radar/cached_tokens.hpp"

#include <algorithm>
#include <utility>

#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "cache/mem_cache.hpp"
#include "cache/score_order.hpp"
#include "cache/token_rebuild.hpp"
#include "core/log.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "events/radar_events.hpp"
#include "radar/cached_tokens_services.hpp"
#include "radar/token_jobs.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::radar {
namespace {

const core::Logger LOG{"vexarin::radar"};

constexpr std::uint64_t kDefaultLimit = 500;
constexpr std::int64_t kMillisPerMinute = 60'000;

using model::LiveTokenData;
using TokenList = std::vector<LiveTokenData>;

// Takes the condition for staying, the reverse of std::erase_if, and leaves the survivors in their
// order.
template <typename Keep>
void keep_only(TokenList& tokens, Keep keep) {
    std::erase_if(tokens, [&](const LiveTokenData& t) { return !keep(t); });
}

// Lenient reads: a member of the wrong JSON kind applies no filter.
void apply_filters(TokenList& tokens, const core::Json& filters, std::int64_t now_ms) {
    // The filters add up: each one present removes more tokens, and a token must pass them all.
    if (!filters.is_object()) return;
    if (const auto* member = core::find_member(filters, "min_score")) {
        if (auto min = core::as_f64(*member)) {
            keep_only(tokens, [&](const LiveTokenData& t) { return t.comprehensive_score >= *min; });
        }
    }
    if (const auto* member = core::find_member(filters, "min_volume")) {
        if (auto min = core::as_f64(*member)) {
            // The limit itself passes. A NaN volume fails the comparison and is dropped.
            keep_only(tokens, [&](const LiveTokenData& t) { return t.total_volume >= *min; });
        }
    }
    if (const auto* member = core::find_member(filters, "max_age_minutes")) {
        if (auto minutes = core::as_i64(*member)) {
            // 128-bit so that stored times and large limits cannot overflow.
            const __int128 max_age = static_cast<__int128>(*minutes) * kMillisPerMinute;
            // A limit of 5 minutes is 300,000 ms: a token last traded exactly that long ago stays,
            // one a millisecond older goes. A time later than now gives a negative age, which
            // passes any limit of zero or more.
            keep_only(tokens, [&](const LiveTokenData& t) {
                return static_cast<__int128>(now_ms) - t.last_transaction <= max_age;
            });
        }
    }
}

// An unknown key is no error; it falls through to the score order, the same as an absent one. The
// two stable sorts leave equal tokens in the order they arrived.
void sort_tokens(TokenList& tokens, const std::optional<std::string>& sort_by) {
    const std::string key = sort_by.value_or("comprehensive_score");
    if (key == "last_transaction") {
        std::stable_sort(tokens.begin(), tokens.end(), [](const LiveTokenData& a, const LiveTokenData& b) {
            return a.last_transaction > b.last_transaction;
        });
    } else if (key == "total_volume") {
        std::stable_sort(tokens.begin(), tokens.end(), [](const LiveTokenData& a, const LiveTokenData& b) {
            return cache::ranks_before(a.total_volume, b.total_volume);
        });
    } else {
        cache::sort_by_score(tokens);
    }
}

// The empty-cache path: every stored live token, rebuilt and cached; a token
// whose rebuild fails stands in as stored and stays out of the cache.
core::Task<core::Result<TokenList>> reload_from_database(CachedTokensServices services) {
    LOG.warn("⚠️ [GET-CACHED] Cache empty, forcing complete reload with recalculation");
    // An unset function and a null pool end in the same failure.
    auto pool = services.pool ? services.pool() : nullptr;
    if (!pool) co_return core::Result<TokenList>::failure("Database pool not available");

    auto read = pool->request(jobs::GetLiveTokensData{std::nullopt});
    auto stored = co_await std::move(read);
    if (!stored) {
        LOG.error("❌ [GET-CACHED] Database error: {}", stored.error());
        co_return core::Result<TokenList>::failure("Database error: " + stored.error());
    }

    TokenList result;
    result.reserve(stored->size());
    // Rebuilds run one after another, each awaited before the next starts, so the reload takes as
    // long as all of them together.
    for (auto& record : *stored) {
        // The rebuild owns a copy of the mint, so the stored record is still whole if it has to
        // stand in below.
        auto rebuild = services.rebuild(record.mint);
        auto fresh = co_await std::move(rebuild);
        if (fresh) {
            // The cache must be given the record first, because the next line moves it away.
            cache::insert_cached_token_mem(record.mint, *fresh);
            result.push_back(std::move(*fresh));
        } else {
            LOG.warn("❌ [RECALC] Failed to recalculate token {}: {}", core::short_id(record.mint), fresh.error());
            result.push_back(std::move(record));
        }
    }

    // Rebuilt scores can differ from the stored ones, so the order the database returned no longer
    // counts.
    cache::sort_by_score(result);
    if (!result.empty()) {
        LOG.info("🏆 [GET-CACHED] Top token: {} (Score: {:.2f})", core::short_id(result.front().mint),
                 result.front().comprehensive_score);
    }
    co_return std::move(result);
}

}  // namespace

// The cached closure holds its own copy of the runtime, so it does not depend on the caller's
// reference. It asks for the current pool at each call rather than fixing one here.
CachedTokensServices production_cached_tokens_services(const runtime::Runtime& rt) {
    CachedTokensServices services;
    services.pool = rt.pool;
    services.rebuild = cache::production_token_rebuild(rt);
    services.app = rt.app_handle;
    services.cached = [rt] { return cache::get_all_cached_tokens_mem(rt.current_pool()); };
    return services;
}

// Only a completely empty listing triggers the reload; a partly filled cache is returned as it is.
// A reload failure becomes this call's error.
core::Task<core::Result<TokenList>> get_cached_tokens(CachedTokensServices services) {
    auto listing = services.cached ? services.cached() : cache::get_all_cached_tokens_mem(nullptr);
    auto cached = co_await std::move(listing);
    if (!cached.empty()) co_return std::move(cached);
    auto reload = reload_from_database(std::move(services));
    co_return co_await std::move(reload);
}

// An ordinary function, not a coroutine: the reference is read before the task is returned, and
// the task then owns its services. The caller's runtime need not outlive it on this function's
// account.
core::Task<core::Result<TokenList>> get_cached_tokens(const runtime::Runtime& rt) {
    return get_cached_tokens(production_cached_tokens_services(rt));
}

TokenList apply_filters_and_sorting(TokenList tokens, const RadarSubscriptionRequest& request) {
    return apply_filters_and_sorting(std::move(tokens), request, core::now_millis());
}

// The cut comes last, so the limit counts tokens that passed the filters and keeps the best by the
// chosen key. With 800 left and no limit given, the first 500 stay; a limit of 0 returns none.
TokenList apply_filters_and_sorting(TokenList tokens, const RadarSubscriptionRequest& request, std::int64_t now_ms) {
    // NaN fails the comparison and goes with zero and the negatives.
    keep_only(tokens, [](const LiveTokenData& t) { return t.comprehensive_score > 0.0; });
    if (request.filters) apply_filters(tokens, *request.filters, now_ms);
    sort_tokens(tokens, request.sort_by);
    const std::uint64_t limit = request.limit.value_or(kDefaultLimit);
    // The comparison comes first so that a huge limit never becomes an iterator offset past the
    // end.
    if (limit < tokens.size()) tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(limit), tokens.end());
    return tokens;
}

// The count is the length of the given list, so duplicates and mints that were not cached are
// included. An empty list returns early and announces nothing.
core::Task<core::Result<std::size_t>> remove_tokens_from_cache(std::vector<std::string> mints,
                                                               CachedTokensServices services) {
    if (mints.empty()) co_return std::size_t{0};
    for (const auto& mint : mints) cache::remove_from_mem_cache(mint);
    // Without a handle the removal still stands and still counts; only the announcement is left
    // out.
    if (auto app = services.app ? services.app() : nullptr) {
        events::emit(*app, events::cache_tokens_removed(mints, core::now_millis()));
    }
    co_return mints.size();
}

core::Task<core::Result<std::size_t>> remove_tokens_from_cache(std::vector<std::string> mints,
                                                               const runtime::Runtime& rt) {
    return remove_tokens_from_cache(std::move(mints), production_cached_tokens_services(rt));
}

}  // namespace vexarin::radar
