// The agent's feed-to-radar road wired as the start-up wires it, around
// loopback peers: a shared pool on a temporary database file (registered,
// with the token-cache view), the registered application handle (a recorder),
// the trade layer's neighbours with the process-wide trading cache (and its
// re-price plugged into the radar), the metadata
// fetcher pointed at the loopback gateways and getAsset endpoints, the radar
// plugged into the feed, and the feed client with the running system's
// message queue and handler connected to the loopback feed.
//
// Everything runs on the test's io_context, driven on the test thread until
// what the test waits for holds; network replies arrive in real time, and the
// client's own waits (ping period, back-off) sit on a virtual clock nobody
// moves. Every process-wide slot the road reads is set up here and emptied
// again afterwards.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "trades/trade_neighbours.hpp"
#include "app/trade_wiring.hpp"
#include "core/wall_clock.hpp"
#include "cache/cache_test_support.hpp"
#include "cache/token_cache_view_impl.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "database_pool/pool.hpp"
#include "app/pool_registry.hpp"
#include "feed/anti_clone_filter.hpp"
#include "feed/feed_client.hpp"
#include "feed/feed_connection_fixture.hpp"
#include "feed/message_queue.hpp"
#include "feed/metadata_fetcher.hpp"
#include "feed/metadata_service.hpp"
#include "feed/radar_seam.hpp"
#include "runtime/radar_phase.hpp"
#include "radar/open_trade_reprice_seam.hpp"
#include "radar/radar_operations.hpp"
#include "support/loopback_feed.hpp"
#include "support/metadata_fakes.hpp"
#include "support/temp_home.hpp"
#include "app/feed_wiring.hpp"
#include "app/system_runtime.hpp"

namespace vexarin::radar::test {

using namespace std::chrono_literals;

// Empties every registry slot and seam the road reads.
inline void clear_process_slots() {
    feed::set_radar_operations(nullptr);
    feed::set_metadata_service(nullptr);
    trades::set_trade_neighbours({});
    radar::set_open_trade_repricer(nullptr);
    app::state::set_app_handle(nullptr);
    app::state::set_db_pool_global(nullptr);
}

class RadarFeedIntegrationTest : public ::testing::Test {
protected:
    // A real-time limit on any one wait: a guard against a road that never
    // gets there, not a measure of anything.
    static constexpr std::chrono::milliseconds kGiveUp{60'000};

    void SetUp() override {
        clear_process_slots();
        runtime::held_radar_trades().end();
        (void)runtime::held_radar_trades().take_leftovers();
        // A fresh clone filter: no registration of another test counts here.
        feed::anti_clone_filter_slot().set(std::make_shared<feed::AntiCloneFilter>());
        database::forget_schema_setups_for_testing();
        const auto executor = runtime_->io.get_executor();

        app_ = std::make_unique<cache::test::RecordingApp>(executor, clock_);
        app::state::set_app_handle(app_->handle());

        database_pool::PoolServices services;
        services.executor = executor;
        services.clock = &clock_;
        services.open_options.token_cache = cache::make_token_cache_view();
        auto pool = app::open_shared_pool(database_file(), std::move(services));
        ASSERT_TRUE(pool) << pool.error();
        pool_ = std::move(*pool);

        // What start-up wires: the runtime around the registry.
        rt_ = app::system_runtime(executor);
        app::install_trade_layer(rt_);

        // What install_metadata_fetcher() registers, with the addresses of
        // the loopback peers in place of the environment's.
        feed::set_metadata_service(std::make_shared<feed::MetadataFetcher>(fetcher_config()));

        radar::install_radar_operations(rt_);

        queue_ = app::make_feed_message_queue(pool_, rt_);
        feed::FeedClientOptions options;
        options.clock = &clock_;
        client_ = std::make_unique<feed::FeedClient>(feed_.url(), pool_, queue_, options);
        feed_.set_pump([this] { runtime_->io.run_one_for(5ms); });
        runtime_->spawn(client_->start());
    }

    void TearDown() override {
        clear_process_slots();
        // The client's tasks (and every other suspended one) end before the
        // client they run on; the queue's channels, objects of the runtime,
        // go after those tasks and before the runtime's services.
        runtime_->end_tasks();
        client_.reset();
        queue_.reset();
        pool_.reset();
        runtime_.reset();
    }

    feed::MetadataFetcherConfig fetcher_config() {
        feed::MetadataFetcherConfig c;
        c.gateways = fakes_.gateway_bases();
        c.helius_url = fakes_.helius_url();
        c.quicknode_url = fakes_.quicknode_url();
        c.clock = &clock_;
        c.gateway_timeout = 10s;
        c.asset_lookup_timeout = 10s;
        c.allow_non_public_addresses_for_tests = true;
        return c;
    }

    std::filesystem::path database_file() const { return home_.path() / "vexarin.db"; }

    runtime::Runtime rt_;

    bool drive(const std::function<bool()>& done) { return runtime_->drive(done, kGiveUp); }

    // Runs a task of the agent on the runtime to its end.
    template <typename T>
    std::optional<T> finish(core::Task<T> task) {
        auto outcome = runtime_->spawn(std::move(task));
        if (!drive([&] { return outcome->finished(); })) return std::nullopt;
        if (outcome->error) std::rethrow_exception(outcome->error);
        return std::move(*outcome->value);
    }

    // After the client has opened connection 0 and subscribed.
    ::testing::AssertionResult feed_subscribed() {
        if (!feed_.wait_for_connections(1, kGiveUp)) return ::testing::AssertionFailure() << "the client never connected";
        return feed_.expect_subscribed(0, kGiveUp);
    }

    // Whether the feed follows the mint now (what the metadata task ends with).
    static bool followed(const std::string& mint) {
        auto known = feed::known_tokens_cache()->try_lock();
        return known && (*known)->contains(mint);
    }

    std::vector<core::Json> token_updates(const std::string& mint) const {
        std::vector<core::Json> out;
        for (const auto& e : app_->named("individual-token-update")) {
            if (e.payload.value("mint", "") == mint) out.push_back(e.payload);
        }
        return out;
    }

    // A look at the database file beside the pool's own connections.
    SQLite::Database side() const { return SQLite::Database(database_file(), SQLite::OPEN_READONLY, 5000); }

    // Declared in dependency order: the runtime goes first (TearDown), the
    // peers and the directory last.
    testing::TempHome home_;
    core::VirtualClock clock_;
    testing::MetadataFakes fakes_;
    testing::LoopbackFeed feed_;
    cache::test::CleanCache clean_cache_;
    std::unique_ptr<cache::test::RecordingApp> app_;
    std::shared_ptr<database_pool::DatabasePool> pool_;
    std::shared_ptr<feed::FeedMessageQueue> queue_;
    std::unique_ptr<feed::FeedClient> client_;
    std::unique_ptr<feed::test::Runtime> runtime_ = std::make_unique<feed::test::Runtime>();
};

}  // namespace vexarin::radar::test
