// The metadata task of a newly created token: clone check on the asset
// lookup, then the document fetch and storage (with a metadata URI) or a row
// from the asset lookup (without one), and finally the followed-token sets.
// It runs detached beside the feed; nothing waits for it.
//
// MetadataTaskRunner bounds how many run at once (32 by default); the rest
// wait in arrival order and start as running ones end. The wait queue is
// bounded too (1,024 by default): what does not fit is refused, and the
// creation handler defers it (deferred_metadata.hpp).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "feed/feed_message_services.hpp"
#include "feed/metadata_service.hpp"

namespace vexarin::feed {

struct MetadataTaskInput {
    std::string mint;
    std::optional<std::string> uri;
    CreationFacts facts;
};

// The whole task, in order:
// 1. asset lookup; with a usable name and symbol the clone filter decides: a
//    clone ends the task with nothing stored; a failed check lets it through;
// 2. with a URI: the fetcher fetches and stores the document, then the mint
//    enters the metadata set and the known set;
// 3. without one: a second asset lookup; when it answers and the mint has no
//    metadata row yet, a row is built from it (empty uri, decimals unknown) and
//    stored; then the mint enters the known set only. An existing row is
//    never replaced.
// Without a registered fetcher the task ends at once with a warning.
core::Task<void> run_metadata_task(FeedMessageServices services, MetadataTaskInput input);

class MetadataTaskRunner : public std::enable_shared_from_this<MetadataTaskRunner> {
public:
    static constexpr std::size_t kDefaultMaxRunning = 32;
    static constexpr std::size_t kDefaultMaxWaiting = 1024;

    static std::shared_ptr<MetadataTaskRunner> create(core::Executor executor,
                                                      std::size_t max_running = kDefaultMaxRunning,
                                                      std::size_t max_waiting = kDefaultMaxWaiting);

    MetadataTaskRunner(const MetadataTaskRunner&) = delete;
    MetadataTaskRunner& operator=(const MetadataTaskRunner&) = delete;

    // Starts the task on the executor when fewer than the maximum run, else
    // queues it; returns at once. False when the wait queue is full: the
    // task is then destroyed without having run.
    bool submit(core::Task<void> task);

    // Whether submit() would take a task now.
    bool has_room() const;
    std::size_t running() const;
    std::size_t queued() const;

private:
    MetadataTaskRunner(core::Executor executor, std::size_t max_running, std::size_t max_waiting);
    void start(core::Task<void> task);
    void finished();

    core::Executor executor_;
    std::size_t max_running_;
    std::size_t max_waiting_;
    mutable std::mutex mutex_;
    std::size_t running_ = 0;
    std::deque<core::Task<void>> waiting_;
};

}  // namespace vexarin::feed
