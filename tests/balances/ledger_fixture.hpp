// The balance ledger on a temporary database through the real pool: the
// pool's worker threads answer, the test thread runs the runtime (an
// io_context) and owns the clocks. The steady clock is virtual (the
// sweeper's ticks) and so is the wall time (now_ms_, which the test sets), so
// lock expiries and sweeps fall exactly where the test puts them. Every event
// the service emits is recorded as its page would receive it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "balances/balance_service.hpp"
#include "core/json.hpp"
#include "database_pool/pool_fixture.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"

namespace vexarin::balances::test {

using core::Json;

struct RecordedEvent {
    std::string name;
    Json payload;
};

class RecordingPage final : public shell::PageEventSink {
public:
    bool wants(std::string_view) const override { return true; }
    void deliver(std::shared_ptr<const std::string> message) override {
        Json wire = Json::parse(*message);
        std::lock_guard lock(mutex_);
        events_.push_back({wire["event"].get<std::string>(), wire["payload"]});
    }
    std::vector<RecordedEvent> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

private:
    std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

class LedgerTest : public database_pool::test::PoolTest {
protected:
    // 2026-01-01T00:00:00Z, a wall time far from every edge.
    static constexpr std::int64_t kStart = 1'767'225'600'000;

    void SetUp() override {
        PoolTest::SetUp();
        if (HasFatalFailure()) return;
        auto hub = std::make_shared<shell::EventHub>(io_.get_executor());
        hub->add_page(page_);
        handle_ = std::make_shared<shell::AppHandle>(io_.get_executor(), hub, nullptr, nullptr);
        service_ = make_service();
        ASSERT_TRUE(service_);
    }

    void TearDown() override {
        service_.reset();
        PoolTest::TearDown();
    }

    BalanceServiceDeps deps() {
        BalanceServiceDeps d;
        d.pool = pool_;
        d.executor = io_.get_executor();
        d.clock = &clock_;
        d.now_millis = [this] { return now_ms_; };
        d.app_handle = [this] { return with_handle_ ? handle_ : nullptr; };
        return d;
    }

    // A service on the same pool, as after a restart.
    std::shared_ptr<BalanceService> make_service() {
        auto created = run(BalanceService::create(deps()));
        EXPECT_TRUE(created) << created.error();
        return created ? *created : nullptr;
    }

    // Waits until every request queued so far has been served: the write
    // worker serves in order, so a request queued now answers after them.
    void settle() {
        core::VirtualClock::run_ready(io_);
        auto locks = run(service_->live_locks());
        ASSERT_TRUE(locks) << locks.error();
        core::VirtualClock::run_ready(io_);
    }

    model::WalletBalance balance(const std::string& wallet) {
        auto b = run(service_->get_balance(wallet));
        EXPECT_TRUE(b) << b.error();
        return b ? *b : model::WalletBalance{};
    }

    std::string lock(const std::string& wallet, const std::string& amount, const std::string& trade = "trade-1") {
        auto id = run(service_->check_and_lock(wallet, amount, trade));
        EXPECT_TRUE(id) << id.error();
        return id ? *id : std::string();
    }

    // A wallet's row as "available/locked/total", read on a side connection.
    std::string stored(const std::string& wallet) {
        SQLite::Statement q(side(), "SELECT available_lamports || '/' || locked_lamports || '/' || total_lamports "
                                    "FROM wallet_balances WHERE wallet_id = ?1");
        q.bind(1, wallet);
        return q.executeStep() ? q.getColumn(0).getString() : "missing";
    }

    std::vector<RecordedEvent> events() {
        core::VirtualClock::run_ready(io_);
        return page_->take();
    }

    std::int64_t now_ms_ = kStart;
    bool with_handle_ = true;
    std::shared_ptr<RecordingPage> page_ = std::make_shared<RecordingPage>();
    std::shared_ptr<shell::AppHandle> handle_;
    std::shared_ptr<BalanceService> service_;
};

}  // namespace vexarin::balances::test
