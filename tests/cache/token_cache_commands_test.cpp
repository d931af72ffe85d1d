// The three token-cache commands through a real CommandRouter on the seeded
// store (seeded_pool.hpp: MintA and MintB have live trades) with the real
// rebuild, cached-token read and cache load (the load's pause on virtual
// time), and with fakes where a path needs a chosen failure: the recalculation
// that changes nothing, the scan and its fallback, the switched-off cleanup's
// answer and its time limit.

#include "cache/token_cache_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "cache/cache_load.hpp"
#include "cache/cache_test_support.hpp"
#include "cache/intelligent_cleanup.hpp"
#include "cache/mem_cache.hpp"
#include "core/log.hpp"
#include "model/token_json.hpp"
#include "database_pool/seeded_pool.hpp"
#include "radar/cached_tokens.hpp"
#include "shell/command.hpp"
#include "shell/router.hpp"
#include "support/registry_runtime.hpp"
#include "support/router_driver.hpp"

namespace vexarin::cache::test {
namespace {

using namespace std::chrono_literals;
using core::Json;
using model::LiveTokenData;
using shell::CommandReply;
using shell::CommandRequest;
using TokenList = std::vector<LiveTokenData>;

// Installs the commands in a router and runs them on the test's executor, with the pool and app
// handle published in process-wide state for the length of one test. Tests take services(),
// replace the calls they want to script, then hand the result to install(), and only then use
// call() or answer(). Virtual time lets pauses and time limits pass without waiting.
class TokenCacheCommandsTest : public database_pool::test::SeededPoolTest {
protected:
    void SetUp() override {
        SeededPoolTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the lines below would go on with a pool that may not exist.
        if (HasFatalFailure()) return;
        app::state::set_app(nullptr);
        app::state::set_db_pool_global(pool_);
        // A new recorder for each test, so the event lists compared later hold only what this test
        // caused.
        app_.emplace(io_.get_executor(), time_);
        app::state::set_app_handle(app_->handle());
        router_.set_executor(io_.get_executor());
    }

    void TearDown() override {
        // The globals are cleared before the base class takes down what they refer to, and no
        // later test finds a handle from this one.
        app::state::set_app_handle(nullptr);
        app::state::set_db_pool_global(nullptr);
        SeededPoolTest::TearDown();
    }

    // The production services, except that the scan runs on this test's
    // pool, handle and virtual clock, and is counted.
    TokenCacheCommandServices services() {
        const runtime::Runtime rt = vexarin::testing::registry_runtime(time_);
        // The token read is handed only the runtime, not this fixture's pool; the scan below is
        // given its pool explicitly.
        auto s = production_token_cache_command_services(rt, [rt] { return radar::get_cached_tokens(rt); });
        s.scan = [this, rt] {
            // Counted before the load starts, so a scan that returns at once still counts as asked
            // for.
            ++scans_;
            CacheLoadServices load = production_cache_load_services(rt);
            load.pool = [this] { return pool_; };
            load.app = [this] { return app_->handle(); };
            // A null radar and a follow_token that does nothing keep the load to the database, the
            // cache and the recorded events.
            load.radar = [] { return std::shared_ptr<feed::RadarOperations>(); };
            load.follow_token = [](std::string) { return nothing(); };
            // Both the load and the commands get the virtual clock: this one covers the load's
            // pause, the one set on the services covers the cleanup's time limit.
            load.clock = &time_;
            return initialize_mem_cache_from_db(std::move(load));
        };
        s.clock = &time_;
        return s;
    }

    // Takes the services by value and moves them into the router, so every replacement must be
    // made before this call. The assertion inside ends only this helper, not the test that called
    // it.
    void install(TokenCacheCommandServices s) {
        register_token_cache_commands(router_, std::move(s));
        ASSERT_TRUE(router_.status()) << router_.status().error();
    }

    // Runs the command until it has answered; virtual time moves only when
    // nothing else can.
    CommandReply call(std::string command, Json args = Json::object()) {
        CommandRequest request;
        request.command = std::move(command);
        request.args = std::move(args);
        return testing::run_command(router_, io_, time_, std::move(request));
    }

    // A failed reply comes back as the string "error: " followed by its text, which lets a test
    // compare success and failure in the same way.
    Json answer(std::string command, Json args = Json::object()) {
        return testing::reply_json(call(std::move(command), std::move(args)));
    }

    static core::Task<void> nothing() { co_return; }

    // Both tables must be emptied for the read to find no tokens; the deletes go through the side
    // connection, not through the pool.
    void empty_database() {
        side().exec("DELETE FROM raw_transactions");
        side().exec("DELETE FROM tokens_metadata");
    }

    CleanCache clean_;
    // Declared before the router because the registered services keep a pointer to this clock;
    // members are destroyed in reverse order, so the clock outlives them.
    core::VirtualClock time_;
    std::optional<RecordingApp> app_;
    shell::CommandRouter router_;
    // Raised by the scan from services() and by the scripted scan of the path tests alike.
    int scans_ = 0;
};

// ---- fakes -----------------------------------------------------------------------

// Hands out the queued answers of get_cached_tokens, one per call.
struct CachedTokensScript {
    // Must hold at least as many answers as the command makes reads, because taking the front of
    // an empty deque is undefined.
    std::deque<core::Result<TokenList>> answers;
    int calls = 0;

    // The coroutine gets the script as a pointer, so the script has to outlive each task made from
    // it.
    static core::Task<core::Result<TokenList>> next(CachedTokensScript* self) {
        ++self->calls;
        // The answer is moved out first, since pop_front destroys the element.
        auto answer = std::move(self->answers.front());
        self->answers.pop_front();
        co_return answer;
    }
};

// The status is a by-value parameter and so lives in the coroutine frame, independent of the
// caller's copy.
core::Task<core::Status> scan_answer(core::Status status) { co_return status; }

core::Task<core::Result<LiveTokenData>> rebuild_failure(std::string mint) {
    co_return core::Result<LiveTokenData>::failure("no trades stored for " + mint);
}

// Stands in for a cleanup of a chosen length: it sleeps on the given clock, then reports the given
// result. With the virtual clock, a delay of two minutes costs no real time.
core::Task<CleanupResult> cleanup_after(core::Clock* clock, core::Clock::duration delay, CleanupResult result) {
    auto pause = clock->sleep_for(delay);
    co_await std::move(pause);
    co_return result;
}

// ---- registration ------------------------------------------------------------------

TEST_F(TokenCacheCommandsTest, RegistersTheThreeCommandsAsTasks) {
    install(services());
    for (const char* name : {"force_recalculate_token", "get_live_tokens_data", "intelligent_token_cleanup"}) {
        EXPECT_TRUE(router_.contains(name)) << name;
        // Not inline means the command runs as a task, which the awaiting reads, scans and
        // cleanups need.
        EXPECT_FALSE(router_.is_inline(name)) << name;
    }
    EXPECT_EQ(router_.size(), 3u);
}

// ---- force_recalculate_token ---------------------------------------------------------

TEST_F(TokenCacheCommandsTest, RecalculationReportsButChangesNothing) {
    install(services());
    // The score of 1.5 is made up, not computed from MintA's stored trades, so a recalculation
    // that wrote its result to the cache would change this record.
    const auto before = token_with_score("MintA", 1.5);
    insert_cached_token_mem("MintA", before);
    core::LogCapture log;

    EXPECT_EQ(answer("force_recalculate_token", {{"mint", "MintA"}}), "Token MintA recalculated successfully");

    EXPECT_EQ(get_cached_token_mem("MintA"), before);
    // MintB has trades in the store as well; its absence shows that the command did not load the
    // cache on the side.
    EXPECT_FALSE(get_cached_token_mem("MintB"));
    EXPECT_TRUE(app_->events().empty());
    EXPECT_TRUE(log.contains("🔄 Force recalculating token: MintA"));
    EXPECT_TRUE(log.contains("✅ Token recalculated - RSI: "));
}

TEST_F(TokenCacheCommandsTest, RecalculationFailureCarriesTheCause) {
    auto s = services();
    // The failure text is built from the mint passed in, so the expected error also proves that
    // the command's argument reaches the rebuild.
    s.rebuild = [](std::string mint) { return rebuild_failure(std::move(mint)); };
    install(std::move(s));
    core::LogCapture log;

    EXPECT_EQ(answer("force_recalculate_token", {{"mint", "MintQ"}}),
              "error: Failed to recalculate token: no trades stored for MintQ");
    EXPECT_TRUE(log.contains("❌ Failed to recalculate token MintQ: no trades stored for MintQ"));
}

TEST_F(TokenCacheCommandsTest, RecalculationNeedsATextMint) {
    install(services());
    // No arguments means an empty object, so this is the missing-key case; the number 7 further
    // down is the wrong-type case.
    const auto missing = call("force_recalculate_token");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, shell::invalid_args_text("force_recalculate_token", "mint",
                                                     shell::missing_key_detail("force_recalculate_token", "mint")));
    const auto number = call("force_recalculate_token", {{"mint", 7}});
    EXPECT_FALSE(number.ok);
    // rfind with position 0 can match only at the start, so this is a prefix test; the detail
    // after the prefix is left open.
    EXPECT_EQ(number.text.rfind("invalid args `mint` for command `force_recalculate_token`: ", 0), 0u)
        << number.text;
}

// ---- get_live_tokens_data -----------------------------------------------------------

TEST_F(TokenCacheCommandsTest, CachedTokensAreAnsweredWithoutAScan) {
    install(services());
    auto b = token_with_score("MintB", 9);
    b.name = "Bee";
    insert_cached_token_mem("MintB", b);
    insert_cached_token_mem("MintA", token_with_score("MintA", 3));

    // The raw text is compared, not parsed JSON, which also pins the order of the records, the
    // order of the keys and the way numbers are written.
    const auto reply = call("get_live_tokens_data");

    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(scans_, 0);
    EXPECT_EQ(reply.text, "[" + model::to_json_text(b) + "," +
                              model::to_json_text(token_with_score("MintA", 3)) + "]")
        << "every record with its own keys, in declared order";
}

TEST_F(TokenCacheCommandsTest, AnEmptyCacheIsReloadedByTheReadItselfWithoutAScan) {
    install(services());
    // Nothing has been put in the cache here, but the store is seeded. The first read returns both
    // mints by itself, so the scan has no reason to run, and MintA is in memory afterwards.
    const Json tokens = answer("get_live_tokens_data");
    ASSERT_TRUE(tokens.is_array()) << tokens;
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(scans_, 0);
    EXPECT_TRUE(get_cached_token_mem("MintA"));
}

TEST_F(TokenCacheCommandsTest, AnEmptyDatabaseRunsTheScanWithItsEvents) {
    install(services());
    empty_database();

    // The read before the scan and the read after it both find nothing, and that is answered as an
    // empty array, not as an error.
    EXPECT_EQ(answer("get_live_tokens_data"), Json::array());

    EXPECT_EQ(scans_, 1);
    // The order counts: the load reports completion first and the cleared cache second.
    EXPECT_EQ(app_->names(), (std::vector<std::string>{"cache-init-complete", "cache-cleared"}));
    EXPECT_EQ(app_->named("cache-init-complete").front().payload["total_processed"], 0);
}

TEST_F(TokenCacheCommandsTest, ARunningScanIsNotStartedAgain) {
    install(services());
    empty_database();
    // Set before the command runs, so the load finds a scan in progress. The same empty database
    // without this flag produces two events in the test above.
    mem_scan_in_progress().store(true);

    EXPECT_EQ(answer("get_live_tokens_data"), Json::array());

    EXPECT_EQ(scans_, 1) << "asked once";
    EXPECT_TRUE(app_->events().empty()) << "but the running scan's guard made it return at once";
}

// One path through the command: what each read returns, what the scan returns, and what must come
// out.
struct ScanCase {
    const char* name;
    // In call order; the length is also the exact number of reads expected, so a path with one
    // entry must not read again.
    std::vector<core::Result<TokenList>> reads;
    core::Status scan;
    Json expected;  // the answered mints, or "error: {text}"
    int scans;
};

// CTest lists a case by its name, not its bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter, because the fixture already brings the GoogleTest
// base class.
class GetLiveTokensDataPathsTest : public TokenCacheCommandsTest,
                                   public ::testing::WithParamInterface<ScanCase> {};

TEST_P(GetLiveTokensDataPathsTest, AnswersAsTheScanAndTheSecondReadDecide) {
    const auto& c = GetParam();
    // Captured by reference in a service that the router keeps, so commands may run only while
    // this test body is active.
    CachedTokensScript script;
    for (const auto& r : c.reads) script.answers.push_back(r);
    auto s = services();
    s.cached_tokens = [&script] { return CachedTokensScript::next(&script); };
    // The status is copied into the closure. Nothing is loaded here, so the second read alone
    // decides what tokens there are.
    s.scan = [this, status = c.scan] {
        ++scans_;
        return scan_answer(status);
    };
    install(std::move(s));
    core::LogCapture log;

    Json got = answer("get_live_tokens_data");
    // An array is reduced to its mints so that cases can state them briefly; an error is a string
    // and is compared as it is.
    if (got.is_array()) {
        Json mints = Json::array();
        for (const auto& t : got) mints.push_back(t["mint"]);
        got = mints;
    }

    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(scans_, c.scans);
    EXPECT_EQ(script.calls, static_cast<int>(c.reads.size()));
    EXPECT_FALSE(log.contains("first read broke")) << "the first read's error is dropped silently";
    // The scan's failure must be logged exactly when it happened, even where the second read
    // rescues the answer.
    EXPECT_EQ(log.contains("Failed to initialize cache: scan broke"), !c.scan.ok());
}

const TokenList kOne{token_with_score("MintA", 5)};

// The second read decides between answer and error, and the scan only the wording. A failed second
// read gives "Cache initialization failed" after a good scan, but "Cache init failed AND fallback
// failed" after a bad one. A scan that fails before a good read still answers with MintA.
INSTANTIATE_TEST_SUITE_P(
    Paths, GetLiveTokensDataPathsTest,
    ::testing::Values(
        ScanCase{"first_read_has_tokens", {kOne}, core::Status::success(), Json::array({"MintA"}), 0},
        ScanCase{"empty_then_tokens", {TokenList{}, kOne}, core::Status::success(), Json::array({"MintA"}), 1},
        ScanCase{"error_then_tokens",
                 {core::Result<TokenList>::failure("first read broke"), kOne},
                 core::Status::success(),
                 Json::array({"MintA"}),
                 1},
        ScanCase{"empty_twice", {TokenList{}, TokenList{}}, core::Status::success(), Json::array(), 1},
        ScanCase{"second_read_fails",
                 {TokenList{}, core::Result<TokenList>::failure("still broken")},
                 core::Status::success(),
                 "error: Cache initialization failed: still broken",
                 1},
        ScanCase{"scan_fails_fallback_answers",
                 {core::Result<TokenList>::failure("first read broke"), kOne},
                 core::Status::failure("scan broke"),
                 Json::array({"MintA"}),
                 1},
        ScanCase{"scan_fails_fallback_empty",
                 {TokenList{}, TokenList{}},
                 core::Status::failure("scan broke"),
                 Json::array(),
                 1},
        ScanCase{"scan_and_fallback_fail",
                 {TokenList{}, core::Result<TokenList>::failure("fallback broke")},
                 core::Status::failure("scan broke"),
                 "error: Cache init failed AND fallback failed: fallback broke",
                 1}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

// ---- intelligent_token_cleanup --------------------------------------------------------

TEST_F(TokenCacheCommandsTest, TheSwitchedOffCleanupAnswersZeros) {
    install(services());
    // Gives the cleanup something it could remove, so the checks after the reply mean more than an
    // empty cache would.
    insert_cached_token_mem("MintA", token_with_score("MintA", 5));
    core::LogCapture log;

    const auto reply = call("intelligent_token_cleanup");

    ASSERT_TRUE(reply.ok) << reply.text;
    // Comparing the whole text fixes the key order and keeps the size a floating-point 0.0 instead
    // of 0.
    EXPECT_EQ(reply.text,
              R"({"cache_tokens_removed":0,"cleanup_reasons":[],"database_size_reduced_mb":0.0,)"
              R"("db_metadata_removed":0,"db_tokens_removed":0,"db_transactions_removed":0,)"
              R"("message":"Intelligent cleanup completed! Removed 0 cache tokens, 0 DB tokens, 0 transactions, )"
              R"(0 metadata entries. Performance improved: No","performance_improved":false,"success":true})");
    EXPECT_TRUE(log.contains("ℹ️ [INTELLIGENT-CLEANUP] DISABLED - Using simple 1-minute cleanup only"));
    EXPECT_TRUE(log.contains("Intelligent cleanup completed: 0 cache removed, 0 DB removed"));
    EXPECT_TRUE(get_cached_token_mem("MintA")) << "nothing is removed";
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions"), 4);
    EXPECT_EQ(intelligent_cleanup(), CleanupResult{});
}

TEST_F(TokenCacheCommandsTest, TheAnswerCarriesWhatACleanupReports) {
    // The four counts differ from each other, so two fields swapped in the message would show.
    CleanupResult result;
    result.cache_tokens_removed = 3;
    result.db_tokens_removed = 2;
    result.db_transactions_removed = 40;
    result.db_metadata_removed = 1;
    result.database_size_reduced_mb = 1.5;
    result.performance_improved = true;
    result.cleanup_reasons = {{"MintA", "inactive"}};
    auto s = services();
    // A delay of zero ends well inside the time limit, so the result is passed on unchanged.
    s.cleanup = [this, result] { return cleanup_after(&time_, 0s, result); };
    install(std::move(s));

    const Json got = answer("intelligent_token_cleanup");

    EXPECT_EQ(got["message"],
              "Intelligent cleanup completed! Removed 3 cache tokens, 2 DB tokens, 40 transactions, 1 metadata "
              "entries. Performance improved: Yes");
    // Each reason is a pair and becomes a two-element array, not an object.
    EXPECT_EQ(got["cleanup_reasons"], Json::parse(R"([["MintA","inactive"]])"));
    EXPECT_EQ(got["database_size_reduced_mb"], 1.5);
    EXPECT_EQ(got["performance_improved"], true);
    // The same nine keys as in the reply of the switched-off cleanup.
    EXPECT_EQ(got.size(), 9u);
}

TEST_F(TokenCacheCommandsTest, TheCleanupIsBoundedToTwoMinutes) {
    auto s = services();
    // Shared so that the test can change the delay after the services have been moved into the
    // router; the service reads it anew on each call.
    auto delay = std::make_shared<core::Clock::duration>(119s);
    s.cleanup = [this, delay] { return cleanup_after(&time_, *delay, CleanupResult{}); };
    install(std::move(s));

    const auto start = time_.now();
    EXPECT_EQ(answer("intelligent_token_cleanup")["success"], true);
    // One second under the limit: the command answers when the cleanup ends and does not wait for
    // the limit.
    EXPECT_EQ(time_.now() - start, 119s);

    *delay = 121s;
    const auto late = time_.now();
    EXPECT_EQ(answer("intelligent_token_cleanup"), "error: Intelligent cleanup operation timed out after 2 minutes");
    // The cleanup would need 121 s, but the command gives up at 120 s and does not wait for it.
    EXPECT_EQ(time_.now() - late, 120s);
}

}  // namespace
}  // namespace vexarin::cache::test
