/*
 * Keeps a mutex-guarded queue of metadata task inputs waiting for a runner with room. New inputs
 * join at the back; a restart takes them from the front one by one and submits them until the
 * queue is empty or the runner has no room. The lock covers one queue operation at a time, so
 * other threads may defer or take inputs between a take and its submit. The function that performs
 * a restart sits apart, in a slot of the feed state, so its callers need no runner.
 */
#include "feed/deferred_metadata.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/log.hpp"
#include "core/process_state.hpp"
#include "core/slot.hpp"
#include "feed/feed_message_text.hpp"
#include "feed/feed_state.hpp"

namespace vexarin::feed {
namespace {

const core::Logger LOG{"vexarin::feed::websocket"};

struct Deferred {
    std::mutex mutex;
    std::deque<MetadataTaskInput> inputs;
};

Deferred& deferred() { return core::state<Deferred>(); }

core::Slot<std::function<void()>>& restart_slot() { return feed_state().deferred_metadata_restart; }

std::optional<MetadataTaskInput> take_oldest() {
    auto& list = deferred();
    std::lock_guard lock(list.mutex);
    if (list.inputs.empty()) return std::nullopt;
    MetadataTaskInput input = std::move(list.inputs.front());
    list.inputs.pop_front();
    return input;
}

// Undoes take_oldest after a refused submit, so the input goes ahead of those deferred after it.
void put_back_first(MetadataTaskInput input) {
    auto& list = deferred();
    std::lock_guard lock(list.mutex);
    list.inputs.push_front(std::move(input));
}

}  // namespace

void defer_metadata_task(MetadataTaskInput input) {
    // Filled under the lock but read after it, so logging the warning does not hold up other
    // threads.
    std::optional<MetadataTaskInput> dropped;
    {
        auto& list = deferred();
        std::lock_guard lock(list.mutex);
        if (list.inputs.size() >= MAX_DEFERRED_METADATA_TASKS) {
            dropped.emplace(std::move(list.inputs.front()));
            list.inputs.pop_front();
        }
        list.inputs.push_back(std::move(input));
    }
    if (dropped) {
        LOG.warn("⚠️ [METADATA] Deferred metadata list full - {} dropped without metadata", short_id(dropped->mint));
    }
}

std::size_t deferred_metadata_task_count() {
    auto& list = deferred();
    std::lock_guard lock(list.mutex);
    return list.inputs.size();
}

std::size_t start_deferred_metadata_tasks(MetadataTaskRunner& runner, const FeedMessageServices& services) {
    std::size_t started = 0;
    while (runner.has_room()) {
        std::optional<MetadataTaskInput> input = take_oldest();
        if (!input) break;
        // Another submitter may have taken the room meanwhile: then it waits
        // for the next restart, still first in line.
        if (!runner.submit(run_metadata_task(services, *input))) {
            // The input is still whole here, because the submit above was given it without a move.
            put_back_first(std::move(*input));
            break;
        }
        ++started;
    }
    if (started > 0) LOG.info("🔄 [METADATA] Started {} deferred metadata tasks", started);
    return started;
}

void set_deferred_metadata_restart(std::function<void()> restart) {
    // An empty function clears the slot. Wrapped in a pointer it would pass the test in the
    // restart, and calling it would throw std::bad_function_call.
    restart_slot().set(restart ? std::make_shared<std::function<void()>>(std::move(restart)) : nullptr);
}

void restart_deferred_metadata_tasks() {
    // The local pointer keeps the function alive while it runs, even if another is registered
    // meanwhile.
    if (auto restart = restart_slot().get()) (*restart)();
}

}  // namespace vexarin::feed
