/*
 * Offers the clone filter as two router commands. Each call asks the registered source for a
 * filter, passes it to the command body as a shared pointer, and awaits the filter's own coroutine
 * there.
 */
#include "feed/clone_commands.hpp"

#include <utility>

#include "core/log.hpp"
#include "shell/router.hpp"

namespace vexarin::feed {
namespace {

const core::Logger LOG{"vexarin::feed::clone_commands"};

}  // namespace

core::Task<bool> whitelist_token_command(std::shared_ptr<AntiCloneFilter> filter, std::string mint) {
    // The filter parameter lives in this coroutine's frame, which keeps the filter alive until the
    // awaited task has finished.
    auto task = filter->whitelist_token(std::move(mint));
    co_return co_await std::move(task);
}

core::Task<core::Json> get_anti_clone_stats_command(std::shared_ptr<AntiCloneFilter> filter) {
    auto task = filter->get_stats();
    const AntiCloneStats stats = co_await std::move(task);
    LOG.info("📊 Anti-Clone Stats: {} originals, {} clones blocked", stats.total_original_tokens,
             stats.total_clones_blocked);
    co_return core::Json(stats);
}

void register_clone_commands(shell::CommandRouter& router) {
    register_clone_commands(router, [] { return shared_anti_clone_filter(); });
}

void register_clone_commands(shell::CommandRouter& router, CloneFilterSource source) {
    // The source is asked inside the handler, not at registration, so a filter put in the slot
    // later serves the next call.
    router.add_async("whitelist_token", {"mintAddress"}, [source](std::string mint) {
        return whitelist_token_command(source(), std::move(mint));
    });
    router.add_async("get_anti_clone_stats", [source] { return get_anti_clone_stats_command(source()); });
}

}  // namespace vexarin::feed
