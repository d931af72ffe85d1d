/*
 * Registers the feed's front-end commands on the router. Only the cache rebuild is asynchronous:
 * it awaits the rebuild from the database and, once that succeeds, asks for the periodic
 * synchronisation. The others answer inline, from their argument, fixed values or the current
 * connection status.
 */
#include "feed/feed_commands.hpp"

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "events/feed_events.hpp"
#include "feed/connection_status.hpp"
#include "feed/metadata_cache_sync.hpp"
#include "shell/router.hpp"

namespace vexarin::feed {
namespace {

using core::Result;
using core::Task;

// The first eight characters (whole UTF-8 characters) of a mint, all of a
// shorter one.
std::string_view first_characters(std::string_view mint) {
    constexpr int kCharacters = 8;
    int seen = 0;
    for (std::size_t i = 0; i < mint.size(); ++i) {
        const auto byte = static_cast<unsigned char>(mint[i]);
        if ((byte & 0xC0) == 0x80) continue;  // inside the current character
        // Reached at the first byte of the ninth character, so valid UTF-8 is not cut inside a
        // character. For "abcdefghij" this happens at i = 8 and gives "abcdefgh".
        if (seen == kCharacters) return mint.substr(0, i);
        ++seen;
    }
    return mint;
}

Task<Result<std::string>> initialize_anti_spam_cache(runtime::Runtime rt) {
    auto rebuilding = initialize_metadata_cache_from_db(rt);
    auto rebuilt = co_await std::move(rebuilding);
    // A failed rebuild returns before the spawn below, so this call then asks for no
    // synchronisation.
    if (!rebuilt) co_return Result<std::string>::failure("Failed to initialize anti-spam cache: " + rebuilt.error());
    (void)spawn_metadata_cache_sync(co_await asio::this_coro::executor, rt);  // one task, shared by every call
    co_return std::string("Anti-spam metadata cache initialized successfully");
}

}  // namespace

void register_feed_commands(shell::CommandRouter& router, const runtime::Runtime& rt) {
    // Captures the runtime by value, since the command runs after this function has returned.
    router.add_async("initialize_anti_spam_cache", [rt] { return initialize_anti_spam_cache(rt); });
    router.add_inline("unsubscribe_from_token", {"mint"}, [](std::string mint) {
        // The view points into the lambda's own parameter, so it is copied into a string before
        // that ends.
        return "Unsubscribed from token " + std::string(first_characters(mint));
    });
    router.add_inline("get_subscription_status", [] {
        core::OrderedJson status = core::OrderedJson::object();
        status["subscribed_tokens"] = core::OrderedJson::array();
        status["subscription_count"] = 0;
        return status;
    });
    // A page that opens after the last change still learns the state.
    router.add_inline("get_feed_connection_status", [] {
        // One snapshot supplies both the state and the wait, so the two belong together.
        const FeedConnectionStatus status = current_feed_status();
        return events::feed_connection_status(feed_link_state_name(status.state), status.retry_in_ms()).payload;
    });
}

}  // namespace vexarin::feed
