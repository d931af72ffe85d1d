// The balance commands through a real router on a temporary database with the
// real pool: a ledger service on that pool, a realtime balance manager over
// the pool's figures (whose computation a test can make fail), and switches
// that take each service away as start-up or a busy application object would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "balances/balance_service.hpp"
#include "balances/balance_test_support.hpp"
#include "balances/ledger_commands.hpp"
#include "balances/live_pnl_command.hpp"
#include "balances/unified_stats_command.hpp"
#include "balances/realtime_balance.hpp"
#include "core/json.hpp"
#include "database_pool/pool_access.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"

namespace vexarin::balances::test {

class CommandTest : public BalancePoolTest {
protected:
    void SetUp() override {
        BalancePoolTest::SetUp();
        if (HasFatalFailure()) return;
        BalanceServiceDeps deps;
        deps.pool = pool_;
        deps.executor = io_.get_executor();
        deps.clock = &clock_;
        deps.now_millis = [this] { return now_ms_; };
        auto created = run(BalanceService::create(deps));
        ASSERT_TRUE(created) << created.error();
        ledger_service_ = *created;

        BalanceSources sources = this->sources();
        auto inner = sources.read_figures;
        sources.read_figures = [inner, fail = failure_]() -> core::Task<core::Result<database::BalanceFigures>> {
            if (fail->why && fail->succeeding-- <= 0) co_return core::Error{*fail->why};
            auto task = inner();
            co_return co_await std::move(task);
        };
        RealtimeBalanceOptions options;
        options.clock = &clock_;
        options.watch_prices = false;
        manager_ = RealtimeBalanceManager::start(io_.get_executor(), sources, options);
    }

    void TearDown() override {
        manager_.reset();
        ledger_service_.reset();
        BalancePoolTest::TearDown();
    }

    std::shared_ptr<RealtimeBalanceManager> manager() const { return with_manager_ ? manager_ : nullptr; }
    std::shared_ptr<BalanceService> ledger() const { return with_ledger_ ? ledger_service_ : nullptr; }
    std::shared_ptr<database_pool::DatabasePool> pool() const { return with_pool_ ? pool_ : nullptr; }
    database_pool::PoolLookup pool_lookup() {
        return [this]() -> core::Task<std::shared_ptr<database_pool::DatabasePool>> { co_return pool(); };
    }

    // The command's answer as JSON, or "error: {text}".
    core::Json call(const std::string& command, core::Json args = core::Json::object()) {
        shell::CommandRequest request;
        request.command = command;
        request.args = std::move(args);
        return testing::reply_json(testing::run_command(router_, io_, std::move(request)));
    }
    // The answer's text as the page receives it.
    std::string call_text(const std::string& command, core::Json args = core::Json::object()) {
        shell::CommandRequest request;
        request.command = command;
        request.args = std::move(args);
        auto reply = testing::run_command(router_, io_, std::move(request));
        return reply.ok ? reply.text : "error: " + reply.text;
    }

    // The figure commands that answer from the manager's snapshot when it
    // runs, as the application registers them, on this fixture's pool, ledger
    // and manager: get_live_pnl_stats, get_unified_stats and the ledger's.
    void register_snapshot_figure_commands() {
        auto manager = [this] { return this->manager(); };
        LivePnlServices live;
        live.pool = pool_lookup();
        live.manager = manager;
        live.now_millis = [this] { return now_ms_; };
        register_live_pnl_command(router_, live);
        UnifiedStatsCommandServices unified;
        unified.pool = pool_lookup();
        unified.sources.manager = manager;
        register_unified_stats_command(router_, unified);
        LedgerCommandServices ledger_services;
        ledger_services.ledger = [this]() -> core::Task<std::shared_ptr<BalanceService>> { co_return ledger(); };
        ledger_services.ledger_now = [this] { return ledger(); };
        ledger_services.manager = manager;
        register_ledger_commands(router_, ledger_services);
    }

    // Every computation from now on fails with `why`, after `succeeding` more that do not.
    void fail_computations(std::string why, int succeeding = 0) {
        failure_->why = std::move(why);
        failure_->succeeding = succeeding;
    }

    shell::CommandRouter router_{io_.get_executor()};
    std::shared_ptr<BalanceService> ledger_service_;
    std::shared_ptr<RealtimeBalanceManager> manager_;
    struct Failure {
        std::optional<std::string> why;
        int succeeding = 0;
    };
    std::shared_ptr<Failure> failure_ = std::make_shared<Failure>();
    bool with_manager_ = true;
    bool with_ledger_ = true;
    bool with_pool_ = true;
};

}  // namespace vexarin::balances::test
