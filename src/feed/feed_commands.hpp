// The feed's front-end commands:
//
//   initialize_anti_spam_cache   rebuilds both followed-token sets from the
//                                stored metadata and starts one more periodic
//                                synchronisation (every 300 s); answers
//                                "Anti-spam metadata cache initialized
//                                successfully" or "Failed to initialize
//                                anti-spam cache: {reason}".
//   unsubscribe_from_token       {"mint"}: "Unsubscribed from token " and the
//                                mint's first 8 characters. The feed keeps a
//                                single stream subscription, so nothing changes.
//   get_subscription_status      {"subscribed_tokens":[],"subscription_count":0}
//   get_feed_connection_status   {"retry_in_ms":null|ms,"state":"connected"|…}:
//                                the feed connection's newest state, as the
//                                "feed-connection-status" event announces it
//
//   feed::register_feed_commands(router, runtime);
#pragma once

#include "runtime/runtime.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::feed {

// The runtime's pool is the one synchronised; its clock paces the wait for
// the pool and the synchronisation tasks and must outlive them (they never end).
void register_feed_commands(shell::CommandRouter& router, const runtime::Runtime& rt);

}  // namespace vexarin::feed
