// Shared by the metadata fetching suites: a fetcher wired to the loopback
// fakes (five gateways, a direct host, two getAsset endpoints), a fresh clone
// filter, a pool on a temporary database, and a driver that runs a fetch on
// the test thread while moving a virtual clock through its 429 pauses.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "database_pool/pool_fixture.hpp"
#include "database_pool/read_operations.hpp"
#include "feed/anti_clone_filter.hpp"
#include "feed/metadata_fetcher.hpp"
#include "support/metadata_fakes.hpp"

namespace vexarin::feed::test {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::MetadataFakes;

// A mint as the feed writes them; logs show its first eight characters.
inline constexpr const char* kMint = "FrogWifH4tq1n2UuQ6mXw3Lx5bR7cV9dZpAsEkTyPump";
inline constexpr const char* kShortMint = "FrogWifH";

// What a test waits for an answer that is scripted never to come in time.
inline constexpr std::chrono::milliseconds kShortTimeout{1000};

inline std::string document_json(const std::string& name, const std::string& symbol) {
    return core::dump_json(core::Json{{"name", name}, {"symbol", symbol}});
}

class MetadataFetchTest : public database_pool::test::PoolTest {
protected:
    // Everything pointed at the fakes. The time-outs leave a loaded machine
    // plenty of room; a test that scripts a "slow" answer (one that never comes
    // in time) shortens the one it needs to kShortTimeout.
    MetadataFetcherConfig config() { return config_for(fakes_); }
    MetadataFetcherConfig config_for(MetadataFakes& fakes) {
        MetadataFetcherConfig c;
        c.gateways = fakes.gateway_bases();
        c.helius_url = fakes.helius_url();
        c.quicknode_url = fakes.quicknode_url();
        c.clock = &fetch_clock_;
        c.gateway_timeout = 10s;
        c.asset_lookup_timeout = 10s;
        c.allow_non_public_addresses_for_tests = true;
        c.clone_filter = [filter = filter_] { return filter; };
        return c;
    }

    MetadataFetcher& fetcher() {
        if (!fetcher_) fetcher_ = std::make_unique<MetadataFetcher>(config());
        return *fetcher_;
    }
    void use_config(MetadataFetcherConfig c) { fetcher_ = std::make_unique<MetadataFetcher>(std::move(c)); }

    // Runs the task on the test thread. When nothing is ready and the fetch
    // sleeps on the virtual clock, time jumps to its deadline (the pause is
    // recorded); otherwise the thread waits for the next reply (an HTTP answer
    // or a pool reply). Only for one task at a time: with two, a sleep could
    // be cut short while the other waits for an answer.
    template <typename T>
    T drive(core::Task<T> task) {
        auto outcome = core::test::spawn(io_, std::move(task));
        while (!outcome->finished()) {
            io_.restart();
            if (io_.poll() > 0) continue;
            if (outcome->finished()) break;
            if (const auto next = fetch_clock_.next_deadline()) {
                pauses_.push_back(*next - fetch_clock_.now());
                fetch_clock_.advance_to(*next);
                continue;
            }
            io_.restart();
            io_.run_one();
        }
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
    }

    // The entry point with the feed's arguments.
    void fetch_and_store(const std::string& mint, const std::string& uri, CreationFacts facts = {}) {
        drive(fetcher().fetch_and_store_metadata_with_ipfs_rotation(mint, uri, pool_, 8, std::move(facts)));
    }

    std::optional<model::TokenMetadata> stored(const std::string& mint) {
        auto row = run(database_pool::get_token_metadata(*pool_, mint));
        EXPECT_TRUE(row.ok()) << row.error();
        return row.ok() ? *row : std::nullopt;
    }

    // Registers a token with the filter, so a later look-alike is a clone.
    void register_original(const std::string& mint, const std::string& name, const std::string& symbol) {
        auto now_secs = core::now_millis() / 1000;
        auto safe = run(filter_->is_token_safe(mint, name, symbol, std::nullopt, now_secs));
        ASSERT_TRUE(safe.ok());
        ASSERT_TRUE(*safe);
    }

    std::string ipfs_uri(const std::string& cid = "QmFrogWifHatMetadata") { return "ipfs://" + cid; }

    MetadataFakes fakes_;
    core::VirtualClock fetch_clock_;
    std::vector<core::Clock::duration> pauses_;
    std::shared_ptr<AntiCloneFilter> filter_ = std::make_shared<AntiCloneFilter>();
    std::unique_ptr<MetadataFetcher> fetcher_;
};

}  // namespace vexarin::feed::test
