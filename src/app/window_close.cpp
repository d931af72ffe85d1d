/*
 * Records the times of a window close and starts marking the feed disconnected, and keeps the
 * labels of closes the program announced itself. The two parts do not call each other: the close
 * handler never looks at the labels, so a caller must take the announcement first and skip the
 * handler when it was there.
 */
#include "app/window_close.hpp"

#include <mutex>
#include <set>

#include "core/config_dir.hpp"
#include "core/log.hpp"
#include "core/process_state.hpp"
#include "feed/connection_manager.hpp"

namespace vexarin::app {
namespace {

struct ProgrammaticCloses {
    std::mutex mutex;
    // A multiset, so a label announced twice covers two close requests.
    std::multiset<std::string> labels;
};

ProgrammaticCloses& programmatic() { return core::state<ProgrammaticCloses>(); }

}  // namespace

void on_window_close_requested(const core::Executor& executor) {
    (void)core::save_shutdown_timestamp();  // a failure here is of no consequence to the close
    if (auto saved = core::update_last_activity(); !saved) {
        core::console_error("⚠️ Failed to update last activity on shutdown: {}", saved.error());
    }
    asio::co_spawn(executor, feed::mark_disconnected(), asio::detached);
}

void expect_programmatic_close(const std::string& label) {
    auto& p = programmatic();
    std::lock_guard lock(p.mutex);
    p.labels.insert(label);
}

void forget_programmatic_close(const std::string& label) { (void)take_programmatic_close(label); }

bool take_programmatic_close(const std::string& label) {
    auto& p = programmatic();
    std::lock_guard lock(p.mutex);
    auto it = p.labels.find(label);
    if (it == p.labels.end()) return false;
    // Erasing by iterator removes one entry; erasing by label would drop every announcement of
    // that window.
    p.labels.erase(it);
    return true;
}

}  // namespace vexarin::app
