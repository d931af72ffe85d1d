// Token creations whose metadata task found the runner's wait queue full.
// They are kept aside (at most MAX_DEFERRED_METADATA_TASKS; beyond that the
// oldest is dropped with a warning) and started again after each metadata-set
// resynchronisation (metadata_cache_sync.hpp), as far as the queue then has
// room. The list is process-wide; app/ registers who starts them.
#pragma once

#include <cstddef>
#include <functional>

#include "feed/feed_message_services.hpp"
#include "feed/metadata_task.hpp"

namespace vexarin::feed {

inline constexpr std::size_t MAX_DEFERRED_METADATA_TASKS = 10'000;

// Keeps the creation aside, behind the ones deferred before it.
void defer_metadata_task(MetadataTaskInput input);
std::size_t deferred_metadata_task_count();

// Starts deferred creations, oldest first, on `runner` while its wait queue
// has room; the number started.
std::size_t start_deferred_metadata_tasks(MetadataTaskRunner& runner, const FeedMessageServices& services);

// The restart the resynchronisation calls: app/ registers one that starts the
// deferred creations on the live feed's runner. Empty: nothing happens.
void set_deferred_metadata_restart(std::function<void()> restart);
void restart_deferred_metadata_tasks();

}  // namespace vexarin::feed
