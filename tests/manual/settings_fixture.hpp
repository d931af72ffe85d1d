// Shared by the settings command suites: the real pool on a temporary file,
// the commands on a real router, an application handle that records every
// event, and services whose outside reaches (wallet, settings file, loading
// stages, cache rebuild) are recorded or set by the test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache_test_support.hpp"
#include "cache/mem_cache.hpp"
#include "database_pool/seeded_pool.hpp"
#include "manual/settings_commands.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"
#include "support/trading_config_fake.hpp"
#include "support/wallet_keys_fake.hpp"

namespace vexarin::manual::test {

inline constexpr std::int64_t kNow = 1'700'000'000'123;

// Wires the settings commands to this fixture's own members. The service lambdas capture this and
// read the flags and values when a command invokes them, not at registration, so a test can change
// with_pool_, settings_ or rebuild_outcome_ after SetUp and the next call() sees it.
class SettingsCommandTest : public database_pool::test::SeededPoolTest {
protected:
    void SetUp() override {
        SeededPoolTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check registration would carry on after a failed pool setup.
        if (HasFatalFailure()) return;
        register_settings_commands(router_, services_for_test());
    }

    SettingsServices services_for_test() {
        SettingsServices s;
        s.runtime.owned_pool = [this]() -> core::Task<std::shared_ptr<database_pool::DatabasePool>> {
            co_return with_pool_ ? pool_ : nullptr;
        };
        s.runtime.app_handle = [this] { return with_app_ ? app_.handle() : nullptr; };
        s.keys = keys_;
        s.set_helius_rpc_url = [this](const std::string& url) -> core::Status {
            if (!url.starts_with("https://")) return core::Status::failure("Helius RPC URL must start with https://");
            helius_setting_ = url;
            return core::Status::success();
        };
        s.load_settings = [this] { return core::Result<std::map<std::string, std::string>>(settings_); };
        s.config_dir = [this] { return core::Result<std::filesystem::path>(home_.path()); };
        // All four callbacks append to one vector, so a test can check their order as well as
        // their number.
        s.loading = {[this] { stages_.push_back("start"); }, [this] { stages_.push_back("cache phase"); },
                     [this] { stages_.push_back("complete"); }, [this] { stages_.push_back("force complete"); }};
        // Adds one entry per rebuild, true if "cached-mint" is still in the memory cache at that
        // moment. This shows whether clear_cache, which empties the real cache, ran before the
        // rebuild.
        s.rebuild_cache = [this]() -> core::Task<core::Status> {
            cached_at_rebuild_.push_back(cache::get_cached_token_mem("cached-mint").has_value());
            co_return rebuild_outcome_;
        };
        s.cache_scan_running = [this] { return scan_running_.load(); };
        s.clear_cache = [] { cache::clear_mem_cache(); };
        s.trading_config = vexarin::testing::config_invalidation([this] { ++invalidations_; });
        s.sol_usd_price = []() -> core::Task<std::optional<double>> { co_return 200.0; };
        s.runtime.executor = io_.get_executor();
        s.runtime.clock = &clock_;
        // Wall time stays at kNow even when settle() advances clock_, so timestamps can be
        // compared exactly.
        s.runtime.now_millis = [] { return kNow; };
        return s;
    }

    core::Json call(const std::string& name, core::Json args = core::Json::object()) {
        shell::CommandRequest request;
        request.command = name;
        request.args = std::move(args);
        return testing::reply_json(testing::run_command(router_, io_, clock_, std::move(request)));
    }

    // Runs what the commands left running (the cache rebuild) until nothing
    // is ready and no timer is due, moving virtual time as far as `limit`.
    void settle(core::Clock::duration limit = std::chrono::seconds(30)) {
        const auto end = clock_.now() + limit;
        for (;;) {
            // Ready work goes first and is repeated until none is left, since a handler may queue
            // more work or set an earlier timer.
            if (core::VirtualClock::run_ready(io_) > 0) continue;
            auto next = clock_.next_deadline();
            // A timer due exactly at the limit still runs. With 30 s and timers at 10, 30 and 31
            // s, the clock stops at 30 and the last stays pending.
            if (!next || *next > end) break;
            clock_.advance_to(*next);
        }
    }

    cache::test::CleanCache clean_cache_;
    shell::CommandRouter router_{io_.get_executor()};
    cache::test::RecordingApp app_{io_.get_executor(), clock_};
    bool with_pool_ = true;
    bool with_app_ = true;
    std::shared_ptr<vexarin::testing::WalletKeysFake> keys_ = std::make_shared<vexarin::testing::WalletKeysFake>();
    std::optional<std::string> helius_setting_;
    std::map<std::string, std::string> settings_;
    std::vector<std::string> stages_;
    std::vector<bool> cached_at_rebuild_;
    core::Status rebuild_outcome_ = core::Status::success();
    std::atomic<bool> scan_running_{false};
    int invalidations_ = 0;
};

}  // namespace vexarin::manual::test
