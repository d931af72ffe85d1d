// The metadata task of a new token with a fake fetcher and clone check on a
// real pool, the bound on how many tasks run at once and on how many wait, and
// the creations deferred beyond it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.hpp"
#include "database_pool/read_operations.hpp"
#include "feed/deferred_metadata.hpp"
#include "feed/message_fixture.hpp"

namespace vexarin::feed::test {
namespace {

// Log lines show the first eight characters, "TaskMint", which the expected texts below rely on.
constexpr const char* kMint = "TaskMint1111111111111111111111111111111pump";

// The numeric facts all differ, so two fields swapped on their way to the fetcher or the row would
// show. They also fit together: 965e6 on the curve plus 35e6 bought by the developer make the 1e9
// supply. Passing no URI selects the road that builds the row from the lookup.
MetadataTaskInput input(std::optional<std::string> uri) {
    MetadataTaskInput in;
    in.mint = kMint;
    in.uri = std::move(uri);
    in.facts.total_supply = 1e9;
    in.facts.initial_bonding_curve_supply = 965e6;
    in.facts.dev_initial_buy = 35e6;
    in.facts.initial_price = 2.8e-8;
    in.facts.dev_address = "DevAddress999";
    in.facts.mayhem_mode = true;
    return in;
}

// run_task() drives the task directly, past the handler and the task runner, so the limits on
// running and waiting tasks play no part in the tests that use it.
class MetadataTaskTest : public FeedHandlerTest {
protected:
    void run_task(MetadataTaskInput in) { run(run_metadata_task(services(), std::move(in))); }
    // Both a missing row and a failed read come back as nullopt. The EXPECT_TRUE tells them apart:
    // a read error fails the test instead of passing for an absent row.
    std::optional<model::TokenMetadata> row(const std::string& mint) {
        auto read = run(database_pool::get_token_metadata(*pool_, mint));
        EXPECT_TRUE(read) << read.error();
        return read ? *read : std::nullopt;
    }
};

// Follows the whole road with a URI: one asset lookup supplies name, symbol and image to the clone
// check, and once that passes, the fetcher receives the URI with the creation's facts unchanged.
// The token ends up in both the metadata set and the known set.
TEST_F(MetadataTaskTest, WithAUriTheFetcherStoresAndTheTokenIsFollowed) {
    metadata_->assets[kMint] = asset("Task Token", "TASK", "https://img.example/t.png");
    run_task(input("ipfs://QmTask"));

    ASSERT_EQ(clone_checks_.size(), 1u);
    EXPECT_EQ(clone_checks_[0].mint, kMint);
    EXPECT_EQ(clone_checks_[0].name, "Task Token");
    EXPECT_EQ(clone_checks_[0].symbol, "TASK");
    EXPECT_EQ(clone_checks_[0].image, "https://img.example/t.png");
    EXPECT_EQ(clone_checks_[0].launch_time, 1'700'000'000);  // seconds, truncated

    ASSERT_EQ(metadata_->fetches.size(), 1u);
    const auto& f = metadata_->fetches[0];
    EXPECT_EQ(f.mint, kMint);
    EXPECT_EQ(f.uri, "ipfs://QmTask");
    EXPECT_TRUE(f.with_pool);
    EXPECT_EQ(f.timeout_secs, 8u);
    EXPECT_EQ(f.facts.total_supply, 1e9);
    EXPECT_EQ(f.facts.initial_bonding_curve_supply, 965e6);
    EXPECT_EQ(f.facts.dev_initial_buy, 35e6);
    EXPECT_EQ(f.facts.initial_price, 2.8e-8);
    EXPECT_EQ(f.facts.dev_address, "DevAddress999");
    EXPECT_TRUE(f.facts.mayhem_mode);
    EXPECT_EQ(metadata_->lookups, 1) << "one lookup on this road";

    EXPECT_TRUE(in_metadata_set(kMint));
    EXPECT_TRUE(known(kMint));
}

// A false verdict means the token is a clone. The block must come before the road splits on the
// URI, so both roads are run and must leave no fetch, no row and no set entry. Nothing is stored
// in the first round, so the second needs no reset.
TEST_F(MetadataTaskTest, AClonesTaskEndsWithNothingStoredOrFollowed) {
    metadata_->assets[kMint] = asset("Pepe", "PEPE");
    clone_verdict_ = false;
    for (auto uri : {std::optional<std::string>("ipfs://QmClone"), std::optional<std::string>()}) {
        SCOPED_TRACE(uri.value_or("no uri"));
        core::LogCapture capture;
        run_task(input(uri));
        EXPECT_TRUE(capture.contains("🚫 [ANTI-CLONE] Blocked clone token: Pepe / PEPE (TaskMint)"));
        EXPECT_TRUE(metadata_->fetches.empty());
        EXPECT_EQ(row(kMint), std::nullopt);
        EXPECT_FALSE(in_metadata_set(kMint));
        EXPECT_FALSE(known(kMint));
    }
}

// One way the clone check can be passed over or fail. An empty first_lookup leaves the fake
// without an asset, verdict matters only where checked is true, and log is a text the captured log
// must contain.
struct CheckCase {
    const char* name;
    std::optional<HeliusTokenMeta> first_lookup;
    core::Result<bool> verdict;
    bool checked;
    const char* log;
};

TEST_F(MetadataTaskTest, WhenTheCloneCheckIsSkippedOrFailsTheTokenGoesOn) {
    const CheckCase cases[] = {
        {"lookup answers nothing", std::nullopt, true, false,
         "⚠️ [METADATA] Failed to fetch metadata from Helius for TaskMint"},
        {"no name", asset(std::nullopt, "SYM"), true, false,
         "⏭️ [ANTI-CLONE] Skipping check for TaskMint - invalid/missing metadata"},
        {"no symbol", asset("Name", std::nullopt), true, false,
         "⏭️ [ANTI-CLONE] Skipping check for TaskMint - invalid/missing metadata"},
        {"name received as Unknown", asset("Unknown", "SYM"), true, false,
         "⏭️ [ANTI-CLONE] Skipping check for TaskMint - invalid/missing metadata"},
        {"symbol received as ???", asset("Name", "???"), true, false,
         "⏭️ [ANTI-CLONE] Skipping check for TaskMint - invalid/missing metadata"},
        {"check fails", asset("Name", "SYM"), core::Result<bool>::failure("filter\nbusy"), true,
         "⚠️ [ANTI-CLONE] Error checking token TaskMint: filter\\nbusy - Allowing by default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Assets, fetches and clone checks live in the fixture and would carry over: an asset left
        // from one case could answer the next, and the counts below would add up across cases.
        metadata_->assets.clear();
        if (c.first_lookup) metadata_->assets[kMint] = *c.first_lookup;
        metadata_->fetches.clear();
        clone_checks_.clear();
        clone_verdict_ = c.verdict;
        core::LogCapture capture;
        run_task(input("https://meta.example/doc.json"));
        EXPECT_EQ(clone_checks_.size(), c.checked ? 1u : 0u);
        EXPECT_TRUE(capture.contains(c.log));
        EXPECT_EQ(metadata_->fetches.size(), 1u) << "fetched and stored all the same";
        EXPECT_TRUE(in_metadata_set(kMint));
    }
}

// Without a URI the task looks the asset up twice, once for the clone check and once for the row,
// and never calls the fetcher. Fields that neither the lookup nor the creation's facts supply stay
// absent.
TEST_F(MetadataTaskTest, WithoutAUriARowIsBuiltFromTheAssetLookup) {
    metadata_->assets[kMint] = asset("Task Token", "TASK", "https://img.example/t.png");
    run_task(input(std::nullopt));

    EXPECT_EQ(metadata_->lookups, 2) << "the clone check's answer is not reused";
    EXPECT_TRUE(metadata_->fetches.empty());
    const auto stored = row(kMint);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, "Task Token");
    EXPECT_EQ(stored->symbol, "TASK");
    EXPECT_EQ(stored->image, "https://img.example/t.png");
    EXPECT_EQ(stored->description, std::nullopt);
    EXPECT_EQ(stored->twitter, std::nullopt);
    // A missing URI is stored as an empty text, unlike the description and twitter, which stay
    // absent.
    EXPECT_EQ(stored->uri, "");
    EXPECT_EQ(stored->fetched_at, kNow);
    EXPECT_EQ(stored->creation_block, std::nullopt);
    EXPECT_EQ(stored->bundle_count, 0);
    EXPECT_EQ(stored->decimals, std::nullopt);  // no source here knows them
    EXPECT_TRUE(stored->mayhem_mode);
    EXPECT_EQ(stored->total_supply, 1e9);
    EXPECT_EQ(stored->initial_bonding_curve_supply, 965e6);
    EXPECT_EQ(stored->dev_initial_buy, 35e6);
    EXPECT_EQ(stored->initial_price, 2.8e-8);
    EXPECT_EQ(stored->dev_address, "DevAddress999");

    // Known, but not followed for trades until its metadata set entry comes.
    EXPECT_TRUE(known(kMint));
    EXPECT_FALSE(in_metadata_set(kMint));
}

TEST_F(MetadataTaskTest, WithoutAUriTheRowKeepsMissingTextsAbsent) {
    // "Unknown" skips the clone check; the stored row keeps what the lookup said.
    metadata_->assets[kMint] = asset(std::nullopt, "ONLY");
    run_task(input(std::nullopt));
    EXPECT_TRUE(clone_checks_.empty());
    const auto stored = row(kMint);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, std::nullopt);
    EXPECT_EQ(stored->symbol, "ONLY");
    EXPECT_EQ(stored->image, std::nullopt);
}

// An unanswered first lookup does not end the task: the second is still made, and only when that
// too stays empty is the token left unstored and unknown.
TEST_F(MetadataTaskTest, WithoutAUriAndNoLookupAnswerNothingHappens) {
    run_task(input(std::nullopt));
    EXPECT_EQ(metadata_->lookups, 2);
    EXPECT_EQ(row(kMint), std::nullopt);
    EXPECT_FALSE(known(kMint));
    EXPECT_FALSE(in_metadata_set(kMint));
}

TEST_F(MetadataTaskTest, WithoutAUriAnExistingRowIsNeverReplaced) {
    // The existing row carries a description, a URI and a creation block that the lookup road
    // cannot supply, and the new asset has another name. Any overwrite, whole or partial, would
    // break the comparison of the full row below; the token still becomes known.
    auto fuller = token_row(kMint);
    fuller.description = "from the document";
    fuller.uri = "ipfs://QmEarlier";
    fuller.creation_block = 77;
    store_row(fuller);
    metadata_->assets[kMint] = asset("Other Name", "OTHER");

    run_task(input(std::nullopt));

    const auto stored = row(kMint);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, fuller);
    EXPECT_TRUE(known(kMint));
}

// Only EXPECT checks stand before the service is put back. A failing ASSERT would return early and
// leave TearDown with a null service.
TEST_F(MetadataTaskTest, WithoutAFetcherTheTaskOnlyWarns) {
    metadata_ = nullptr;
    core::LogCapture capture;
    run_task(input("ipfs://QmTask"));
    EXPECT_TRUE(capture.contains("No metadata fetcher registered"));
    EXPECT_FALSE(known(kMint));
    metadata_ = std::make_shared<FakeMetadataService>();  // for TearDown
}

TEST_F(MetadataTaskTest, AtMost32TasksRunAtOnceAndTheRestWaitInOrder) {
    // Held lookups park every task in its first step, so the number of lookups equals the number
    // of tasks started. Of 40 creations 32 start and 8 wait.
    metadata_->hold_lookups = true;
    constexpr int kCreations = 40;
    for (int i = 0; i < kCreations; ++i) {
        Json message = {{"txType", "create"}, {"mint", feed_mint("Bound" + std::to_string(i))}, {"uri", "ipfs://Qm"}};
        ASSERT_TRUE(handle(message));
    }
    poll();
    EXPECT_EQ(tasks_->running(), 32u);
    EXPECT_EQ(tasks_->queued(), 8u);
    EXPECT_EQ(metadata_->lookups, 32);
    EXPECT_EQ(metadata_->held.size(), 32u);

    // Each task that ends lets exactly one waiting task start.
    for (int i = 0; i < 3; ++i) metadata_->release_one();
    poll();
    // Three released tasks end and three waiting ones start: 32 + 3 = 35 lookups, 8 - 3 = 5 still
    // waiting, and the running count is back at 32.
    EXPECT_EQ(metadata_->lookups, 35);
    EXPECT_EQ(tasks_->queued(), 5u);
    EXPECT_EQ(tasks_->running(), 32u);

    // Everything finishes; the tasks began in the order their creations came.
    metadata_->hold_lookups = false;
    while (!metadata_->held.empty()) metadata_->release_one();
    settle();
    EXPECT_EQ(tasks_->running(), 0u);
    EXPECT_EQ(tasks_->queued(), 0u);
    EXPECT_EQ(metadata_->fetches.size(), static_cast<std::size_t>(kCreations));
    // With a URI each task makes a single lookup, so the recorded mints form the start order, one
    // entry per creation.
    ASSERT_EQ(metadata_->looked_up.size(), static_cast<std::size_t>(kCreations));
    for (int i = 0; i < kCreations; ++i) {
        EXPECT_EQ(metadata_->looked_up[static_cast<std::size_t>(i)], feed_mint("Bound" + std::to_string(i)));
    }
}

// Beyond the wait queue a creation is deferred with a warning, not queued;
// the next restart (the resynchronisation's) starts the deferred ones in
// their order, as far as the queue has room again.
TEST_F(MetadataTaskTest, CreationsBeyondTheWaitQueueAreDeferredToTheNextResync) {
    // Two tasks may run and three may wait, so of the eight creations 0 and 1 run, 2 to 4 wait and
    // 5 to 7 are deferred. handle() still answers true for a deferred one.
    tasks_ = MetadataTaskRunner::create(io_.get_executor(), 2, 3);
    metadata_->hold_lookups = true;
    core::LogCapture capture;
    for (int i = 0; i < 8; ++i) {
        // The padding gives each mint a distinct eight-character prefix, such as "Defer5xx", which
        // is how the warning names it.
        Json message = {{"txType", "create"}, {"mint", feed_mint("Defer" + std::to_string(i) + "xxxx")}, {"uri", "ipfs://Qm"}};
        ASSERT_TRUE(handle(message));
    }
    poll();
    EXPECT_EQ(tasks_->running(), 2u);
    EXPECT_EQ(tasks_->queued(), 3u);
    EXPECT_EQ(deferred_metadata_task_count(), 3u);
    EXPECT_TRUE(capture.contains("⚠️ [METADATA] Metadata task queue full (3 waiting) - Defer5xx deferred to the next resync"));
    // The call returns how many deferred tasks it started, so EXPECT_FALSE here means zero.
    EXPECT_FALSE(handler().start_deferred_metadata_tasks()) << "no room yet";

    // Two tasks end and their places go to waiting ones: two places free in the queue.
    metadata_->release_one();
    metadata_->release_one();
    poll();
    // Two of the three waiting tasks moved up, leaving one. The restart then fills the two free
    // places with 5 and 6, and 7 stays deferred.
    EXPECT_EQ(tasks_->queued(), 1u);
    EXPECT_EQ(handler().start_deferred_metadata_tasks(), 2u);
    EXPECT_EQ(deferred_metadata_task_count(), 1u);
    EXPECT_EQ(tasks_->queued(), 3u);

    metadata_->hold_lookups = false;
    // A waiting task starts only after a running one has ended, so releasing and polling repeat
    // until nothing is held and the queue is empty.
    while (!metadata_->held.empty() || tasks_->queued() > 0) {
        while (!metadata_->held.empty()) metadata_->release_one();
        poll();
    }
    settle();
    // The last deferred creation, number 7, finds room now. The lookups then list all eight in
    // arrival order, which shows that deferring did not reorder them.
    EXPECT_EQ(handler().start_deferred_metadata_tasks(), 1u);
    settle();
    EXPECT_EQ(deferred_metadata_task_count(), 0u);
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i) expected.push_back(feed_mint("Defer" + std::to_string(i) + "xxxx"));
    EXPECT_EQ(metadata_->looked_up, expected);
}

// Nothing runs before io.run(), yet the first submitted task already takes the single running
// place. The next two fill the wait queue of two, has_room() turns false, and the fourth is
// refused.
TEST(MetadataTaskRunner, RefusesATaskWhenTheWaitQueueIsFull) {
    asio::io_context io;
    auto runner = MetadataTaskRunner::create(io.get_executor(), 1, 2);
    int ran = 0;
    // The counter is passed as a parameter because a coroutine keeps its parameters in its own
    // frame, whereas a capture would be reached through the lambda object.
    auto task = [](int* count) -> core::Task<void> {
        ++*count;
        co_return;
    };
    EXPECT_TRUE(runner->submit(task(&ran)));
    EXPECT_TRUE(runner->submit(task(&ran)));
    EXPECT_TRUE(runner->has_room());
    EXPECT_TRUE(runner->submit(task(&ran)));
    EXPECT_FALSE(runner->has_room());
    EXPECT_FALSE(runner->submit(task(&ran)));
    EXPECT_EQ(runner->queued(), 2u);
    io.run();
    EXPECT_EQ(ran, 3) << "the refused task never runs";
    EXPECT_TRUE(runner->has_room());
}

TEST(MetadataTaskRunner, BoundsAndStartsWaitingTasksInArrivalOrder) {
    asio::io_context io;
    auto runner = MetadataTaskRunner::create(io.get_executor(), 2);
    std::vector<core::OneshotSender<void>> gates;
    std::vector<int> started;
    int finished = 0;
    for (int i = 0; i < 5; ++i) {
        // Each task records its id when it starts and then waits on its own gate, so the test
        // decides which task ends and when.
        auto [tx, rx] = core::oneshot<void>();
        gates.push_back(std::move(tx));
        // The lambda is a temporary that is gone after this statement while its coroutine lives
        // on. Everything the coroutine needs is therefore a parameter; a capture would dangle.
        auto task = [](core::OneshotReceiver<void> gate, int id, std::vector<int>* starts,
                       int* ends) -> core::Task<void> {
            starts->push_back(id);
            (void)co_await gate.receive();
            ++*ends;
        }(std::move(rx), i, &started, &finished);
        runner->submit(std::move(task));
    }
    io.poll();
    EXPECT_EQ(runner->running(), 2u);
    EXPECT_EQ(runner->queued(), 3u);
    EXPECT_EQ(started, (std::vector<int>{0, 1}));

    // One task ends: exactly one waiting task takes its place.
    gates[1].send();
    // A poll() that runs out of work leaves the context stopped, and without restart() the next
    // poll() would run nothing.
    io.restart();
    io.poll();
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(runner->running(), 2u);
    EXPECT_EQ(runner->queued(), 2u);

    // Gates opened from the last to the first: the waiting tasks still start
    // in the order they came.
    for (int i = 4; i >= 0; --i) {
        // Gate 1 was already used. Gates 3 and 4 open before their tasks have started, so those
        // tasks find the signal waiting and end as soon as they begin.
        if (i != 1) gates[static_cast<std::size_t>(i)].send();
    }
    io.restart();
    io.poll();
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(finished, 5);
    EXPECT_EQ(runner->running(), 0u);
    EXPECT_EQ(runner->queued(), 0u);
}

}  // namespace
}  // namespace vexarin::feed::test
