// The radar's start through the command router, with its operations faked
// and time virtual: the order of the steps with the flags seen at each, the
// events and log lines, a start refused while another initialises, a later
// start that only re-sends the cache, a failed cache load passed on unchanged
// with the flags left clear, the tolerated failures; the live-update loop
// (first pass at once, every ten seconds, missed and initialising ticks
// skipped, one loop per process); the periodic cleanup seam; and the feed
// sets lined up with the cache against a real pool.

#include "radar/radar_initialization.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "cache/cache_test_support.hpp"
#include "cache/mem_cache.hpp"
#include "core/log.hpp"
#include "database/raw_transaction_store.hpp"
#include "database_pool/seeded_pool.hpp"
#include "feed/followed_tokens.hpp"
#include "radar/live_updates.hpp"
#include "radar/periodic_cleanup_seam.hpp"
#include "radar/radar_initialization_loop.hpp"
#include "radar/transaction_processing.hpp"
#include "shell/event_hub.hpp"
#include "shell/router.hpp"
#include "support/registry_runtime.hpp"

namespace vexarin::radar::test {
namespace {

using namespace std::chrono_literals;
using cache::test::CleanCache;
using cache::test::RecordingApp;
using cache::test::token_with_score;
using core::Json;
using model::LiveTokenData;
using shell::CommandReply;
using shell::CommandRequest;
using AppPtr = std::shared_ptr<shell::AppHandle>;

// The fixed time the faked now_ms returns, in milliseconds. It is separate from the virtual clock,
// so the timestamp in the event payloads stays 1700000123456 however far a test moves time on.
constexpr std::int64_t kNow = 1'700'000'123'456;

// Only records with the radar's own target are kept, each as level, space, message. Tests compare
// the whole list, so an added, missing or reordered radar line fails them while lines from other
// targets do not.
std::vector<std::string> radar_lines(const core::LogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& r : log.records()) {
        if (r.target == "vexarin::radar") lines.push_back(std::string(core::log_level_name(r.level)) + " " + r.message);
    }
    return lines;
}

// Works on the text built by radar_lines, so it depends on the level name standing first in each
// line.
std::vector<std::string> warnings_of(const core::LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& line : radar_lines(log)) {
        if (line.starts_with("WARN")) out.push_back(line);
    }
    return out;
}

// Where the radar stands, from its two flags.
std::string radar_state() {
    // The flags are two separate atomics, so all four combinations can be told apart. "both" is a
    // real stage: after a successful load the completed flag goes up before the in-progress flag
    // comes down, and held trades are handed over in between.
    const bool running = runtime::radar_initialization_in_progress().load();
    const bool done = radar_initialization_completed().load();
    if (running && done) return "both";
    if (running) return "initialising";
    return done ? "initialised" : "idle";
}

// Process-wide radar state cleared around each test.
class CleanRadar {
public:
    // Resetting at both ends protects a test from state left by an earlier one and leaves nothing
    // behind for the next, even when an assertion ends the test early.
    CleanRadar() { reset(); }
    ~CleanRadar() { reset(); }
    CleanRadar(const CleanRadar&) = delete;
    CleanRadar& operator=(const CleanRadar&) = delete;

private:
    static void reset() {
        // The held trades are process-wide like the flags. A test that stops in the middle of an
        // initialisation would otherwise pass its trades on to the next test's start.
        runtime::held_radar_trades().end();
        (void)runtime::held_radar_trades().take_leftovers();
        runtime::radar_initialization_in_progress().store(false);
        radar_initialization_completed().store(false);
        live_update_loop_started().store(false);
        // Tests register starters that capture their own locals by reference. Dropping the starter
        // here keeps a later test from calling one whose locals are gone.
        set_periodic_cleanup_starter(nullptr);
    }
};

// A page that takes every event and throws on the chosen names, which makes an emit fail for just
// those events. The hub hands over the serialised message, so the name has to be parsed back out
// of its "event" field.
class FailingPage final : public shell::PageEventSink {
public:
    explicit FailingPage(std::set<std::string> failing) : failing_(std::move(failing)) {}
    bool wants(std::string_view) const override { return true; }
    void deliver(std::shared_ptr<const std::string> message) override {
        const Json wire = Json::parse(*message);
        if (failing_.contains(wire["event"].get<std::string>())) throw std::runtime_error("window gone");
    }

private:
    std::set<std::string> failing_;
};

// A task that ends at once, for steps that return no status.
core::Task<void> nothing() { co_return; }

// The error is taken by value so that the coroutine frame owns its copy. A test may then change or
// clear the fixture's error member while the task is still waiting to run.
core::Task<core::Status> status_of(std::optional<std::string> error) {
    if (error) co_return core::Status::failure(*error);
    co_return core::Status::success();
}

// A step that takes `delay` of virtual time.
core::Task<core::Status> slow_status(core::Clock& clock, core::Clock::duration delay,
                                     std::optional<std::string> error) {
    // With a delay the start hangs here until the test moves the clock, which opens a window for a
    // second start or for feed trades. The clock is taken by reference and must outlive the task.
    co_await clock.sleep_for(delay);
    co_return error ? core::Status::failure(*error) : core::Status::success();
}

// The 4 reappears in the expected log line "removed 4 orphaned tokens".
core::Task<core::Result<std::size_t>> dropped(std::optional<std::string> error) {
    if (error) co_return core::Result<std::size_t>::failure(*error);
    co_return std::size_t{4};
}

// Two tokens on success, which is where the tokens_count of 2 in the scan-completed event comes
// from.
core::Task<core::Result<std::vector<LiveTokenData>>> listed(std::optional<std::string> error) {
    if (error) co_return core::Result<std::vector<LiveTokenData>>::failure(*error);
    co_return std::vector<LiveTokenData>{token_with_score("MintOne", 2.0), token_with_score("MintTwo", 1.0)};
}

core::Task<core::Result<LiveTokenData>> rebuilt_token(std::string mint) {
    co_return token_with_score(std::move(mint), 1.0);
}

// The unreachable co_return is what makes this function a coroutine. Without it the exception
// would leave the call itself, before there was a task; with it the exception travels through the
// task to whoever awaits it.
core::Task<core::Status> throwing_pass() {
    throw std::runtime_error("cycle blew up");
    co_return core::Status::success();
}

// Runs the start command through a router whose services are all fakes. The fakes write their
// calls to calls_ and read their errors and delays from the fixture's members, so a test steers a
// start by setting members and checks it by comparing lists.
class RadarStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Pass times are measured from this point of the virtual clock, so 0ms means that no
        // virtual time had gone by since set-up.
        start_ = clock_.now();
        router_.set_executor(io_.get_executor());
        register_radar_init_commands(router_, fakes());
        // A command that could not be registered is reported here with the router's own error,
        // instead of showing up later as a start without a reply.
        ASSERT_TRUE(router_.status()) << router_.status().error();
    }

    // Every call is noted with the radar's state at that moment.
    void note(const std::string& step) { calls_.push_back(step + "@" + radar_state()); }

    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_);
    }

    // The lambdas capture the fixture and read its error and delay members when they are called,
    // not when they are registered. A test can therefore fail one start and let the next succeed
    // on the same router. Each is a plain function that notes its call and then returns a task, so
    // the noted state is the one at the moment the step is called.
    RadarStartServices fakes() {
        RadarStartServices s;
        s.sync_feed_sets = [this] {
            note("sync");
            return nothing();
        };
        // The only step that can take virtual time. load_delay_ is zero by default, so most tests
        // see the whole start finish without moving the clock.
        s.load_cache = [this] {
            note("load");
            return slow_status(clock_, load_delay_, load_error_);
        };
        s.drop_orphans = [this] {
            note("drop");
            return dropped(drop_error_);
        };
        s.cached_tokens = [this] {
            note("cached");
            return listed(cached_error_);
        };
        s.emit_all = [this](AppPtr app) {
            EXPECT_TRUE(app);
            note("emit_all");
            return status_of(emit_all_error_);
        };
        // The start logs this object as it stands, so its two fields return word for word in the
        // expected "Cache stats" line.
        s.cache_stats = [this] {
            note("stats");
            return Json{{"cache_type", "mem"}, {"entry_count", 2}};
        };
        s.start_cleanup = [this] { note("cleanup"); };
        // Stands in for one pass of the live-update loop. The time is noted as well as the call,
        // because tests check when passes happen and not just how many there are.
        s.live_update = [this](AppPtr app) {
            EXPECT_TRUE(app);
            note("pass");
            passes_.push_back(elapsed());
            return status_of(pass_error_);
        };
        // The processing steps used for trades held back during the initialisation. Noting the
        // signature with the state shows both the order of the trades and which flags were up as
        // each was handed over.
        s.held_trade_steps = [this] {
            TransactionProcessingServices steps;
            steps.trade_stored = [this](const model::RawTransaction& trade) {
                note("held " + trade.signature);
                // Lets a test act while a held trade is being taken, for example hold another one
                // from inside the hand-over.
                if (on_held_trade_) on_held_trade_(trade);
            };
            steps.rebuild = [](std::string mint) { return rebuilt_token(std::move(mint)); };
            steps.clock = &clock_;
            return std::make_shared<const TransactionProcessingServices>(std::move(steps));
        };
        s.now_ms = [] { return kNow; };
        s.clock = &clock_;
        return s;
    }

    // Hands the command to the router and runs what is ready.
    std::shared_ptr<std::vector<CommandReply>> call() { return send(router_); }

    // The same through a router of its own, on these services.
    std::shared_ptr<std::vector<CommandReply>> call_with(RadarStartServices services) {
        // Kept as a member so that the router outlives this call; a start with a delayed load is
        // still running when send returns. The router from SetUp stays untouched with the plain
        // fakes.
        own_router_ = std::make_unique<shell::CommandRouter>(io_.get_executor());
        register_radar_init_commands(*own_router_, std::move(services));
        return send(*own_router_);
    }

    // Returns what has been answered so far. Only ready work is run and the clock stays put, so a
    // start whose load has a delay comes back with an empty list that fills once the test moves
    // time on.
    std::shared_ptr<std::vector<CommandReply>> send(shell::CommandRouter& router) {
        CommandRequest request;
        request.command = "start_radar_live_updates";
        request.app = app_.handle();
        // Shared with the callback because the reply may arrive after this function has returned.
        // A list rather than a single slot, so that a command answered twice is noticed.
        auto replies = std::make_shared<std::vector<CommandReply>>();
        EXPECT_TRUE(router.handle(std::move(request), [replies](CommandReply r) { replies->push_back(std::move(r)); }));
        core::VirtualClock::run_ready(io_);
        return replies;
    }

    // For starts that must answer without time passing. When no reply came the expectation fails
    // and a default reply is returned, so front is not called on an empty list.
    CommandReply answer() {
        auto replies = call();
        EXPECT_EQ(replies->size(), 1u);
        return replies->empty() ? CommandReply{} : replies->front();
    }

    // Members are destroyed in reverse order, so the routers and the app go before the io_context
    // whose executor they use, and radar_ clears the process-wide flags last of all.
    CleanRadar radar_;
    CleanCache cache_;
    asio::io_context io_;
    core::VirtualClock clock_;
    core::Clock::time_point start_;
    RecordingApp app_{io_.get_executor(), clock_};
    shell::CommandRouter router_;
    std::unique_ptr<shell::CommandRouter> own_router_;

    // The knobs read by the fakes. An empty error means that the step succeeds.
    core::Clock::duration load_delay_{0};
    std::optional<std::string> load_error_;
    std::optional<std::string> drop_error_;
    std::optional<std::string> cached_error_;
    std::optional<std::string> emit_all_error_;
    std::optional<std::string> pass_error_;
    std::vector<std::string> calls_;
    std::vector<std::chrono::milliseconds> passes_;
    std::function<void(const model::RawTransaction&)> on_held_trade_;
};

// A feed trade stored while the radar initialises, held for its radar step.
void hold_feed_trade(const std::string& signature) {
    // Works only while the in-progress flag is up, since hold answers "passed" otherwise. The
    // assertion leaves just this helper, so the calling test runs on after a failure here.
    model::RawTransaction trade;
    trade.mint = "MintHeld";
    trade.signature = signature;
    ASSERT_EQ(runtime::held_radar_trades().hold(trade), runtime::HeldRadarTrades::Hold::held);
}

// A successful reply carries its value as JSON, hence the inner quotes; an error reply in the
// tests below is the bare text.
const CommandReply kStarted{true, R"("Live updates started with complete cleanup cycle")"};
const CommandReply kAlreadyRunning{true, R"("Radar already initialized and running")"};

// ---------------------------------------------------------------- the first start

TEST_F(RadarStartTest, FirstStartRunsEveryStepInOrderAndStartsTheLoop) {
    // The capture has to exist before the start is sent, or the first lines of the sequence would
    // be missed.
    core::LogCapture log;
    EXPECT_EQ(answer(), kStarted);

    // "initialised" before the final emit: the flag was set before the
    // claim was given back.
    EXPECT_EQ(calls_, (std::vector<std::string>{"sync@initialising", "load@initialising", "drop@initialising",
                                                "cached@initialising", "stats@initialising", "emit_all@initialised",
                                                "cleanup@initialised", "pass@initialised"}));
    // The first pass comes at once: no virtual time has gone by since set-up.
    EXPECT_EQ(passes_, (std::vector<std::chrono::milliseconds>{0ms}));
    EXPECT_EQ(radar_state(), "initialised");

    // The final emit and the live pass are fakes that send nothing, so just the two signals sent
    // by the start itself are recorded.
    const auto events = app_.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "cleanup-completed");
    EXPECT_EQ(core::dump_json(events[0].payload),
              R"({"action":"cleanup_completed","source":"radar_initialization","timestamp":1700000123456})");
    EXPECT_EQ(events[1].name, "scan-completed");
    EXPECT_EQ(core::dump_json(events[1].payload),
              R"({"action":"scan_completed","source":"radar_initialization","timestamp":1700000123456,)"
              R"("tokens_count":2})");

    // The complete list, in order. No trade was held during this start, so the line that counts
    // feed trades taken into the cache must be absent.
    EXPECT_EQ(radar_lines(log),
              (std::vector<std::string>{
                  "INFO 🔒 [INIT-START] Starting radar initialization - events BLOCKED",
                  "INFO 🔥 [INIT-STEP-1] Starting INITIAL SCAN from database",
                  "INFO 🔄 [INIT-STEP-1.5] Running cache-database synchronization",
                  "INFO ✅ [INIT-STEP-1.5] Cache-DB sync complete: removed 4 orphaned tokens",
                  "INFO ✅ [INIT-STEP-2] Database cleanup completed during scan",
                  "INFO 📡 [INIT-STEP-3] Emitting cleanup completion signal",
                  "INFO 📡 [INIT-STEP-3.5] Emitting scan completion signal",
                  "INFO ✅ [INIT-STEP-4] Cache already loaded from scan - no need to reload!",
                  R"(INFO 📊 [INIT] Cache stats after complete initialization: {"cache_type":"mem","entry_count":2})",
                  "INFO ✅ [COMPLETED] Radar initialization marked as COMPLETED - no more full scans needed",
                  "INFO 🔓 [INIT-END] Radar initialization complete - events UNBLOCKED",
                  "INFO 📡 [FINAL-EMIT] Emitting all cached tokens for radar display",
              }));
}

// Makes the orphan sync, the token list, both completion signals and the final emit fail in a
// single start. None of them may stop it: the command still answers success, the radar counts as
// initialised and the loop makes its first pass.
TEST_F(RadarStartTest, TolerableFailuresAreLoggedAndTheRadarStillStarts) {
    drop_error_ = "database is locked";
    cached_error_ = "Database pool not available";
    emit_all_error_ = "Failed to emit cached tokens: window gone";
    auto failing = std::make_shared<FailingPage>(std::set<std::string>{"cleanup-completed", "scan-completed"});
    app_.handle()->event_hub()->add_page(failing);  // the hub holds pages weakly

    core::LogCapture log;
    EXPECT_EQ(answer(), kStarted);

    // Four lines for five failures, in the order of the steps.
    EXPECT_EQ(warnings_of(log),
              (std::vector<std::string>{
                  "WARN ⚠️ [INIT-STEP-1.5] Cache-DB sync warning: database is locked",
                  "WARN ❌ Failed to emit cleanup completion signal: window gone",
                  "WARN ❌ Failed to emit scan completion signal: window gone",
                  "WARN ❌ [FINAL-EMIT] Failed to emit tokens: Failed to emit cached tokens: window gone",
              }));
    // A failed list counts as no tokens, without a line of its own.
    const auto scans = app_.named("scan-completed");
    // The recording still holds the event although the failing page threw on it, so the payload
    // can be checked.
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].payload["tokens_count"], 0);
    EXPECT_EQ(radar_state(), "initialised");
    EXPECT_EQ(passes_.size(), 1u);
}

// Trades that arrive while the cache is loading are handed over at the end of the initialisation,
// whether the load worked or not. After a good load they must be in before the cache is sent to
// the page.
TEST_F(RadarStartTest, FeedTradesStoredDuringTheLoadReachTheCacheBeforeItIsSent) {
    struct Case {
        const char* name;
        std::optional<std::string> load_error;
        const char* state_while_handed;  // both flags up once the load succeeded
        const char* state_after;
    };
    const Case cases[] = {
        {"load succeeds", std::nullopt, "both", "initialised"},
        {"load fails", "disk I/O error", "initialising", "idle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both flags are cleared for each round. With the completed flag still up from the first
        // round, the second start would take the short "already initialized" path and never reach
        // the load.
        radar_initialization_completed().store(false);
        live_update_loop_started().store(false);
        calls_.clear();
        load_delay_ = 5s;
        load_error_ = c.load_error;
        // A trade that comes while the first held ones are taken goes with a
        // later batch, still before the flag comes down.
        bool third_sent = false;
        // The exchange returns false just once, so T3 is held while T1 is being handed over and no
        // further trade follows. Without that limit each hand-over would add another trade.
        on_held_trade_ = [&](const model::RawTransaction&) {
            if (!std::exchange(third_sent, true)) hold_feed_trade("T3");
        };

        core::LogCapture log;
        auto replies = call();
        // The load is now sleeping with the claim taken, which is the condition for the trades
        // below to be held and not passed.
        ASSERT_EQ(radar_state(), "initialising");
        hold_feed_trade("T1");
        hold_feed_trade("T2");
        clock_.run_for(io_, 5s);
        ASSERT_EQ(replies->size(), 1u);

        // Builds the expected suffix, for example "held T1@both" after a good load and "held
        // T1@initialising" after a failed one.
        const std::string during = std::string("@") + c.state_while_handed;
        std::vector<std::string> handed;
        for (const auto& call : calls_) {
            if (call.starts_with("held ")) handed.push_back(call);
        }
        EXPECT_EQ(handed, (std::vector<std::string>{"held T1" + during, "held T2" + during, "held T3" + during}));
        EXPECT_EQ(radar_state(), c.state_after);
        // Nothing may stay behind, or the trades would turn up in the next initialisation.
        EXPECT_EQ(runtime::held_radar_trades().size(), 0u);
        if (!c.load_error) {
            // The whole cache goes out after the held trades are in it.
            const auto held_at = std::find(calls_.begin(), calls_.end(), "held T3" + during);
            const auto emitted_at = std::find(calls_.begin(), calls_.end(), "emit_all@initialised");
            EXPECT_LT(held_at, emitted_at);
        }
        const auto lines = radar_lines(log);
        // Expected in both rounds: the hand-over is logged after a failed load too, and the count
        // of 3 includes the late T3.
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "INFO 📥 [INIT-END] 3 feed trades stored during initialization taken into the cache"),
                  lines.end());
        // After the initialisation a trade is not held any more.
        model::RawTransaction later;
        EXPECT_EQ(runtime::held_radar_trades().hold(later), runtime::HeldRadarTrades::Hold::passed);
    }
}

// The feed outpaces a rebuild per held trade, not the windows: each rebuild
// made while the radar still initialises lets two trades arrive, every fourth
// window insert one. Taken one by one, a rebuild each, the held trades would
// never run out while the feed lasts (here: until kArrivals have come). Taken
// in batches into the windows, the flag coming down as the drain finds
// nothing, with one rebuild per token after it, the start ends while the feed
// still outpaces the rebuilds; every trade reaches its window once, in the
// order it arrived, and its token is rebuilt before the cache is sent.
TEST_F(RadarStartTest, HeldTradesAreTakenInBatchesSoTheStartEndsWhileTheFeedOutpacesRebuilds) {
    // An upper bound that makes the feed stop at some point, so that a start which cannot outrun
    // it ends with a failed expectation and not with an endless test.
    constexpr int kArrivals = 2'000;
    const std::vector<std::string> mints = {"MintA", "MintB", "MintC", "MintD"};
    int arrived = 0;
    std::vector<std::string> held;      // signatures, as they arrived
    std::vector<std::string> windowed;  // signatures, as they reached a window
    std::vector<std::string> rebuilt;   // mints, as rebuilt
    // Adds one trade as long as the radar initialises and the bound is not reached. Mints go round
    // in turn and signatures count up: the sixth call, with arrived at 5, holds "S5" for MintB.
    auto arrive = [&] {
        if (arrived >= kArrivals || !runtime::held_radar_trades().initializing()) return;
        model::RawTransaction trade;
        trade.mint = mints[arrived % mints.size()];
        trade.signature = "S" + std::to_string(arrived++);
        held.push_back(trade.signature);
        ASSERT_EQ(runtime::held_radar_trades().hold(trade), runtime::HeldRadarTrades::Hold::held);
    };

    TransactionProcessingServices processing;
    // Every fourth insert brings one new trade, so the backlog shrinks. Counting inserts alone, 40
    // trades bring 10 more, those bring a few again, and it settles at 53, because 40 plus 53 / 4
    // rounded down is 53.
    processing.trade_stored = [&](const model::RawTransaction& trade) {
        windowed.push_back(trade.signature);
        if (windowed.size() % 4 == 0) arrive();
    };
    // Two arrivals for one rebuild: if each held trade needed its own rebuild during the
    // initialisation, 40 trades would bring 80 more and the backlog would grow with every round.
    processing.rebuild = [&](std::string mint) {
        rebuilt.push_back(mint);
        arrive();
        arrive();
        return rebuilt_token(std::move(mint));
    };
    processing.clock = &clock_;
    auto s = fakes();
    // The services hold a copy of the steps, but the steps refer to this test's locals, so those
    // have to live until the clock has run below.
    s.held_trade_steps = [processing] { return std::make_shared<const TransactionProcessingServices>(processing); };
    load_delay_ = 5s;
    auto replies = call_with(s);
    // The load is sleeping at this point, so these 40 are held and form the first backlog.
    for (int i = 0; i < 40; ++i) arrive();
    clock_.run_for(io_, 10s);

    ASSERT_EQ(replies->size(), 1u);
    EXPECT_EQ(replies->front(), kStarted);
    EXPECT_LT(arrived, kArrivals) << "the start ended only once the feed stopped";
    // One comparison covers loss, duplicates and order, since both lists contain signatures in
    // sequence.
    EXPECT_EQ(windowed, held);
    EXPECT_EQ(runtime::held_radar_trades().size(), 0u);
    EXPECT_EQ(radar_state(), "initialised");
    // One rebuild per token once the trades are in: never one per trade.
    std::set<std::string> distinct(rebuilt.begin(), rebuilt.end());
    EXPECT_EQ(rebuilt.size(), distinct.size());
    // The rebuilt tokens have really been put into the memory cache by the processing, not just
    // requested from the fake.
    for (const auto& mint : distinct) EXPECT_TRUE(cache::get_cached_token_mem(mint)) << mint;
    // No processing step may be left running or queued once the start has answered and the clock
    // has run.
    EXPECT_EQ(steps_pending(), 0u);
}

// ---------------------------------------------------------------- refused, repeated, failed starts

TEST_F(RadarStartTest, StartWhileAnotherInitialisesIsRefusedAndStartsNoSecondLoop) {
    // The delay keeps the first start inside its load, so the second one arrives while the claim
    // is taken.
    load_delay_ = 5s;
    auto first = call();
    ASSERT_TRUE(first->empty());
    ASSERT_EQ(radar_state(), "initialising");

    core::LogCapture log;
    EXPECT_EQ(answer(), (CommandReply{false, "Initialization already in progress"}));
    EXPECT_EQ(
        radar_lines(log),
        (std::vector<std::string>{"WARN 🚫 [INIT-BLOCK] Radar start blocked - initialization already in progress"}));

    clock_.run_for(io_, 5s);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(first->front(), kStarted);
    // The refused start must not have touched the cache: one load in total, from the first start.
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "load@initialising"), 1);

    clock_.run_for(io_, 20s);
    // The loop starts when the load ends at 5s and then ticks every ten seconds, so 25 seconds in
    // all give three passes. A second loop would add further entries.
    EXPECT_EQ(passes_, (std::vector<std::chrono::milliseconds>{5s, 15s, 25s}));
}

// Each round makes one full start and then a repeated one, first with a working emit and then with
// a failing one. The answer is the same in both, as a failed re-send is just logged.
TEST_F(RadarStartTest, LaterStartOnlySendsTheCacheAgain) {
    for (const std::optional<std::string>& error : {std::optional<std::string>(), std::optional<std::string>("boom")}) {
        SCOPED_TRACE(error.value_or("emit succeeds"));
        ASSERT_EQ(answer(), kStarted);
        calls_.clear();
        const auto events_before = app_.events().size();
        // Set after the full start, so that the error hits the repeated emit alone.
        emit_all_error_ = error;

        core::LogCapture log;
        EXPECT_EQ(answer(), kAlreadyRunning);

        EXPECT_EQ(calls_, (std::vector<std::string>{"emit_all@initialised"}));
        EXPECT_EQ(app_.events().size(), events_before);  // no cleanup-completed, no scan-completed
        std::vector<std::string> expected = {
            "INFO ✅ [ALREADY-READY] Radar already initialized, returning existing data"};
        if (error) expected.push_back("WARN ❌ Failed to re-emit cached tokens: boom");
        EXPECT_EQ(radar_lines(log), expected);

        // Sends the next round through a full initialisation again. The loop flag is left up on
        // purpose, which is what the pass count at the end relies on.
        radar_initialization_completed().store(false);
        emit_all_error_.reset();
    }
    // Two full initialisations ran (the flag was forced back in between),
    // yet only the first started a loop.
    EXPECT_EQ(passes_.size(), 1u);
}

// A load error ends the start: its text becomes the reply without any prefix, the later steps do
// not run and no event goes out. The claim is given back, so the same command can be tried again.
TEST_F(RadarStartTest, FailedCacheLoadIsAnsweredUnchangedAndTheNextStartBeginsAgain) {
    load_error_ = "Failed to fetch all token metadata: disk I/O error";

    core::LogCapture log;
    EXPECT_EQ(answer(), (CommandReply{false, "Failed to fetch all token metadata: disk I/O error"}));

    EXPECT_EQ(radar_state(), "idle");
    EXPECT_EQ(calls_, (std::vector<std::string>{"sync@initialising", "load@initialising"}));
    EXPECT_TRUE(app_.events().empty());
    EXPECT_FALSE(live_update_loop_started().load());
    // Long enough for several ticks, so a loop started in spite of the failure would show up as
    // passes.
    clock_.run_for(io_, 30s);
    EXPECT_TRUE(passes_.empty());
    const auto lines = radar_lines(log);
    // The closing line is logged on the failure path as well; the missing [COMPLETED] line checked
    // below is what tells the two apart.
    EXPECT_EQ(lines.back(), "INFO 🔓 [INIT-END] Radar initialization complete - events UNBLOCKED");
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("[COMPLETED]") != l.npos; }),
        0);

    load_error_.reset();
    calls_.clear();
    EXPECT_EQ(answer(), kStarted);
    EXPECT_EQ(calls_.front(), "sync@initialising");
    // All eight steps of a first start run again, from the feed sets to the first pass; nothing is
    // resumed from the failed attempt.
    EXPECT_EQ(calls_.size(), 8u);
}

TEST_F(RadarStartTest, ThrowingStepGivesTheClaimBack) {
    auto s = fakes();
    // Not a coroutine, so the exception leaves the call itself and no task is ever returned. An
    // error result from the same step is tolerated, whereas an exception ends the start.
    s.drop_orphans = []() -> core::Task<core::Result<std::size_t>> { throw std::runtime_error("bad step"); };
    auto replies = call_with(s);

    ASSERT_EQ(replies->size(), 1u);
    EXPECT_FALSE(replies->front().ok);
    // The in-progress flag must come down when the start is left by an exception too, or every
    // later start would be refused.
    EXPECT_EQ(radar_state(), "idle");
}

// ---------------------------------------------------------------- the loop

class LiveUpdateLoopTest : public ::testing::Test {
protected:
    void SetUp() override { start_ = clock_.now(); }

    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_);
    }

    // A pass that notes when it began and takes `slow_first` the first time.
    LiveUpdatePass pass(core::Clock::duration slow_first = 0s, std::optional<std::string> error = std::nullopt) {
        // The time is noted before the size is read, so the size is 1 during the first pass and
        // only that one gets slow_first. The error, if given, is returned by every pass.
        return [this, slow_first, error](AppPtr) {
            passes_.push_back(elapsed());
            return slow_status(clock_, passes_.size() == 1 ? slow_first : 0s, error);
        };
    }

    CleanRadar radar_;
    asio::io_context io_;
    core::VirtualClock clock_;
    core::Clock::time_point start_;
    RecordingApp app_{io_.get_executor(), clock_};
    std::vector<std::chrono::milliseconds> passes_;
};

TEST_F(LiveUpdateLoopTest, FirstPassAtOnceThenEveryTenSeconds) {
    // Passes fall at 0, 10, 20 and 30 seconds; the next would be due at 40, after the 35 seconds
    // run here.
    ASSERT_TRUE(spawn_live_update_loop(io_.get_executor(), app_.handle(), pass(), clock_));
    clock_.run_for(io_, 35s);
    EXPECT_EQ(passes_, (std::vector<std::chrono::milliseconds>{0s, 10s, 20s, 30s}));
}

TEST_F(LiveUpdateLoopTest, TicksWhileTheRadarInitialisesAreSkipped) {
    ASSERT_TRUE(spawn_live_update_loop(io_.get_executor(), app_.handle(), pass(), clock_));
    clock_.run_for(io_, 5s);
    // The flag is up from 5s to 25s, so the ticks at 10s and 20s find it set and do nothing. The
    // loop keeps its grid meanwhile: the next pass is at 30s, not at 25s when the flag falls.
    runtime::radar_initialization_in_progress().store(true);
    clock_.run_for(io_, 20s);
    runtime::radar_initialization_in_progress().store(false);
    clock_.run_for(io_, 10s);
    EXPECT_EQ(passes_, (std::vector<std::chrono::milliseconds>{0s, 30s}));
}

TEST_F(LiveUpdateLoopTest, SlowPassSkipsTheTicksItMissedInsteadOfCatchingUp) {
    // The first pass lasts until 25s and misses the ticks at 10s and 20s. They become one pass at
    // 25s; catching up would show 25s twice.
    ASSERT_TRUE(spawn_live_update_loop(io_.get_executor(), app_.handle(), pass(25s), clock_));
    clock_.run_for(io_, 45s);
    // The overdue tick runs as the slow pass ends; then back on the ten-second grid.
    EXPECT_EQ(passes_, (std::vector<std::chrono::milliseconds>{0s, 25s, 30s, 40s}));
}

TEST_F(LiveUpdateLoopTest, FailedPassesAreLoggedAndTheLoopGoesOn) {
    core::LogCapture log;
    ASSERT_TRUE(spawn_live_update_loop(io_.get_executor(), app_.handle(),
                                       pass(0s, "Failed to get all tokens: database is locked"), clock_));
    // Ten seconds cover the pass at 0s and the one at 10s, so the same warning is expected twice.
    clock_.run_for(io_, 10s);
    EXPECT_EQ(passes_.size(), 2u);
    EXPECT_EQ(radar_lines(log), (std::vector<std::string>{
                                    "WARN ❌ Process live updates error: Failed to get all tokens: database is locked",
                                    "WARN ❌ Process live updates error: Failed to get all tokens: database is locked",
                                }));
}

TEST_F(LiveUpdateLoopTest, ThrowingPassIsLoggedAndTheLoopGoesOn) {
    core::LogCapture log;
    int calls = 0;
    // The pass returns a task that throws when it is awaited. The second call at 10s proves that
    // the exception did not end the loop.
    auto throwing = [&calls](AppPtr) {
        ++calls;
        return throwing_pass();
    };
    ASSERT_TRUE(spawn_live_update_loop(io_.get_executor(), app_.handle(), throwing, clock_));
    clock_.run_for(io_, 10s);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(radar_lines(log).front(), "WARN ❌ Process live updates error: cycle blew up");
}

TEST_F(LiveUpdateLoopTest, OnlyOneLoopPerProcess) {
    core::LogCapture log;
    ASSERT_TRUE(spawn_live_update_loop(io_.get_executor(), app_.handle(), pass(), clock_));
    // The second spawn is told no by its return value and its pass is never run, so the times
    // below belong to a single loop.
    EXPECT_FALSE(spawn_live_update_loop(io_.get_executor(), app_.handle(), pass(), clock_));
    clock_.run_for(io_, 10s);
    EXPECT_EQ(passes_, (std::vector<std::chrono::milliseconds>{0s, 10s}));
    EXPECT_EQ(radar_lines(log),
              (std::vector<std::string>{
                  "WARN ⚠️ [LIVE-UPDATE] Live update loop already running - not starting another"}));
}

// ---------------------------------------------------------------- the periodic cleanup seam

TEST(PeriodicCleanupSeam, WithoutAStarterOnlyLogsAtDebugLevel) {
    // Clears any starter left registered in this process, which is the condition this test is
    // about.
    CleanRadar radar;
    core::LogCapture log;
    start_periodic_unified_cleanup();
    EXPECT_EQ(
        radar_lines(log),
        (std::vector<std::string>{"DEBUG 🧹 [PERIODIC-CLEANUP] No periodic cleanup registered - nothing started"}));
}

TEST(PeriodicCleanupSeam, RegisteredStarterRunsWithoutTheSeamsLock) {
    CleanRadar radar;
    int first = 0;
    int second = 0;
    // A starter that registers its successor would deadlock under the lock.
    set_periodic_cleanup_starter([&] {
        ++first;
        set_periodic_cleanup_starter([&] { ++second; });
    });
    // The first call runs the starter that replaces itself, the second runs its successor. Each
    // counter therefore ends at 1.
    start_periodic_unified_cleanup();
    start_periodic_unified_cleanup();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    // A starter that throws must not take the caller down: the call below returns normally and
    // leaves a warning with the exception's text.
    set_periodic_cleanup_starter([] { throw std::runtime_error("no executor"); });
    core::LogCapture log;
    start_periodic_unified_cleanup();
    EXPECT_EQ(radar_lines(log),
              (std::vector<std::string>{"WARN ❌ [PERIODIC-CLEANUP] Failed to start periodic cleanup: no executor"}));
}

TEST_F(RadarStartTest, SuccessfulStartCallsTheRegisteredCleanupStarterOnce) {
    int started = 0;
    set_periodic_cleanup_starter([&started] { ++started; });
    auto s = fakes();
    // Connects the start to the real seam in place of the noting fake, so the registered starter
    // is reached the way the seam reaches it.
    s.start_cleanup = [] { start_periodic_unified_cleanup(); };
    shell::CommandRouter router(io_.get_executor());
    register_radar_init_commands(router, s);
    // The second round finds the radar initialised and takes the short path, which has no cleanup
    // step, so the starter runs once for two commands.
    for (int i = 0; i < 2; ++i) {
        CommandRequest request;
        request.command = "start_radar_live_updates";
        request.app = app_.handle();
        ASSERT_TRUE(router.handle(std::move(request), [](CommandReply) {}));
        core::VirtualClock::run_ready(io_);
    }
    EXPECT_EQ(started, 1);
}

// ---------------------------------------------------------------- feed sets and the cache

std::set<std::string> contents(const feed::SharedMintSet& set) {
    // A lock that is still held shows up as a set with the marker "<locked>" and fails the
    // comparison, where a blocking lock could hang the test. The contents are copied so that the
    // guard is released on return.
    auto guard = set->try_lock();
    if (!guard) return {"<locked>"};
    return std::set<std::string>((*guard)->begin(), (*guard)->end());
}

void empty_feed_sets() {
    // Both sets are process-wide and would carry mints from one test into the next.
    for (const auto& set : {feed::metadata_tokens_cache(), feed::known_tokens_cache()}) {
        auto guard = set->try_lock();
        ASSERT_TRUE(guard);
        (*guard)->clear();
    }
}

// The seeded store: MintA, MintB and MintZ have metadata; MintA and MintB
// have feed trades. MintQ gets a feed trade here but never metadata.
class FeedSetSyncTest : public database_pool::test::SeededPoolTest {
protected:
    void SetUp() override {
        SeededPoolTest::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so it has to be checked
        // before pool_ is used.
        if (HasFatalFailure()) return;
        app::state::set_db_pool_global(pool_);
        empty_feed_sets();
        // The trade is written through a connection of its own, opened on the same file as the
        // pool.
        auto db = database::Database::open(file());
        ASSERT_TRUE(db) << db.error();
        auto put = database::insert_raw_transaction(*db, database_pool::test::feed_trade("q1", "MintQ", now_, 0.1));
        ASSERT_TRUE(put) << put.error();
        // MintA is inserted twice on purpose: the cache then holds two mints, and the
        // synchronisation must report 2 and not 3.
        for (const char* mint : {"MintA", "MintQ", "MintA"})
            cache::insert_cached_token_mem(mint, token_with_score(mint, 1.0));
    }
    void TearDown() override {
        // The global pool is withdrawn before the base class takes its own down, so no one finds
        // it through the application state afterwards.
        app::state::set_db_pool_global(nullptr);
        empty_feed_sets();
        SeededPoolTest::TearDown();
    }

    CleanCache clean_;
};

// MintA and MintQ first join from the cache, then the stored metadata decides: MintB and MintZ
// come in and MintQ, which has none, goes out again.
TEST_F(FeedSetSyncTest, CachedMintsJoinTheSetsWhichThenHoldExactlyTheStoredMetadata) {
    core::LogCapture log;
    run(sync_metadata_cache_with_mem_tokens(pool_));

    const std::set<std::string> stored = {"MintA", "MintB", "MintZ"};
    EXPECT_EQ(contents(feed::metadata_tokens_cache()), stored);
    EXPECT_EQ(contents(feed::known_tokens_cache()), stored);
    EXPECT_EQ(radar_lines(log), (std::vector<std::string>{
                                    "INFO 🔄 [SYNC] Synchronizing metadata cache with Mem tokens",
                                    "INFO ✅ [SYNC] Added 2 Mem tokens to metadata cache",
                                }));
}

// When the database step fails, what the cache contributed must remain. Both rounds therefore end
// with MintA and MintQ, which are just the cached mints.
TEST_F(FeedSetSyncTest, CachedMintsStayInTheSetsWhenTheMetadataCannotBeRead) {
    struct Case {
        const char* name;
        bool with_pool;
        const char* warning;
    };
    for (const Case& c :
         {Case{"metadata unreadable", true,
               "WARN ⚠️ [SYNC] Failed to sync with database metadata: Failed to sync cache: Get all token metadata "
               "failed: no such table: tokens_metadata"},
          Case{"no pool", false,
               "WARN ⚠️ [SYNC] Failed to sync with database metadata: Database pool not available"}}) {
        SCOPED_TRACE(c.name);
        empty_feed_sets();
        std::shared_ptr<database_pool::DatabasePool> pool = pool_;
        if (c.with_pool) {
            // Renaming the table makes the metadata query fail while the pool itself keeps
            // working. It is renamed back at the end of the round.
            side().exec("ALTER TABLE tokens_metadata RENAME TO tokens_metadata_away");
        } else {
            // Only the argument is null here, as the pool registered in SetUp is still in the
            // application state. The expected warning shows that the argument is what counts.
            pool = nullptr;
        }
        core::LogCapture log;
        run(sync_metadata_cache_with_mem_tokens(pool));

        EXPECT_EQ(contents(feed::metadata_tokens_cache()), (std::set<std::string>{"MintA", "MintQ"}));
        EXPECT_EQ(contents(feed::known_tokens_cache()), (std::set<std::string>{"MintA", "MintQ"}));
        EXPECT_EQ(warnings_of(log), (std::vector<std::string>{c.warning}));
        if (c.with_pool) side().exec("ALTER TABLE tokens_metadata_away RENAME TO tokens_metadata");
    }
}

// An empty table that can be read is a valid answer, unlike one that cannot: it removes every
// mint, including MintOld, which neither the cache nor the database knows.
TEST_F(FeedSetSyncTest, EmptyMetadataTableEmptiesBothSets) {
    cache::clear_mem_cache();
    for (const auto& set : {feed::metadata_tokens_cache(), feed::known_tokens_cache()}) {
        auto guard = set->try_lock();
        ASSERT_TRUE(guard);
        (*guard)->insert("MintOld");
    }
    side().exec("DELETE FROM tokens_metadata");

    run(sync_metadata_cache_with_mem_tokens(pool_));

    EXPECT_TRUE(contents(feed::metadata_tokens_cache()).empty());
    EXPECT_TRUE(contents(feed::known_tokens_cache()).empty());
}

// ---------------------------------------------------------------- the real operations

core::Task<core::Status> counted_pass(AppPtr app, std::shared_ptr<int> passes) {
    auto passing = process_live_updates(std::move(app), vexarin::testing::registry_runtime());
    auto done = co_await std::move(passing);
    // Counted only once the real pass has finished, so a test that waits for the count sees all of
    // that pass's events and cache changes. The counter is shared because the loop's copy of the
    // pass may outlive the test body.
    ++*passes;
    co_return done;
}

// The start with the real operations on the seeded store, up to the end of
// the loop's first pass. MintQ is cached with a recent feed trade but no
// metadata: the load keeps it, the live list lacks it, so the first pass
// drops it from the cache; its trade is recent, so nothing is deleted.
class RadarStartStoreTest : public FeedSetSyncTest {
protected:
    void SetUp() override {
        FeedSetSyncTest::SetUp();
        if (HasFatalFailure()) return;
        // The real operations also look the app up in the process-wide state, so it is registered
        // there; TearDown withdraws it before the app is destroyed.
        app::state::set_app_handle(app_.handle());
    }
    void TearDown() override {
        app::state::set_app_handle(nullptr);
        FeedSetSyncTest::TearDown();
    }

    CleanRadar radar_;
    core::VirtualClock radar_clock_;
    RecordingApp app_{io_.get_executor(), radar_clock_};
};

TEST_F(RadarStartStoreTest, RealOperationsInitialiseTheRadarAndTheFirstPassFollows) {
    auto services = production_radar_start_services(vexarin::testing::registry_runtime(radar_clock_));
    auto passes = std::make_shared<int>(0);
    // The one replacement among the production services, and it still runs the real pass; it
    // merely makes the end of the pass visible to this test.
    services.live_update = [passes](AppPtr app) { return counted_pass(std::move(app), passes); };

    auto started = cache::test::drive(io_, radar_clock_, start_radar_live_updates(app_.handle(), services));
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, STARTED_TEXT);
    // The pool is real, so results can arrive later than the ready work runs out. The io_context
    // then counts as stopped and needs restart before run_one can wait for the next handler. The
    // virtual clock is not moved, so no second pass begins.
    while (*passes == 0) {
        if (core::VirtualClock::run_ready(io_) > 0) continue;
        io_.restart();
        io_.run_one();
    }

    std::vector<std::string> names;
    for (const auto& name : app_.names()) {
        // The cache's own loading events are left out; the comparison is about the order of what
        // follows them.
        if (!name.starts_with("cache-init")) names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"cleanup-completed", "scan-completed", "cache-radar-sync",
                                               "database-stats-update", "cache-token-removed", "cache-tokens-updated",
                                               "database-stats-update"}));
    // MintA, MintB and MintQ are left after the synchronisation has dropped MintZ. The first pass
    // then removes MintQ, which is why the update further down counts 2.
    EXPECT_EQ(app_.named("scan-completed").at(0).payload["tokens_count"], 3);
    EXPECT_EQ(app_.named("cache-token-removed").at(0).payload["mint"], "MintQ");
    EXPECT_EQ(app_.named("cache-token-removed").at(0).payload["reason"], "orphaned_cache_entry_cleanup");
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions WHERE mint = 'MintQ'"), 1);
    for (const auto& call : follow_ups_->take()) EXPECT_FALSE(call.starts_with("mint-list")) << call;
    EXPECT_EQ(app_.named("cache-tokens-updated").at(0).payload["count"], 2);
    EXPECT_EQ(radar_state(), "initialised");
    EXPECT_TRUE(live_update_loop_started().load());
    EXPECT_FALSE(cache::get_cached_token_mem("MintQ"));
    EXPECT_FALSE(cache::get_cached_token_mem("MintZ"));  // no trade: dropped by the synchronisation
}


// The page is served before start-up has opened the database, so its start
// can come before the pool is registered. The start waits for the pool and
// initialises the radar once it is there; when none comes within the wait it
// answers that the pool is missing, having claimed nothing, and a later start
// goes through.
class RadarStartBeforePoolTest : public RadarStartStoreTest {
protected:
    void SetUp() override {
        RadarStartStoreTest::SetUp();
        if (HasFatalFailure()) return;
        // The base SetUp registers the pool, so it is taken back here to set up the moment before
        // start-up has opened the database. pool_ itself stays ready to be registered by the test.
        app::state::set_db_pool_global(nullptr);
        services_ = production_radar_start_services(vexarin::testing::registry_runtime(radar_clock_));
        // The loop's passes are not what these tests look at.
        services_.live_update = [](AppPtr) { return status_of(std::nullopt); };
    }

    // Spawns the start directly, without a router, and returns while it is still waiting. The
    // outcome stays pending until the test registers the pool or lets the wait run out.
    std::shared_ptr<core::test::Outcome<core::Result<std::string>>> start() {
        auto outcome = core::test::spawn(io_, start_radar_live_updates(app_.handle(), services_));
        core::VirtualClock::run_ready(io_);
        return outcome;
    }

    RadarStartServices services_;
};

TEST_F(RadarStartBeforePoolTest, StartBeforeThePoolIsRegisteredWaitsForItAndLoadsTheRadar) {
    core::LogCapture log;
    auto outcome = start();
    radar_clock_.run_for(io_, 5s);
    EXPECT_TRUE(outcome->pending()) << "the start gave up while start-up was still opening the database";
    // The claim must come after the wait. Taken earlier, it would refuse other starts and hold
    // back feed trades for as long as no database is there.
    EXPECT_EQ(radar_state(), "idle") << "nothing is claimed while the start waits";

    app::state::set_db_pool_global(pool_);
    // Drives both the virtual clock and the real pool until the waiting start has its result.
    cache::test::drive(io_, radar_clock_, outcome);
    ASSERT_TRUE(outcome->value) << "the start threw";
    ASSERT_TRUE(*outcome->value) << outcome->value->error();
    EXPECT_EQ(**outcome->value, STARTED_TEXT);
    EXPECT_EQ(radar_state(), "initialised");
    EXPECT_TRUE(cache::get_cached_token_mem("MintB")) << "the load from the database filled the cache";
    EXPECT_EQ(app_.named("scan-completed").at(0).payload["tokens_count"], 3);
    // Waiting for the pool is normal and must not be logged as a problem when the pool does come.
    EXPECT_TRUE(warnings_of(log).empty());
}

TEST_F(RadarStartBeforePoolTest, WithoutAPoolWithinTheWaitTheStartFailsClaimingNothing) {
    core::LogCapture log;
    auto outcome = start();
    // One second before the limit the start still waits, and the next second ends it. The two
    // checks together pin the limit from both sides.
    radar_clock_.run_for(io_, RADAR_POOL_WAIT - 1s);
    EXPECT_TRUE(outcome->pending());
    radar_clock_.run_for(io_, 1s);
    ASSERT_TRUE(outcome->value);
    EXPECT_FALSE(*outcome->value);
    EXPECT_EQ(outcome->value->error(), POOL_MISSING_TEXT);
    EXPECT_EQ(radar_state(), "idle");
    // The failed wait leaves no trace: neither flag is set, no loop was started and no event was
    // sent, so a later start begins from scratch.
    EXPECT_FALSE(live_update_loop_started().load());
    EXPECT_TRUE(app_.events().empty());
    EXPECT_EQ(warnings_of(log), (std::vector<std::string>{
                                    "WARN ❌ [INIT-WAIT] Database pool not available after 60 s - radar not started"}));

    // With the pool registered the same services start the radar, which shows that the earlier
    // failure was not remembered.
    app::state::set_db_pool_global(pool_);
    auto later = start();
    cache::test::drive(io_, radar_clock_, later);
    ASSERT_TRUE(later->value && *later->value);
    EXPECT_EQ(**later->value, STARTED_TEXT);
}

}  // namespace
}  // namespace vexarin::radar::test
