// Removing trades through the router on a seeded temporary database: what is
// answered, which rows go, and what the neighbours (view refreshes, fee
// statistics, sell engine) were asked for, in one recorded sequence.

#include "trades/delete_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "database_pool/seeded_pool.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"
#include "shell/router.hpp"

namespace vexarin::trades::test {

using namespace database_pool;
using namespace database_pool::test;

namespace {

using Calls = std::vector<std::string>;

// Fake neighbours: each records its call ("trades-update", "analytics-update",
// "fee-reset", "stop <id>") in one shared sequence.
struct Neighbours {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    bool emitters_fail = false;
    bool stop_fails = false;

    void record(std::string call) const {
        std::lock_guard lock(*mutex);
        calls->push_back(std::move(call));
    }
    Calls take() const {
        std::lock_guard lock(*mutex);
        return std::exchange(*calls, {});
    }

    DeletionNeighbours build(std::shared_ptr<DatabasePool> pool, std::shared_ptr<shell::AppHandle> handle) const {
        DeletionNeighbours n;
        n.pool = [pool]() -> core::Task<std::shared_ptr<DatabasePool>> { co_return pool; };
        n.app_handle = [handle] { return handle; };
        auto emitter = [self = *this](std::string event) {
            return [self, event](std::shared_ptr<shell::AppHandle> h) -> core::Task<core::Status> {
                EXPECT_TRUE(h);
                self.record(event);
                if (self.emitters_fail) co_return core::Status::failure("emitter down");
                co_return core::Status::success();
            };
        };
        n.emit_trades_update = emitter("trades-update");
        n.emit_analytics_update = emitter("analytics-update");
        n.reset_simulation_fee_stats = [self = *this] { self.record("fee-reset"); };
        n.stop_sell_engine = [self = *this](std::string id) -> core::Task<core::Status> {
            self.record("stop " + id);
            if (self.stop_fails) co_return core::Status::failure("engine busy");
            co_return core::Status::success();
        };
        return n;
    }
};

class DeleteCommandsTest : public SeededPoolTest {
protected:
    void SetUp() override {
        SeededPoolTest::SetUp();
        if (HasFatalFailure()) return;
        // Live trades the seed lacks: a partly sold simulated one, and real
        // ones still open or partly sold.
        put_trade(side(), "t-partial", {{"status", std::string("partial")}});
        put_trade(side(), "t-real-open", {{"mode", std::string("real")}});
        put_trade(side(), "t-real-partial", {{"mode", std::string("real")}, {"status", std::string("partial")}});
        handle_ = std::make_shared<shell::AppHandle>(io_.get_executor(),
                                                     std::make_shared<shell::EventHub>(io_.get_executor()), nullptr,
                                                     std::make_shared<shell::ManagedState>());
    }

    void install(DeletionNeighbours n) {
        router_ = std::make_unique<shell::CommandRouter>(io_.get_executor());
        register_delete_commands(*router_, std::move(n));
    }
    void install() { install(fakes_.build(pool_, handle_)); }

    // Hands the call to the router; the answer lands in the returned slot.
    std::shared_ptr<std::vector<shell::CommandReply>> start(std::string command, std::string_view args = "{}") {
        auto parsed = core::parse_json(args);
        EXPECT_TRUE(parsed.ok());
        shell::CommandRequest r;
        r.command = std::move(command);
        r.args = *parsed;
        auto replies = std::make_shared<std::vector<shell::CommandReply>>();
        EXPECT_TRUE(router_->handle(std::move(r), [replies](shell::CommandReply reply) {
            replies->push_back(std::move(reply));
        }));
        return replies;
    }
    shell::CommandReply finish(const std::shared_ptr<std::vector<shell::CommandReply>>& replies) {
        while (replies->empty()) {
            io_.restart();
            io_.run_one();
        }
        // Let anything the command left behind settle before looking.
        io_.restart();
        io_.poll();
        EXPECT_EQ(replies->size(), 1u);
        return replies->front();
    }
    shell::CommandReply call(std::string command, std::string_view args = "{}") {
        return finish(start(std::move(command), args));
    }

    std::set<std::string> trade_ids() {
        std::set<std::string> ids;
        SQLite::Statement q(side(), "SELECT id FROM trades");
        while (q.executeStep()) ids.insert(q.getColumn(0).getString());
        return ids;
    }
    // What a clear keeps: the trades whose tokens the wallet still holds.
    static std::set<std::string> live_real_ids() { return {"t-real-open", "t-real-partial"}; }
    static constexpr const char* kKeptTwo =
        R"({"kept_open_real_trades":2,"message":"Kept 2 open real trades: close them before clearing them"})";

    std::set<std::string> all_but(const std::string& id) {
        auto ids = seeded_ids_;
        ids.erase(id);
        return ids;
    }

    const std::set<std::string> seeded_ids_ = {"t-open",    "t-steps",     "t-closed",      "t-real",
                                               "t-ancient", "t-partial",   "t-real-open",   "t-real-partial"};
    Neighbours fakes_;
    std::shared_ptr<shell::AppHandle> handle_;
    std::unique_ptr<shell::CommandRouter> router_;
};

shell::CommandReply ok(std::string text) { return {true, std::move(text)}; }
shell::CommandReply err(std::string text) { return {false, std::move(text)}; }

TEST_F(DeleteCommandsTest, DeletesOneTradeAndRefreshesTheViews) {
    struct Case {
        std::string id;
        shell::CommandReply answer;
        Calls calls;
        bool removed;
    };
    const std::vector<Case> cases = {
        // closed trades of either mode just go
        {"t-closed", ok("1"), {"analytics-update", "trades-update"}, true},
        {"t-real", ok("1"), {"analytics-update", "trades-update"}, true},
        // nothing deleted: the analytics refresh still runs, the trade lists do not
        {"no-such-trade", ok("0"), {"analytics-update"}, false},
        // a live simulated trade loses its sell engine before its row
        {"t-open", ok("1"), {"stop t-open", "analytics-update", "trades-update"}, true},
        {"t-partial", ok("1"), {"stop t-partial", "analytics-update", "trades-update"}, true},
        // a live real trade still holds tokens: refused, nothing happens
        {"t-real-open", err("Trade t-real-open is still open in real mode: close the trade first"), {}, false},
        {"t-real-partial", err("Trade t-real-partial is still partial in real mode: close the trade first"), {}, false},
    };
    install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto before = trade_ids();
        EXPECT_EQ(call("delete_trade_by_id", core::dump_json(core::Json{{"id", c.id}})), c.answer);
        EXPECT_EQ(fakes_.take(), c.calls);
        auto expected = before;
        if (c.removed) expected.erase(c.id);
        EXPECT_EQ(trade_ids(), expected);
    }
    EXPECT_EQ(follow_ups_->take(), Calls{}) << "a single deletion is not a clear";
}

TEST_F(DeleteCommandsTest, WithoutAnApplicationHandleTradesGoButNoViewIsRefreshed) {
    install(fakes_.build(pool_, nullptr));
    EXPECT_EQ(call("delete_trade_by_id", R"({"id":"t-open"})"), ok("1"));
    EXPECT_EQ(fakes_.take(), Calls{"stop t-open"});
    EXPECT_EQ(trade_ids(), all_but("t-open"));

    EXPECT_EQ(call("clear_trades"), ok(kKeptTwo));
    EXPECT_EQ(fakes_.take(), Calls{"fee-reset"});
    EXPECT_EQ(trade_ids(), live_real_ids());
}

TEST_F(DeleteCommandsTest, ASellEngineThatCannotBeStoppedKeepsTheTrade) {
    fakes_.stop_fails = true;
    install();
    EXPECT_EQ(call("delete_trade_by_id", R"({"id":"t-open"})"),
              err("Failed to stop the sell engine of trade t-open: engine busy"));
    EXPECT_EQ(fakes_.take(), Calls{"stop t-open"});
    EXPECT_EQ(trade_ids(), seeded_ids_);
}

TEST_F(DeleteCommandsTest, RefreshFailuresNeverFailTheCommands) {
    fakes_.emitters_fail = true;
    install();
    EXPECT_EQ(call("delete_trade_by_id", R"({"id":"t-closed"})"), ok("1"));
    EXPECT_EQ(fakes_.take(), (Calls{"analytics-update", "trades-update"}));
    EXPECT_EQ(call("clear_trades"), ok(kKeptTwo));
    EXPECT_EQ(fakes_.take(), (Calls{"fee-reset", "trades-update", "analytics-update"}));
    EXPECT_EQ(trade_ids(), live_real_ids());
}

TEST_F(DeleteCommandsTest, BadIdArgumentDeletesNothing) {
    install();
    for (const char* args : {"{}", R"({"id":null})", R"({"id":7})", R"({"id":["t-open"]})"}) {
        SCOPED_TRACE(args);
        const auto reply = call("delete_trade_by_id", args);
        EXPECT_FALSE(reply.ok);
        EXPECT_NE(reply.text.find("`id`"), std::string::npos) << reply.text;
    }
    EXPECT_EQ(fakes_.take(), Calls{});
    EXPECT_EQ(trade_ids(), seeded_ids_);
}

TEST_F(DeleteCommandsTest, ClearKeepsOnlyLiveRealTradesAndResetsFeeStatistics) {
    install();
    core::LogCapture logs;
    // Open and partial real trades hold tokens in the wallet: they stay, as
    // a single deletion of one is refused too; the answer says so.
    EXPECT_EQ(call("clear_trades"), ok(kKeptTwo));
    EXPECT_EQ(trade_ids(), live_real_ids());
    // The reset comes before the command's own refresh; the pool's clear
    // follow-up starts its refresh of its own.
    EXPECT_EQ(fakes_.take(), (Calls{"fee-reset", "trades-update", "analytics-update"}));
    EXPECT_EQ(follow_ups_->take(), Calls{"cleared trades"});
    EXPECT_TRUE(logs.contains("✅ Fee statistics reset after clearing trades"));
    EXPECT_TRUE(logs.contains("✅ Trades cleared and statistics reset; kept 2 open real trades"));
    // Other tables stay as they were.
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tokens_metadata"), 3);

    // Once the real trades are closed, everything goes.
    side().exec("UPDATE trades SET status = 'closed'");
    EXPECT_EQ(call("clear_trades"), ok("null"));
    EXPECT_TRUE(trade_ids().empty());
    EXPECT_TRUE(logs.contains("✅ All trades cleared and statistics reset"));
    EXPECT_EQ(fakes_.take(), (Calls{"fee-reset", "trades-update", "analytics-update"}));

    // An empty table clears again, with the same reset and refresh.
    EXPECT_EQ(call("clear_trades"), ok("null"));
    EXPECT_EQ(fakes_.take(), (Calls{"fee-reset", "trades-update", "analytics-update"}));
}

// How each command fails when the pool cannot serve it; a failed command
// has removed nothing, refreshed nothing and reset nothing.
enum class Breakage { no_pool, statement_fails, write_worker_gone };

struct FailureCase {
    std::string name;
    Breakage breakage;
    std::string delete_text;
    std::string clear_text;
};

class DeleteCommandFailures : public DeleteCommandsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DeleteCommandFailures, ChangeNothing) {
    const FailureCase& c = GetParam();
    switch (c.breakage) {
        case Breakage::no_pool: install(fakes_.build(nullptr, handle_)); break;
        case Breakage::statement_fails:
            install();
            side().exec("CREATE TRIGGER keep_trades BEFORE DELETE ON trades BEGIN SELECT RAISE(ABORT, 'kept'); END");
            break;
        case Breakage::write_worker_gone:
            install();
            pool_->stop_write_worker_for_testing();
            break;
    }
    EXPECT_EQ(call("delete_trade_by_id", R"({"id":"t-closed"})"), err(c.delete_text));
    EXPECT_EQ(call("clear_trades"), err(c.clear_text));
    EXPECT_EQ(fakes_.take(), Calls{}) << "no refresh, no fee reset";
    EXPECT_EQ(follow_ups_->take(), Calls{});
    EXPECT_EQ(trade_ids(), seeded_ids_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteCommandFailures,
    ::testing::Values(FailureCase{"no_pool", Breakage::no_pool, "Database not available", "Database not available"},
                      FailureCase{"statement_fails", Breakage::statement_fails, "Delete trade failed: kept",
                                  "Clear trades failed: kept"},
                      FailureCase{"write_worker_gone", Breakage::write_worker_gone, "Database pool disconnected",
                                  "Database pool disconnected"}),
    [](const auto& info) { return info.param.name; });

// The write worker ends while the command's request is still queued: the
// request is dropped unanswered, and each command names that its own way.
struct DroppedCase {
    std::string command;
    std::string args;
    std::string text;
};

class DroppedReply : public DeleteCommandsTest, public ::testing::WithParamInterface<DroppedCase> {};

TEST_P(DroppedReply, HasTheCommandsOwnText) {
    const DroppedCase& c = GetParam();
    install();
    Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::write, gate.hold()));
    gate.wait_entered();
    auto replies = start(c.command, c.args);
    while (pool_->queued(Worker::write) == 0) {
        io_.restart();
        io_.run_one();
    }
    pool_->stop_write_worker_for_testing();
    gate.open();
    EXPECT_EQ(finish(replies), err(c.text));
    EXPECT_EQ(fakes_.take(), Calls{});
    EXPECT_EQ(trade_ids(), seeded_ids_);
}

INSTANTIATE_TEST_SUITE_P(Cases, DroppedReply,
                         ::testing::Values(DroppedCase{"delete_trade_by_id", R"({"id":"t-closed"})",
                                                       "Database operation cancelled"},
                                           DroppedCase{"clear_trades", "{}", "ClearTrades response dropped"}),
                         [](const auto& info) { return info.param.command; });

}  // namespace
}  // namespace vexarin::trades::test
