#include "trades/write_follow_ups.hpp"

#include <mutex>
#include <utility>

#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "events/radar_events.hpp"
#include "events/token_update_event.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::trades {

using database_pool::ClearKind;
using database_pool::FollowUps;

namespace {

const core::Logger LOG{"vexarin::trades::follow_ups"};

using Handle = std::shared_ptr<shell::AppHandle>;

Handle app_handle_of(const FollowUpServices& s) { return s.app_handle ? s.app_handle() : nullptr; }

// Coroutines take everything by value: their frames own what they use.

core::Task<void> token_sync_task(FollowUpServices s, std::string mint) {
    if (!s.get_or_calculate_token_mem) co_return;
    auto token = co_await s.get_or_calculate_token_mem(mint);
    if (!token) {
        LOG.warn("Failed to recalculate token {} during sync: {}", core::short_id(mint), token.error());
        LOG.warn("Failed to sync token {} to cache V2: Sync failed: {}", mint, token.error());
        co_return;
    }
    if (Handle handle = app_handle_of(s)) events::emit(*handle, events::individual_token_record_update(*token));
}

core::Task<void> cache_rebuild_task(FollowUpServices s) {
    if (!s.initialize_mem_cache_from_db) co_return;
    auto rebuilt = co_await s.initialize_mem_cache_from_db();
    if (!rebuilt) LOG.warn("Failed to sync new tokens to cache V2: {}", rebuilt.error());
}

core::Task<void> mint_list_cache_task(FollowUpServices s, std::vector<std::string> mints) {
    if (s.remove_from_mem_cache) {
        for (const auto& mint : mints) co_await s.remove_from_mem_cache(mint);
    }
    Handle handle = app_handle_of(s);
    if (!handle) co_return;
    if (s.emit_realtime_database_stats) (void)co_await s.emit_realtime_database_stats(handle);
    for (const auto& mint : mints) {
        events::emit(*handle, events::cache_token_removed(mint, "cleanup_by_mint_list", core::now_millis()));
    }
}

core::Task<void> inactive_cleanup_cache_task(FollowUpServices s, std::vector<std::string> mints) {
    if (!s.remove_tokens_from_cache) co_return;
    auto removed = co_await s.remove_tokens_from_cache(std::move(mints));
    if (!removed) LOG.warn("Failed to sync cache cleanup for cleanup_inactive_tokens: {}", removed.error());
}

core::Task<void> clear_follow_up_task(FollowUpServices s, Handle handle, ClearKind kind) {
    if (s.emit_trades_update) {
        auto updated = co_await s.emit_trades_update(handle);
        if (!updated) {
            if (kind == ClearKind::trades) {
                LOG.warn("Failed to emit trades update after clearing trades: {}", updated.error());
            } else {
                LOG.warn("Failed to emit trades update after clearing all data: {}", updated.error());
            }
        }
    }
    if (s.emit_analytics_update) (void)co_await s.emit_analytics_update(handle);
}

class WriteFollowUps final : public FollowUps, public std::enable_shared_from_this<WriteFollowUps> {
public:
    explicit WriteFollowUps(FollowUpServices services) : services_(std::move(services)) {}

    void refresh_statistics() override {
        Handle handle = app_handle_of(services_);
        if (!handle || !services_.emit_realtime_database_stats) return;
        {
            std::lock_guard lock(mutex_);
            if (statistics_running_) {
                statistics_pending_ = true;
                return;
            }
            statistics_running_ = true;
        }
        spawn(statistics_task(shared_from_this(), std::move(handle)));
    }

    void sync_token(std::string mint) override { spawn(token_sync_task(services_, std::move(mint))); }

    void rebuild_token_cache() override { spawn(cache_rebuild_task(services_)); }

    void tokens_removed_by_mint_list(std::vector<std::string> mints) override {
        spawn(mint_list_cache_task(services_, std::move(mints)));
    }

    void announce_inactive_removal(const std::vector<std::string>& mints) override {
        Handle handle = app_handle_of(services_);
        if (!handle) return;
        for (const auto& mint : mints) {
            events::emit(*handle, events::cache_token_removed(mint, "token_cleanup_inactive", core::now_millis()));
        }
    }

    void inactive_tokens_removed(std::vector<std::string> mints) override {
        spawn(inactive_cleanup_cache_task(services_, std::move(mints)));
    }

    void trades_cleared(ClearKind kind) override {
        Handle handle = app_handle_of(services_);
        if (!handle) return;
        spawn(clear_follow_up_task(services_, std::move(handle), kind));
    }

private:
    // One refresh at a time, one per period at most; requests arriving
    // meanwhile collapse into one more run after it.
    static core::Task<void> statistics_task(std::shared_ptr<WriteFollowUps> self, Handle handle) {
        // A refresh that ends abnormally (an emitter that throws, a runtime
        // that goes away mid-refresh) must not stay marked as running: every
        // later request would only mark one pending, and none would run again.
        struct Unmark {
            WriteFollowUps* self;
            ~Unmark() {
                if (self == nullptr) return;
                std::lock_guard lock(self->mutex_);
                self->statistics_running_ = false;
                self->statistics_pending_ = false;
            }
        } unmark{self.get()};
        core::Clock& clock = self->services_.clock != nullptr ? *self->services_.clock : core::system_clock();
        for (;;) {
            const auto started = clock.now();
            (void)co_await self->services_.emit_realtime_database_stats(handle);
            // Still marked as running while it waits: requests meanwhile
            // collapse into the one run after the wait.
            co_await clock.sleep_until(started + STATISTICS_REFRESH_PERIOD);
            {
                std::lock_guard lock(self->mutex_);
                if (!self->statistics_pending_) {
                    self->statistics_running_ = false;
                    unmark.self = nullptr;
                    co_return;
                }
                self->statistics_pending_ = false;
            }
            if (Handle newer = app_handle_of(self->services_)) handle = std::move(newer);
        }
    }

    void spawn(core::Task<void> task) {
        if (!services_.executor) return;
        asio::co_spawn(services_.executor, std::move(task), asio::detached);
    }

    FollowUpServices services_;
    std::mutex mutex_;
    bool statistics_running_ = false;
    bool statistics_pending_ = false;
};

}  // namespace

std::shared_ptr<FollowUps> make_write_follow_ups(FollowUpServices services) {
    return std::make_shared<WriteFollowUps>(std::move(services));
}

}  // namespace vexarin::trades
