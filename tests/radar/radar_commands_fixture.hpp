// Shared by the radar command suites: the seeded store (seeded_pool.hpp:
// MintA and MintB have stored trades in the last 24 hours, MintZ only
// metadata) behind the registry, a recording application handle registered
// and handed to every call, a clean token cache, and a router driven on the
// test thread until the command has answered. Virtual time moves only when
// nothing else can (the cache load's pause for the front end's listeners).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "cache/cache_load.hpp"
#include "cache/cache_test_support.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "cache/token_rebuild.hpp"
#include "database/database.hpp"
#include "model/live_token_data.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/token_metadata_store.hpp"
#include "database_pool/seeded_pool.hpp"
#include "runtime/radar_phase.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"
#include "support/registry_runtime.hpp"

namespace vexarin::radar::test {

using core::Json;
using model::LiveTokenData;
using shell::CommandReply;

// A record the subscription takes from the cache as it is: a rate, a real
// age, a holder count and a top-10 share.
inline LiveTokenData complete_record(std::string mint, double score) {
    LiveTokenData t = cache::test::token_with_score(std::move(mint), score);
    t.tx_velocity_per_minute = 0.5;
    t.age_formatted = "5m";
    t.holder_count = 10;
    t.top_10_holders_ratio = 0.3;
    return t;
}

// The real token rebuild, with the mints asked for recorded and chosen mints
// failing with "rebuild refused for {mint}".
class RebuildRecorder {
public:
    std::function<core::Task<core::Result<LiveTokenData>>(std::string)> rebuild() {
        return [self = state_](std::string mint) { return run(std::move(mint), self); };
    }
    void fail_for(std::string mint) {
        std::lock_guard lock(state_->mutex);
        state_->failing.insert(std::move(mint));
    }
    std::vector<std::string> asked() const {
        std::lock_guard lock(state_->mutex);
        return state_->asked;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<std::string> asked;
        std::set<std::string> failing;
    };

    static core::Task<core::Result<LiveTokenData>> run(std::string mint, std::shared_ptr<State> state) {
        bool fail = false;
        {
            std::lock_guard lock(state->mutex);
            state->asked.push_back(mint);
            fail = state->failing.contains(mint);
        }
        if (fail) co_return core::Result<LiveTokenData>::failure("rebuild refused for " + mint);
        auto rebuild = cache::rebuild_token_from_trade_window(std::move(mint), vexarin::testing::registry_runtime());
        co_return co_await std::move(rebuild);
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class RadarCommandsTest : public database_pool::test::SeededPoolTest {
protected:
    void SetUp() override {
        SeededPoolTest::SetUp();
        if (HasFatalFailure()) return;
        runtime::radar_initialization_in_progress().store(false);
        app::state::set_db_pool_global(pool_);
        app_.emplace(io_.get_executor(), time_);
        app::state::set_app_handle(app_->handle());
        router_.set_executor(io_.get_executor());
    }

    void TearDown() override {
        runtime::radar_initialization_in_progress().store(false);
        app::state::set_app_handle(nullptr);
        app::state::set_db_pool_global(nullptr);
        SeededPoolTest::TearDown();
    }

    // The cache load with the real services, its pause measured on the
    // fixture's virtual clock.
    std::function<core::Task<core::Status>()> virtual_time_reload() {
        return [clock = &time_] {
            auto services = cache::production_cache_load_services(vexarin::testing::registry_runtime());
            services.clock = clock;
            return cache::initialize_mem_cache_from_db(std::move(services));
        };
    }

    // Stores tokens with metadata and one feed trade `age_ms` ago each,
    // through the store's own writers on a connection of the test's.
    void store_tokens(const std::vector<std::string>& mints, std::int64_t age_ms) {
        auto db = database::Database::open(file());
        ASSERT_TRUE(db) << db.error();
        for (const auto& mint : mints) {
            auto meta = database::insert_token_metadata(*db, database_pool::test::token(mint, now_));
            ASSERT_TRUE(meta) << meta.error();
            auto trade = database::insert_raw_transaction(
                *db, database_pool::test::feed_trade("sig-" + mint, mint, now_ - age_ms, 0.001));
            ASSERT_TRUE(trade) << trade.error();
        }
    }
    void store_token(const std::string& mint, std::int64_t age_ms) { store_tokens({mint}, age_ms); }

    // Runs the command until it has answered; `args` is the JSON argument object.
    CommandReply call(std::string command, Json args = Json::object()) {
        shell::CommandRequest request;
        request.command = std::move(command);
        request.args = std::move(args);
        request.app = app_->handle();
        return testing::run_command(router_, io_, time_, std::move(request));
    }

    // The answer as JSON, or the text "error: {text}".
    Json answer(std::string command, Json args = Json::object()) {
        return testing::reply_json(call(std::move(command), std::move(args)));
    }

    // Runs a task on the test thread until it has finished.
    template <typename T>
    T run_task(core::Task<T> task) {
        return cache::test::drive(io_, time_, std::move(task));
    }

    // Mints of the events named `name`, in emit order.
    std::vector<std::string> event_mints(std::string_view name) const {
        std::vector<std::string> mints;
        for (const auto& e : app_->named(name)) mints.push_back(e.payload.value("mint", std::string()));
        return mints;
    }

    core::VirtualClock time_;
    cache::test::CleanCache clean_;
    std::optional<cache::test::RecordingApp> app_;
    shell::CommandRouter router_;
};

}  // namespace vexarin::radar::test
