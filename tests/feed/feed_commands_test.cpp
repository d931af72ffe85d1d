// The feed commands through a real CommandRouter on the seeded store
// (seeded_pool.hpp: metadata rows MintA, MintB, MintZ): the rebuild of both
// followed-token sets, its failures without a pool (after 4.9 s of virtual
// time) or with a failing pool, the one synchronisation task every success
// shares, the deferred metadata tasks that task starts again, and
// the two fixed answers about per-token subscriptions.

#include "feed/feed_commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "core/log.hpp"
#include "database/database.hpp"
#include "database/token_metadata_store.hpp"
#include "database_pool/seeded_pool.hpp"
#include "feed/feed_connection_fixture.hpp"
#include "feed/deferred_metadata.hpp"
#include "feed/metadata_cache_sync.hpp"
#include "shell/command.hpp"
#include "shell/router.hpp"
#include "support/registry_runtime.hpp"

namespace vexarin::feed::test {
namespace {

using database_pool::test::SeededPoolTest;
using shell::CommandReply;
using shell::CommandRequest;

// The reply is JSON text, so the quotation marks belong to the expected value.
constexpr const char* kInitialized = R"("Anti-spam metadata cache initialized successfully")";
const MintSet kStoredMints = {"MintA", "MintB", "MintZ"};

// Connects the commands to the seeded pool through the global application state and gives them a
// clock of their own. Waits for the pool and the pause between synchronisations pass in virtual
// time, while answers from the pool's threads arrive in real time and are awaited with drive().
class FeedCommandsTest : public SeededPoolTest {
protected:
    void SetUp() override {
        SeededPoolTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function. Without this test the
        // lines below would go on with a pool that may not exist.
        if (HasFatalFailure()) return;
        app::state::set_app(nullptr);
        // The commands look the pool up here when they run, which is how tests can take it away or
        // let it appear late.
        app::state::set_db_pool_global(pool_);
        router_.set_executor(io_.get_executor());
        register_feed_commands(router_, vexarin::testing::registry_runtime(feed_clock_));
        ASSERT_TRUE(router_.status()) << router_.status().error();
    }

    // Waits until the synchronisation task, if one was started, is asleep on the clock; without
    // one the expected count is zero. sync_tasks_ must therefore match what the test did, or
    // drive() runs into its time limit and the test fails.
    void TearDown() override {
        // A synchronisation caught in the middle of a pool request would keep
        // the pool alive until io_ goes, after the services it uses.
        EXPECT_TRUE(drive([&] { return feed_clock_.sleepers() == sync_tasks_; }));
        app::state::set_db_pool_global(nullptr);
        SeededPoolTest::TearDown();
    }

    // Sends a command without waiting for its answer, so that a test can move the clock in
    // between. The replies are held by a shared pointer because the callback may run after this
    // function has returned, and in a vector so that a second reply would be noticed.
    std::shared_ptr<std::vector<CommandReply>> start(std::string command, std::string_view args = "{}") {
        auto parsed = core::parse_json(args);
        EXPECT_TRUE(parsed) << args;
        CommandRequest request;
        request.command = std::move(command);
        request.args = parsed ? *parsed : core::Json::object();
        auto replies = std::make_shared<std::vector<CommandReply>>();
        const bool handled =
            router_.handle(std::move(request), [replies](CommandReply reply) { replies->push_back(std::move(reply)); });
        EXPECT_TRUE(handled);
        return replies;
    }

    // Runs the runtime until `done` holds (the pool's workers answer from
    // their own threads); false after 20 s of real time.
    bool drive(const std::function<bool()>& done) {
        // Without the guard the runtime would stop as soon as it had no handler of its own,
        // although a pool thread may still be about to post an answer.
        asio::executor_work_guard<asio::io_context::executor_type> work(io_.get_executor());
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        io_.restart();
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            // The short wait bounds how long a change made outside a handler can go unseen before
            // done() is asked again.
            io_.run_one_for(5ms);
        }
        return true;
    }

    CommandReply call(std::string command, std::string_view args = "{}") {
        // The name is copied because the command is moved into start() and is needed again for the
        // synchronisation count.
        const std::string command_name = command;
        auto replies = start(std::move(command), args);
        EXPECT_TRUE(drive([&] { return !replies->empty(); }));
        EXPECT_EQ(replies->size(), 1u);
        // The EXPECT checks above do not stop the function, so this return keeps front() from
        // being called on an empty vector.
        if (replies->empty()) return CommandReply{};
        count_sync_task(command_name, replies->front());
        return replies->front();
    }

    // Sets the count instead of raising it: repeated successes must still leave one task. Tests
    // that use start() rather than call() have to call this themselves.
    void count_sync_task(const std::string& command, const CommandReply& reply) {
        // Every success shares the one synchronisation task.
        if (command == "initialize_anti_spam_cache" && reply.ok) sync_tasks_ = 1;
    }

    // Failures get a prefix, so an error text can never be mistaken for a successful answer in a
    // comparison.
    std::string answer(std::string command, std::string_view args = "{}") {
        const CommandReply reply = call(std::move(command), args);
        return reply.ok ? reply.text : "error: " + reply.text;
    }

    // Writes through its own database connection, past the commands, so the followed sets do not
    // learn of the row until the next synchronisation or initialization.
    void store_metadata(std::string mint) {
        auto db = database::Database::open(file());
        ASSERT_TRUE(db) << db.error();
        auto stored = database::insert_token_metadata(*db, database_pool::test::token(std::move(mint), now_));
        ASSERT_TRUE(stored) << stored.error();
    }

    // The commands' own clock: the pool's health monitor sleeps on clock_.
    core::VirtualClock feed_clock_;
    std::size_t sync_tasks_ = 0;  // 1 once an initialization succeeded
    shell::CommandRouter router_;
};

// ---------------------------------------------------------------- initialize_anti_spam_cache

TEST_F(FeedCommandsTest, InitializeReplacesBothSetsWithTheStoredMints) {
    // The known set starts with one stale and one stored mint, the metadata set with a stale one
    // only. Equality with the stored mints thus demands both removal and addition.
    fill(known_tokens_cache(), {"Stale1", "MintA"});
    fill(metadata_tokens_cache(), {"Stale2"});
    core::LogCapture logs;
    EXPECT_EQ(answer("initialize_anti_spam_cache"), kInitialized);
    EXPECT_EQ(mint_set(metadata_tokens_cache()), kStoredMints);
    EXPECT_EQ(mint_set(known_tokens_cache()), kStoredMints);
    EXPECT_TRUE(logs.contains("✅ [ANTI-SPAM] Database pool available after 0 retries"));
}

// An empty table is a valid answer and clears the sets; a failed read, tested further down, leaves
// them as they were.
TEST_F(FeedCommandsTest, InitializeWithAnEmptyTableEmptiesBothSets) {
    side().exec("DELETE FROM tokens_metadata");
    fill(known_tokens_cache(), {"Stale1"});
    fill(metadata_tokens_cache(), {"Stale2"});
    EXPECT_EQ(answer("initialize_anti_spam_cache"), kInitialized);
    EXPECT_TRUE(mint_set(metadata_tokens_cache()).empty());
    EXPECT_TRUE(mint_set(known_tokens_cache()).empty());
}

// The looks are 100 ms apart and the first comes at once, so 49 waits make 4900 ms: no reply at
// 4899 ms, and the failure one millisecond later. The sets keep their old entries.
TEST_F(FeedCommandsTest, WithoutAPoolInitializeGivesUpAfterFortyNineWaits) {
    app::state::set_db_pool_global(nullptr);
    fill(known_tokens_cache(), {"Kept1"});
    fill(metadata_tokens_cache(), {"Kept2"});
    auto replies = start("initialize_anti_spam_cache");
    feed_clock_.run_for(io_, 4899ms);
    EXPECT_TRUE(replies->empty()) << "answered before 4.9 s";
    feed_clock_.run_for(io_, 1ms);
    ASSERT_EQ(replies->size(), 1u);
    EXPECT_EQ(replies->front(),
              (CommandReply{false, "Failed to initialize anti-spam cache: Database pool not available after 5 "
                                   "seconds - app initialization incomplete"}));
    EXPECT_EQ(mint_set(known_tokens_cache()), MintSet{"Kept1"});
    EXPECT_EQ(mint_set(metadata_tokens_cache()), MintSet{"Kept2"});
    EXPECT_EQ(feed_clock_.sleepers(), 0u) << "a failure starts no synchronisation";
}

TEST_F(FeedCommandsTest, APoolThatAppearsLateIsUsedAndTheFailedLooksAreCounted) {
    app::state::set_db_pool_global(nullptr);
    core::LogCapture logs;
    auto replies = start("initialize_anti_spam_cache");
    feed_clock_.run_for(io_, 250ms);  // looks at 0, 100 and 200 ms failed
    app::state::set_db_pool_global(pool_);
    // This brings the clock to 300 ms, the time of the fourth look, which finds the pool after
    // three failed ones. The load itself is answered by a pool thread, hence the drive() that
    // follows.
    feed_clock_.run_for(io_, 50ms);
    ASSERT_TRUE(drive([&] { return !replies->empty(); }));
    count_sync_task("initialize_anti_spam_cache", replies->front());
    EXPECT_EQ(replies->front(), (CommandReply{true, kInitialized}));
    EXPECT_TRUE(logs.contains("✅ [ANTI-SPAM] Database pool available after 3 retries"));
    EXPECT_EQ(mint_set(known_tokens_cache()), kStoredMints);
}

TEST_F(FeedCommandsTest, APoolErrorFailsInitializeAndLeavesTheSets) {
    side().exec("DROP TABLE tokens_metadata");
    fill(known_tokens_cache(), {"Kept1"});
    const CommandReply reply = call("initialize_anti_spam_cache");
    ASSERT_FALSE(reply.ok);
    // Only the fixed beginning is compared exactly; the rest is the database's own message, of
    // which just the table's name is checked.
    const std::string prefix = "Failed to initialize anti-spam cache: Failed to load metadata cache: ";
    EXPECT_EQ(reply.text.substr(0, prefix.size()), prefix) << reply.text;
    EXPECT_NE(reply.text.find("tokens_metadata"), std::string::npos) << "the pool's error is passed on";
    EXPECT_EQ(mint_set(known_tokens_cache()), MintSet{"Kept1"});
    EXPECT_EQ(feed_clock_.sleepers(), 0u);
}

// ---------------------------------------------------------------- the synchronisation it starts

TEST_F(FeedCommandsTest, EverySuccessSharesOneSynchronisationEveryFiveMinutes) {
    EXPECT_EQ(answer("initialize_anti_spam_cache"), kInitialized);
    // One sleeper means the first synchronisation is over and the task waits for its next tick;
    // only then is the distance to its deadline a full period.
    ASSERT_TRUE(drive([&] { return feed_clock_.sleepers() == 1; }));
    EXPECT_EQ(*feed_clock_.next_deadline() - feed_clock_.now(), METADATA_SYNC_PERIOD);

    // Between ticks the table and the sets drift apart.
    store_metadata("MintN");
    side().exec("DELETE FROM tokens_metadata WHERE mint = 'MintZ'");
    fill(known_tokens_cache(), {"MintA", "MintB", "MintZ", "Stray"});
    // One second short of the period nothing may change yet; the next advance reaches the tick
    // exactly.
    feed_clock_.advance(METADATA_SYNC_PERIOD - 1s);
    core::VirtualClock::run_ready(io_);
    EXPECT_EQ(mint_set(metadata_tokens_cache()), kStoredMints) << "synchronised before its time";

    feed_clock_.advance(1s);
    const MintSet table = {"MintA", "MintB", "MintN"};
    ASSERT_TRUE(drive([&] {
        return feed_clock_.sleepers() == 1 && mint_set(metadata_tokens_cache()) == table &&
               mint_set(known_tokens_cache()) == table;
    }));

    // N more calls: still the one task, sleeping until its next tick.
    for (int call = 0; call < 5; ++call) EXPECT_EQ(answer("initialize_anti_spam_cache"), kInitialized);
    ASSERT_TRUE(drive([&] { return feed_clock_.sleepers() == 1; }));
    EXPECT_TRUE(metadata_cache_sync_running());
    EXPECT_EQ(*feed_clock_.next_deadline() - feed_clock_.now(), METADATA_SYNC_PERIOD);
}

// The first restart comes with the synchronisation that runs right after initialization, without
// waiting for a period; the second comes with the next tick.
TEST_F(FeedCommandsTest, EachSynchronisationStartsTheDeferredMetadataTasksAgain) {
    int restarts = 0;
    set_deferred_metadata_restart([&restarts] { ++restarts; });
    EXPECT_EQ(answer("initialize_anti_spam_cache"), kInitialized);
    ASSERT_TRUE(drive([&] { return feed_clock_.sleepers() == 1 && restarts == 1; }));
    feed_clock_.advance(METADATA_SYNC_PERIOD);
    ASSERT_TRUE(drive([&] { return feed_clock_.sleepers() == 1 && restarts == 2; }));
}

TEST_F(FeedCommandsTest, OneSynchronisationAddsTheNewMintsAndDropsTheGoneOnes) {
    // Each set holds a different stored mint and a different gone one, so each must be corrected
    // by itself: copying one into the other would not give the expected result.
    fill(metadata_tokens_cache(), {"MintA", "Gone1"});
    fill(known_tokens_cache(), {"MintB", "Gone2"});
    auto synced = run(sync_metadata_cache_with_db(pool_));
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ(mint_set(metadata_tokens_cache()), kStoredMints);
    EXPECT_EQ(mint_set(known_tokens_cache()), kStoredMints);
}

// A null pool gives a fixed error at once, while a failing read passes the database's error on
// behind a prefix. In both cases the known set keeps its entry, so a failure never looks like an
// empty table.
TEST_F(FeedCommandsTest, ASynchronisationThatCannotReadChangesNothing) {
    fill(known_tokens_cache(), {"Kept1"});
    auto without_pool = run(sync_metadata_cache_with_db(nullptr));
    ASSERT_FALSE(without_pool);
    EXPECT_EQ(without_pool.error(), "Database pool not available");

    side().exec("DROP TABLE tokens_metadata");
    auto failing = run(sync_metadata_cache_with_db(pool_));
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().rfind("Failed to sync cache: ", 0), 0u) << failing.error();
    EXPECT_EQ(mint_set(known_tokens_cache()), MintSet{"Kept1"});
}

// ---------------------------------------------------------------- subscriptions

TEST_F(FeedCommandsTest, UnsubscribeAnswersWithTheFirstEightCharactersAndChangesNothing) {
    fill(known_tokens_cache(), {"7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr"});
    struct Case {
        std::string mint;
        std::string shown;
    };
    // The cases cover a mint longer than eight characters, shorter ones shown whole, exactly
    // eight, and none. In the last, each accented letter takes two bytes in UTF-8, so a cut at
    // eight bytes would show four letters instead of eight.
    const std::vector<Case> cases = {
        {"7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr", "7GCihgDB"},
        {"Mint5", "Mint5"},
        {"ExactlyE", "ExactlyE"},
        {"", ""},
        {"ÄÖÜäöüßéèêmore", "ÄÖÜäöüßé"},  // characters, not bytes
    };
    for (const auto& c : cases) {
        const std::string args = core::dump_json(core::Json{{"mint", c.mint}});
        EXPECT_EQ(answer("unsubscribe_from_token", args), core::dump_json(core::Json("Unsubscribed from token " + c.shown)))
            << c.mint;
    }
    EXPECT_EQ(mint_set(known_tokens_cache()), MintSet{"7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr"});
}

TEST_F(FeedCommandsTest, UnsubscribeWithoutAMintIsTheRoutersArgumentError) {
    // A missing mint, a null and a number are all refused with the same opening text; rfind with
    // position 0 tests for that beginning only.
    for (const char* args : {"{}", R"({"mint":null})", R"({"mint":42})"}) {
        const CommandReply reply = call("unsubscribe_from_token", args);
        EXPECT_FALSE(reply.ok) << args;
        EXPECT_EQ(reply.text.rfind("invalid args `mint` for command `unsubscribe_from_token`", 0), 0u) << reply.text;
    }
}

TEST_F(FeedCommandsTest, SubscriptionStatusIsAlwaysTheEmptyObjectInItsKeyOrder) {
    // Compared as text and not as parsed JSON, so the order of the keys counts too.
    const std::string expected = R"({"subscribed_tokens":[],"subscription_count":0})";
    EXPECT_EQ(answer("get_subscription_status"), expected);
    {
        // The lock lives only to the end of this block, so it is released before the command runs
        // again. Neither the connected flag nor a known token changes the answer.
        auto manager = global_connection_manager().try_lock();
        ASSERT_TRUE(manager);
        (*manager)->is_connected = true;
    }
    fill(known_tokens_cache(), {"MintA"});
    EXPECT_EQ(answer("get_subscription_status", R"({"mint":"MintA"})"), expected);
}

}  // namespace
}  // namespace vexarin::feed::test
