#include "database_pool/answer_relay.hpp"

#include <utility>

#include "core/wakeup.hpp"
#include "database_pool/follow_ups.hpp"

namespace vexarin::database_pool {

AnswerRelay::AnswerRelay(std::shared_ptr<FollowUps> follow_ups) : follow_ups_(std::move(follow_ups)) {}

std::shared_ptr<AnswerRelay> AnswerRelay::start(const core::Executor& executor,
                                                std::shared_ptr<FollowUps> follow_ups) {
    auto relay = std::make_shared<AnswerRelay>(std::move(follow_ups));
    asio::co_spawn(executor, serve(relay), asio::detached);
    return relay;
}

void AnswerRelay::hand_over(GroupAnswers answers) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(answers));
    if (task_ != nullptr) std::exchange(task_, nullptr)->notify();
}

void AnswerRelay::stop() {
    // A task that waits holds nothing: every group handed over woke it. It is
    // left waiting rather than woken, since the pool may close while its
    // executor is being torn down, and a wake-up racing that teardown could
    // complete a wait the teardown is destroying. A task that was woken ends
    // once it has answered what it holds.
    std::lock_guard lock(mutex_);
    stopped_ = true;
}

bool AnswerRelay::answer(std::vector<GroupAnswers>& groups) {
    bool stored_trades = false;
    for (auto& group : groups) stored_trades |= answer_grouped_requests(group.requests, group.outcomes);
    return stored_trades;
}

core::Task<void> AnswerRelay::serve(std::shared_ptr<AnswerRelay> self) {
    core::detail::Wakeup wake(co_await asio::this_coro::executor);
    // The task's frame can go with its executor while it waits.
    struct Leave {
        AnswerRelay& relay;
        core::detail::Wakeup& wake;
        ~Leave() {
            std::lock_guard lock(relay.mutex_);
            if (relay.task_ == &wake) relay.task_ = nullptr;
        }
    } leave{*self, wake};
    for (;;) {
        std::vector<GroupAnswers> groups;
        {
            std::lock_guard lock(self->mutex_);
            if (self->waiting_.empty()) {
                if (self->stopped_) co_return;
                self->task_ = &wake;
            } else {
                groups.swap(self->waiting_);
            }
        }
        if (groups.empty()) {
            co_await wake.wait();
            continue;
        }
        // Every caller first; refreshes coalesce anyway.
        if (answer(groups) && self->follow_ups_) self->follow_ups_->refresh_statistics();
    }
}

}  // namespace vexarin::database_pool
