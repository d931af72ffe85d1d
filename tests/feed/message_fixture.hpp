// Shared by the feed message and creation suites: a FeedMessageHandler on a
// real pool over a temporary database file, with every neighbour replaced by
// a recording fake: the pages of the application handle, the radar, the
// own-transaction detector, the metadata fetcher (whose lookups can be held
// open), the clone check, the token cache, the console and a fixed clock.
// The followed-token sets are the fixture's own, so no test sees another's.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/oneshot.hpp"
#include "database_pool/pool.hpp"
#include "feed/metadata_jobs.hpp"
#include "model/token_records.hpp"
#include "database_pool/pool_fixture.hpp"
#include "database_pool/token_write_operations.hpp"
#include "feed/feed_message_services.hpp"
#include "feed/message_handler.hpp"
#include "feed/metadata_service.hpp"
#include "feed/metadata_task.hpp"
#include "feed/own_tx_seam.hpp"
#include "feed/radar_seam.hpp"
#include "runtime/radar_phase.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"

namespace vexarin::feed::test {

// A mint of the feed's shape (an address: base58 text of 32 bytes) that
// reads as `tag`: the tag, any character outside the base58 alphabet ('0',
// 'O', 'I', 'l', anything else) replaced by 'z', padded with '1' to 39
// characters, then "pump". A 43-character base58 text that starts with a
// letter always decodes to exactly 32 bytes.
inline std::string feed_mint(std::string_view tag) {
    constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::string mint;
    for (const char c : tag.substr(0, 39)) mint.push_back(kAlphabet.find(c) == std::string_view::npos ? 'z' : c);
    mint.resize(39, '1');
    return mint + "pump";
}

using core::Json;

// 2023-11-14 22:13:20.500 UTC: the fixture's "now".
inline constexpr std::int64_t kNow = 1'700'000'000'500;

// Every event as the pages receive it: the wire text and its parts.
class RecordingPage final : public shell::PageEventSink {
public:
    struct Event {
        std::string name;
        Json payload;
        std::string wire;
    };
    bool wants(std::string_view) const override { return true; }
    void deliver(std::shared_ptr<const std::string> message) override {
        Json wire = Json::parse(*message);
        std::lock_guard lock(mutex_);
        events_.push_back({wire["event"].get<std::string>(), wire["payload"], *message});
    }
    std::vector<Event> named(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<Event> out;
        for (const auto& e : events_) {
            if (e.name == name) out.push_back(e);
        }
        return out;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// Records each trade as it is handed over; the step it returns answers
// `answer` when it runs.
class FakeRadar final : public RadarOperations {
public:
    core::Task<core::Status> process_token_transaction(model::RawTransaction transaction) override {
        seen.push_back(std::move(transaction));
        co_return answer;
    }
    std::optional<core::Task<core::Status>> hand_over_token_transaction(model::RawTransaction transaction) override {
        seen.push_back(std::move(transaction));
        return step(answer);
    }
    core::Task<core::Status> emit_all_cached_tokens(std::shared_ptr<shell::AppHandle>) override {
        co_return core::Status::success();
    }
    std::vector<model::RawTransaction> seen;
    core::Status answer = core::Status::success();

private:
    static core::Task<core::Status> step(core::Status answer) { co_return answer; }
};

class FakeOwnTx final : public OwnTxDetector {
public:
    struct Call {
        std::string kind;  // "buy" or "sell"
        std::string signature;
        std::string key;
        bool with_pool = false;
    };
    core::Task<core::Status> detect_own_buy_transaction(model::RawTransaction t, std::string key,
                                                        std::shared_ptr<database_pool::DatabasePool> pool) override {
        calls.push_back({"buy", t.signature, key, pool != nullptr});
        co_return core::Status::failure("ignored");
    }
    core::Task<core::Status> detect_own_sell_transaction(model::RawTransaction t, std::string key,
                                                         std::shared_ptr<database_pool::DatabasePool> pool) override {
        calls.push_back({"sell", t.signature, key, pool != nullptr});
        co_return core::Status::failure("ignored");
    }
    std::vector<Call> calls;
};

// The fetcher: asset lookups answer from `assets` (by mint; nothing for an
// unknown mint) and count themselves; fetches are recorded. With
// `hold_lookups` each lookup waits until the test releases it.
class FakeMetadataService final : public MetadataService {
public:
    struct Fetch {
        std::string mint;
        std::string uri;
        bool with_pool = false;
        std::uint64_t timeout_secs = 0;
        CreationFacts facts;
    };

    core::Task<void> fetch_and_store_metadata_with_ipfs_rotation(std::string mint, std::string uri,
                                                                 std::shared_ptr<database_pool::DatabasePool> pool,
                                                                 std::uint64_t timeout_secs,
                                                                 CreationFacts facts) override {
        fetches.push_back({std::move(mint), std::move(uri), pool != nullptr, timeout_secs, std::move(facts)});
        co_return;
    }

    core::Task<std::optional<HeliusTokenMeta>> fetch_metadata_from_helius(std::string mint) override {
        ++lookups;
        looked_up.push_back(mint);
        if (hold_lookups) {
            auto [tx, rx] = core::oneshot<void>();
            held.push_back(std::move(tx));
            (void)co_await rx.receive();
        }
        auto it = assets.find(mint);
        if (it == assets.end()) co_return std::nullopt;
        co_return it->second;
    }

    // Lets the oldest held lookup finish.
    void release_one() {
        ASSERT_FALSE(held.empty());
        held.front().send();
        held.pop_front();
    }

    std::map<std::string, HeliusTokenMeta> assets;
    std::vector<Fetch> fetches;
    int lookups = 0;
    std::vector<std::string> looked_up;  // in the order the lookups began
    bool hold_lookups = false;
    std::deque<core::OneshotSender<void>> held;
};

inline HeliusTokenMeta asset(std::optional<std::string> name, std::optional<std::string> symbol,
                             std::optional<std::string> image = std::nullopt) {
    HeliusTokenMeta meta;
    meta.name = std::move(name);
    meta.symbol = std::move(symbol);
    meta.image = std::move(image);
    return meta;
}

// A metadata row the trade gate accepts (unless a test changes it).
inline model::TokenMetadata token_row(const std::string& mint) {
    model::TokenMetadata row;
    row.mint = mint;
    row.name = "Pepe Coin";
    row.symbol = "PEPE";
    row.uri = "ipfs://QmDoc";
    row.fetched_at = kNow;
    return row;
}

class FeedHandlerTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        auto hub = std::make_shared<shell::EventHub>(io_.get_executor());
        hub->add_page(page_);
        handle_ = std::make_shared<shell::AppHandle>(io_.get_executor(), hub, nullptr, nullptr);
        tasks_ = MetadataTaskRunner::create(io_.get_executor());
    }

    void TearDown() override {
        // Held lookups are let go so that no task is left waiting on the pool.
        while (!metadata_->held.empty()) metadata_->release_one();
        settle();
        PoolTest::TearDown();
    }

    FeedMessageServices services() {
        FeedMessageServices s;
        s.pool = pool_;
        s.now_millis = [this] { return now_; };
        s.app_handle = [this] { return with_handle_ ? handle_ : nullptr; };
        s.radar = [this] { return radar_; };
        s.metadata = [this] { return metadata_; };
        s.own_tx = [this] { return own_tx_; };
        s.wallet_public_key = [this] { return wallet_key_; };
        s.clone_check = [this](CloneCandidate c) -> core::Task<core::Result<bool>> {
            clone_checks_.push_back(c);
            co_return clone_verdict_;
        };
        s.invalidate_token_cache = [this](const std::string& mint) {
            invalidated_.push_back(mint);
            return invalidate_answer_;
        };
        s.known_tokens = known_;
        s.metadata_tokens = metadata_set_;
        s.held_radar_trades = &held_;
        s.print = [this](const std::string& line) { printed_.push_back(line); };
        return s;
    }

    FeedMessageHandler& handler() {
        if (!handler_) handler_ = std::make_unique<FeedMessageHandler>(services(), tasks_);
        return *handler_;
    }

    core::Status handle(const Json& message) { return handle_text(message.dump()); }
    core::Status handle_text(std::string text) { return run(handler().process_message(std::move(text))); }

    // Runs the runtime until every metadata task has ended (their pool
    // replies wake it). Tests that hold lookups open release them first.
    void settle() {
        while (tasks_->running() > 0) {
            io_.restart();
            io_.run_one();
        }
    }
    // Runs only what is ready now.
    void poll() {
        io_.restart();
        io_.poll();
    }

    // The sets are only touched by the runtime, which this thread runs: when
    // a test looks, nobody holds their locks.
    static MintSet contents(const SharedMintSet& set) {
        auto guard = set->try_lock();
        EXPECT_TRUE(guard.has_value());
        return guard ? **guard : MintSet{};
    }
    static void add(const SharedMintSet& set, const std::string& mint) {
        auto guard = set->try_lock();
        ASSERT_TRUE(guard.has_value());
        (*guard)->insert(mint);
    }
    void follow(const std::string& mint) {
        add(known_, mint);
        add(metadata_set_, mint);
    }
    bool known(const std::string& mint) { return contents(known_).contains(mint); }
    bool in_metadata_set(const std::string& mint) { return contents(metadata_set_).contains(mint); }

    void store_row(model::TokenMetadata row) {
        auto stored = run(pool_->request(feed::jobs::InsertTokenMetadata{std::move(row)}));
        ASSERT_TRUE(stored) << stored.error();
    }

    std::int64_t now_ = kNow;
    bool with_handle_ = true;
    std::shared_ptr<RecordingPage> page_ = std::make_shared<RecordingPage>();
    std::shared_ptr<shell::AppHandle> handle_;
    std::shared_ptr<FakeRadar> radar_ = std::make_shared<FakeRadar>();
    std::shared_ptr<FakeOwnTx> own_tx_ = std::make_shared<FakeOwnTx>();
    std::shared_ptr<FakeMetadataService> metadata_ = std::make_shared<FakeMetadataService>();
    std::optional<std::string> wallet_key_;
    std::vector<CloneCandidate> clone_checks_;
    core::Result<bool> clone_verdict_ = true;
    std::vector<std::string> invalidated_;
    core::Status invalidate_answer_ = core::Status::success();
    SharedMintSet known_ = std::make_shared<core::Mutex<MintSet>>();
    SharedMintSet metadata_set_ = std::make_shared<core::Mutex<MintSet>>();
    std::atomic<bool> initializing_{false};
    runtime::HeldRadarTrades held_{initializing_};
    std::vector<std::string> printed_;
    std::shared_ptr<MetadataTaskRunner> tasks_;
    std::unique_ptr<FeedMessageHandler> handler_;
};

}  // namespace vexarin::feed::test
