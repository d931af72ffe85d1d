// The front end opens its radar view with `subscribe_radar`: the stored live
// tokens, taken from the token cache (and rebuilt where the cache lacks them
// or holds them without their critical figures), filtered, ordered and cut as
// the request asks, pushed once in a "cache-data" event; the command answers
// a short status object.
//
//   radar::register_radar_subscription_commands(router, radar::production_subscription_services(runtime));
//
// The command's argument "request" is a RadarSubscriptionRequest in either of
// two forms: an object with the optional keys "filters" (any value), "sort_by"
// (a string) and "limit" (an unsigned 64-bit integer), others ignored, null
// standing for absent; or an array [filters, sort_by, limit] of exactly three
// values. A malformed request is refused by the router with its argument
// error and the command does not run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"
#include "radar/cached_tokens.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}
namespace vexarin::shell {
class AppHandle;
class CommandRouter;
}  // namespace vexarin::shell

namespace vexarin::radar {

// The request read from a parsed value. Refusals read like the router's other
// argument errors: "invalid type: integer `5`, expected a string", "invalid
// length 2, expected struct RadarSubscriptionRequest with 3 elements".
core::Result<RadarSubscriptionRequest> read_radar_subscription_request(const core::Json& value);

// The command parameter that reads itself with the reader above.
struct SubscriptionRequestArg {
    RadarSubscriptionRequest request;
    static core::Result<SubscriptionRequestArg> from_json(const core::Json& value);
};

// Whether a cached record carries what the radar view cannot do without: a
// non-zero transaction rate, a real age text (not empty, not "0s"), a holder
// count and a top-10 holder share.
bool has_critical_data(const model::LiveTokenData& token);

// What the subscription reaches outside the token cache.
struct SubscriptionServices {
    // The database pool, or null.
    std::function<std::shared_ptr<database_pool::DatabasePool>()> pool;
    // A token's fresh record from its stored trades, or an error text.
    std::function<core::Task<core::Result<model::LiveTokenData>>(std::string mint)> rebuild;
};

// The runtime's pool and the token rebuild.
SubscriptionServices production_subscription_services(const runtime::Runtime& rt);

// The command body: {cache_entries, cache_type, status, timestamp,
// tokens_count}. Errors: "Database pool not available", "Database error: {e}",
// "Failed to emit data: {e}".
core::Task<core::Result<core::Json>> subscribe_radar(std::shared_ptr<shell::AppHandle> app,
                                                     RadarSubscriptionRequest request, SubscriptionServices services);

void register_radar_subscription_commands(shell::CommandRouter& router,
                                          SubscriptionServices services);

}  // namespace vexarin::radar
