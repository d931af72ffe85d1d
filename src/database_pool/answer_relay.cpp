#include "database_pool/answer_relay.hpp"

#include <exception>
#include <utility>

#include "core/log.hpp"
#include "database_pool/follow_ups.hpp"

namespace vexarin::database_pool {
namespace {

const core::Logger LOG{"vexarin::database_pool::write"};

}  // namespace

AnswerRelay::AnswerRelay(core::Executor executor, std::shared_ptr<FollowUps> follow_ups)
    : executor_(std::move(executor)), follow_ups_(std::move(follow_ups)) {}

void AnswerRelay::hand_over(GroupAnswers answers) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(answers));
        if (task_queued_) return;
        task_queued_ = true;
    }
    asio::post(executor_, [self = shared_from_this()] { self->answer_all(); });
}

void AnswerRelay::answer_all() {
    bool stored_trades = false;
    for (;;) {
        std::vector<GroupAnswers> groups;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                task_queued_ = false;
                break;
            }
            groups.swap(waiting_);
        }
        for (auto& group : groups) {
            for (std::size_t i = 0; i < group.requests.size(); ++i) {
                try {
                    stored_trades |= answer_grouped_request(group.requests[i], std::move(group.outcomes[i]));
                } catch (const std::exception& e) {
                    // One caller's answer must not keep the others from theirs.
                    LOG.error("💥 Database write answer failed unexpectedly: {}", e.what());
                }
            }
        }
    }
    // Every caller first; refreshes coalesce anyway.
    if (stored_trades && follow_ups_) follow_ups_->refresh_statistics();
}

}  // namespace vexarin::database_pool
