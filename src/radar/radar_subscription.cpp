#include "radar/radar_subscription.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "cache/mem_cache.hpp"
#include "cache/token_rebuild.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/record_reader.hpp"
#include "database_pool/pool.hpp"
#include "model/token_json.hpp"
#include "database_pool/read_operations.hpp"
#include "events/radar_events.hpp"
#include "radar/token_jobs.hpp"
#include "shell/app_handle.hpp"
#include "shell/router.hpp"

namespace vexarin::radar {
namespace {

static const core::Logger LOG{"vexarin::radar::subscription"};

using model::LiveTokenData;
using Rebuilt = core::Result<LiveTokenData>;

const core::RecordFields<RadarSubscriptionRequest>& request_fields() {
    using core::Presence;
    static const core::RecordFields<RadarSubscriptionRequest> fields(
        "RadarSubscriptionRequest",
        {
            core::field<&RadarSubscriptionRequest::filters>("filters", Presence::optional),
            core::field<&RadarSubscriptionRequest::sort_by>("sort_by", Presence::optional),
            core::field<&RadarSubscriptionRequest::limit>("limit", Presence::optional),
        },
        core::ShortArray::refused);
    return fields;
}

std::string holders_text(const std::optional<std::int32_t>& holders) {
    return holders ? "Some(" + std::to_string(*holders) + ")" : std::string("None");
}

// One token of the list: the cached record when it is complete, else a fresh
// one (cached on the way). Nothing when the token is not cached and cannot be
// rebuilt.
core::Task<std::optional<LiveTokenData>> radar_record(std::string mint, SubscriptionServices services) {
    const std::string m8(core::short_id(mint));
    auto cached = cache::get_cached_token_mem(mint);
    if (cached && has_critical_data(*cached)) co_return std::move(cached);

    const char* tag = cached ? "CACHE-FIX" : "CACHE-NEW";
    if (cached) LOG.info("🔄 [CACHE-FIX] Recalculating token {} - missing critical data", m8);
    auto rebuild = services.rebuild(mint);
    auto fresh = co_await std::move(rebuild);
    if (!fresh) {
        if (cached) {
            LOG.warn("❌ [CACHE-FIX] Failed to recalculate token {}: {}", m8, fresh.error());
        } else {
            LOG.warn("❌ [CACHE-NEW] Failed to calculate token {}: {}", m8, fresh.error());
        }
        co_return std::move(cached);
    }
    cache::insert_cached_token_mem(mint, *fresh);
    LOG.info("✅ [{}] Token {} {} - Score: {}, TX/M: {}, Holders: {}", tag, m8,
             cached ? "recalculated" : "calculated", core::format_float(fresh->comprehensive_score),
             core::format_float(fresh->tx_velocity_per_minute), holders_text(fresh->holder_count));
    co_return std::move(*fresh);
}

}  // namespace

core::Result<RadarSubscriptionRequest> read_radar_subscription_request(const core::Json& value) {
    return core::read_record(value, request_fields(), RadarSubscriptionRequest{});
}

core::Result<SubscriptionRequestArg> SubscriptionRequestArg::from_json(const core::Json& value) {
    auto request = read_radar_subscription_request(value);
    if (!request) return request.take_error();
    return SubscriptionRequestArg{std::move(request).value()};
}

bool has_critical_data(const LiveTokenData& token) {
    // A NaN rate compares unequal to 0 but is no rate at all.
    const double rate = token.tx_velocity_per_minute;
    const bool has_rate = rate == rate && rate != 0.0;
    const bool has_age = !token.age_formatted.empty() && token.age_formatted != "0s";
    return has_rate && has_age && token.holder_count.has_value() && token.top_10_holders_ratio.has_value();
}

SubscriptionServices production_subscription_services(const runtime::Runtime& rt) {
    SubscriptionServices services;
    services.pool = rt.pool;
    services.rebuild = cache::production_token_rebuild(rt);
    return services;
}

core::Task<core::Result<core::Json>> subscribe_radar(std::shared_ptr<shell::AppHandle> app,
                                                     RadarSubscriptionRequest request, SubscriptionServices services) {
    using Answer = core::Result<core::Json>;
    auto pool = services.pool();
    if (!pool) co_return Answer::failure("Database pool not available");

    auto read = pool->request(jobs::GetLiveTokensData{std::nullopt});
    auto stored = co_await std::move(read);
    if (!stored) co_return Answer::failure("Database error: " + stored.error());
    pool.reset();

    // One token at a time: the stored record only names the mint; the list
    // holds what the cache has, or what was rebuilt now.
    std::vector<LiveTokenData> tokens;
    tokens.reserve(stored->size());
    for (const auto& row : *stored) {
        auto pick = radar_record(row.mint, services);
        auto record = co_await std::move(pick);
        if (record) tokens.push_back(std::move(*record));
    }
    tokens = apply_filters_and_sorting(std::move(tokens), request);
    const std::size_t count = tokens.size();

    try {
        core::Json listed = core::Json::array();
        for (const auto& token : tokens) listed.push_back(core::Json(token));
        events::emit(*app, events::cache_data(std::move(listed), cache::get_cache_stats_mem(), core::now_millis()));
    } catch (const std::exception& e) {
        co_return Answer::failure(std::string("Failed to emit data: ") + e.what());
    }

    core::Json answer = core::Json::object();
    answer["cache_entries"] = cache::get_cache_stats_mem()["entry_count"];
    answer["cache_type"] = "mem";
    answer["status"] = "subscribed";
    answer["timestamp"] = core::now_millis();
    answer["tokens_count"] = count;
    co_return answer;
}

void register_radar_subscription_commands(shell::CommandRouter& router, SubscriptionServices services) {
    router.add_async("subscribe_radar", {"request"},
                     [services = std::move(services)](shell::AppHandle app, SubscriptionRequestArg arg) {
                         return subscribe_radar(std::make_shared<shell::AppHandle>(std::move(app)),
                                                std::move(arg.request), services);
                     });
}

}  // namespace vexarin::radar
