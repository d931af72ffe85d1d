/*
 * Checks the start-up loading state: what each phase change emits to the page, what a query of the
 * state answers, and how the query command serves it through the router. In the fixture tests an
 * operation on the state emits through the registered application handle, and the event reaches
 * the listener only when the test runs the io_context. The other tests clear the handle or build a
 * payload directly, so they need no event loop. The handle registry and the state behind the free
 * functions are process-wide, so a test sets what it relies on first.
 */
#include "app/initial_loading_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"
#include "shell/router.hpp"

namespace vexarin::app {
namespace {

using core::Json;

// The payload without its timestamp, which is checked separately.
Json without_timestamp(Json payload) {
    // Works on a by-value copy, so the caller's payload keeps its timestamp. Erasing a key that is
    // absent does nothing, so a missing timestamp goes unnoticed here.
    payload.erase("timestamp");
    return payload;
}

// An application handle in the registry whose events the test reads.
class InitialLoadingTest : public ::testing::Test {
protected:
    InitialLoadingTest()
        : handle_(std::make_shared<shell::AppHandle>(io_.get_executor(),
                                                    std::make_shared<shell::EventHub>(io_.get_executor()), nullptr,
                                                    nullptr)) {
        // The listener stores into this fixture through the captured pointer, so events_ must
        // exist whenever io_ runs.
        handle_->listen("initial-loading-state-change", [this](const Json& payload) { events_.push_back(payload); });
        state::set_app_handle(handle_);
    }
    // Clears the process-wide registration so that no later test emits through a handle tied to
    // this fixture's io_ and events_.
    ~InitialLoadingTest() override { state::set_app_handle(nullptr); }

    // What was emitted since the last call.
    std::vector<Json> take_events() {
        // A context that has run out of work stays stopped, and without the restart a second run
        // would return at once and deliver nothing.
        io_.restart();
        io_.run();
        return std::exchange(events_, {});
    }

    // Members are initialised in declaration order: io_ must come before handle_, whose
    // initialiser takes its executor. Destruction runs the other way, so handle_ is released while
    // io_ still exists.
    asio::io_context io_;
    std::shared_ptr<shell::AppHandle> handle_;
    std::vector<Json> events_;
};

TEST_F(InitialLoadingTest, EveryPhaseChangeIsEmittedWithItsExactPayload) {
    InitialLoadingState loading;
    struct Step {
        void (InitialLoadingState::*operation)();
        Json payload;
    };
    // The steps run in this order on one object. The last forces completion when phase 3 is
    // already reached, and still has to emit an event with the same payload.
    const Step steps[] = {
        {&InitialLoadingState::start_initialization,
         {{"isLoading", true}, {"message", "Initializing system..."}, {"phase", 0}, {"showDialog", true}}},
        {&InitialLoadingState::start_cleanup_phase,
         {{"isLoading", true}, {"message", "Cleaning old data..."}, {"phase", 1}, {"showDialog", true}}},
        {&InitialLoadingState::start_cache_phase,
         {{"isLoading", true}, {"message", "Preparing cache..."}, {"phase", 2}, {"showDialog", true}}},
        {&InitialLoadingState::complete_initialization,
         {{"isLoading", false}, {"message", "Ready to trade!"}, {"phase", 3}, {"showDialog", false}}},
        {&InitialLoadingState::force_complete_initialization,
         {{"isLoading", false}, {"message", "Ready to trade!"}, {"phase", 3}, {"showDialog", false}}},
    };
    for (const auto& step : steps) {
        const std::int64_t before = core::now_millis();
        (loading.*step.operation)();
        // Read before the event is delivered, so the timestamp must be taken when the operation
        // runs, not when the listener is called. Both bounds are inclusive because all of it may
        // fall within one millisecond.
        const std::int64_t after = core::now_millis();
        const auto emitted = take_events();
        ASSERT_EQ(emitted.size(), 1u) << step.payload;
        // Compares the whole object, so an unexpected "progress" or "error" key fails the test
        // too.
        EXPECT_EQ(without_timestamp(emitted[0]), step.payload);
        ASSERT_TRUE(emitted[0]["timestamp"].is_number_integer());
        EXPECT_GE(emitted[0]["timestamp"].get<std::int64_t>(), before);
        EXPECT_LE(emitted[0]["timestamp"].get<std::int64_t>(), after);
    }
}

TEST_F(InitialLoadingTest, AProgressRecordChangesTheCacheMessageAndIsCarriedWhole) {
    InitialLoadingState loading;
    loading.start_cache_phase();
    // Drops the event of the phase change itself, leaving just the two progress events to count
    // below.
    take_events();

    core::LogCapture logs;
    loading.emit_loading_state_change(ProgressDetails{5, 10, 50.0, "Mint1", std::nullopt});
    // NaN stands for the percentage of 0 out of 0. JSON has no such number, so the payload must
    // carry null, while the absent mint also stays as a null key.
    loading.emit_loading_state_change(
        ProgressDetails{0, 0, std::numeric_limits<double>::quiet_NaN(), std::nullopt, "SYM"});
    const auto emitted = take_events();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(without_timestamp(emitted[0]),
              (Json{{"isLoading", true},
                    {"message", "Loading cache..."},
                    {"phase", 2},
                    {"showDialog", true},
                    {"progress",
                     {{"current", 5}, {"total", 10}, {"percentage", 50.0}, {"currentTokenMint", "Mint1"},
                      {"currentTokenSymbol", nullptr}}}}));
    EXPECT_EQ(emitted[1]["progress"],
              (Json{{"current", 0}, {"total", 0}, {"percentage", nullptr}, {"currentTokenMint", nullptr},
                    {"currentTokenSymbol", "SYM"}}));
    EXPECT_TRUE(logs.contains("📡 [INITIAL-LOADING] Émission événement: phase=2, loading=true, "
                              "message=Loading cache..., hasProgress=true, hasError=false"));

    // Outside phase 2 a progress record leaves the message alone.
    loading.start_cleanup_phase();
    // Without this the cleanup phase's own event would be at index 0 below and the progress record
    // would go unchecked.
    take_events();
    loading.emit_loading_state_change(ProgressDetails{1, 2, 50.0, std::nullopt, std::nullopt});
    EXPECT_EQ(take_events().at(0)["message"], "Cleaning old data...");
}

TEST_F(InitialLoadingTest, AnErrorStaysThroughAForcedCompletionOnly) {
    InitialLoadingState loading;
    loading.set_error("cache reload failed");
    loading.force_complete_initialization();
    auto emitted = take_events();
    // One event for two calls: setting the error emits nothing, and the forced completion then
    // carries it.
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0]["error"], "cache reload failed");

    loading.start_cleanup_phase();
    EXPECT_EQ(take_events().at(0)["error"], "cache reload failed") << "still there on the next event";

    loading.start_initialization();
    EXPECT_FALSE(take_events().at(0).contains("error"));

    loading.set_error("again");
    loading.complete_initialization();
    // The error is cleared before the completion's event is built, so not even that event shows
    // it.
    EXPECT_FALSE(take_events().at(0).contains("error"));
    EXPECT_FALSE(loading.error().has_value());
}

// A missing handle costs only the event: a warning is logged, and the phase moves to 1 all the
// same.
TEST(InitialLoadingState, WithoutAnApplicationHandleTheStateStillChanges) {
    state::set_app_handle(nullptr);
    core::LogCapture logs;
    InitialLoadingState loading;
    loading.start_cleanup_phase();
    EXPECT_EQ(loading.phase(), 1);
    EXPECT_TRUE(logs.contains("⚠️ [INITIAL-LOADING] Impossible d'émettre - app_handle indisponible"));
    EXPECT_TRUE(logs.contains("🧹 [INITIAL-LOADING] Phase cleanup"));
    EXPECT_EQ(loading.initialization_state()["message"], "Nettoyage des anciens tokens...");
}

// The answer has its own wording, separate from the events': phase 1 reads "Nettoyage des anciens
// tokens..." here and "Cleaning old data..." there. It also adds isComplete, true at phase 3
// alone.
TEST(InitialLoadingState, TheCommandAnswerForEachPhase) {
    InitialLoadingState loading;
    const std::int64_t before = core::now_millis();
    Json fresh = loading.initialization_state();
    EXPECT_GE(fresh["timestamp"].get<std::int64_t>(), before);
    EXPECT_EQ(without_timestamp(fresh), (Json{{"isComplete", false},
                                              {"isLoading", true},
                                              {"message", "Initialisation..."},
                                              {"phase", 0},
                                              {"showDialog", true}}));

    struct Case {
        void (InitialLoadingState::*operation)();
        const char* message;
        int phase;
        bool loading, complete, dialog;
    };
    // Run in order on one object: going from phase 3 back to 0 must undo completion, and the
    // forced completion must then jump from 0 straight to 3.
    const Case cases[] = {
        {&InitialLoadingState::start_cleanup_phase, "Nettoyage des anciens tokens...", 1, true, false, true},
        {&InitialLoadingState::start_cache_phase, "Chargement du cache...", 2, true, false, true},
        {&InitialLoadingState::complete_initialization, "Prêt", 3, false, true, false},
        {&InitialLoadingState::start_initialization, "Initialisation...", 0, true, false, true},
        {&InitialLoadingState::force_complete_initialization, "Prêt", 3, false, true, false},
    };
    state::set_app_handle(nullptr);
    for (const auto& c : cases) {
        (loading.*c.operation)();
        EXPECT_EQ(without_timestamp(loading.initialization_state()), (Json{{"isComplete", c.complete},
                                                                           {"isLoading", c.loading},
                                                                           {"message", c.message},
                                                                           {"phase", c.phase},
                                                                           {"showDialog", c.dialog}}))
            << c.message;
    }
}

TEST(InitialLoadingState, TheRouterServesTheProcessWideState) {
    state::set_app_handle(nullptr);
    shell::CommandRouter router;
    register_initial_loading_commands(router);
    ASSERT_TRUE(router.status().ok());
    ASSERT_TRUE(router.is_inline("get_initialization_state"));

    // The reply is counted as soon as handle returns, with no event loop run, so the inline
    // command has to answer within the call.
    auto ask = [&] {
        std::vector<shell::CommandReply> replies;
        shell::CommandRequest request;
        request.command = "get_initialization_state";
        EXPECT_TRUE(router.handle(request, [&](shell::CommandReply r) { replies.push_back(std::move(r)); }));
        EXPECT_EQ(replies.size(), 1u);
        return replies.at(0);
    };

    complete_initialization();
    const auto done = ask();
    ASSERT_TRUE(done.ok) << done.text;
    // Compares raw text, which fixes the key order and the compact form. It stops where the
    // timestamp's value begins, since that changes with each run.
    EXPECT_TRUE(done.text.starts_with(R"({"isComplete":true,"isLoading":false,"message":"Prêt","phase":3,)"
                                      R"("showDialog":false,"timestamp":)"))
        << done.text;

    start_initialization();
    start_cleanup_phase();
    auto parsed = core::parse_json(ask().text);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ((*parsed)["phase"], 1);
    EXPECT_EQ((*parsed)["message"], "Nettoyage des anciens tokens...");
    EXPECT_EQ(initial_loading().phase(), 1);
}

// Absent fields are left out here, whereas the loading event sends them as null. The key style
// differs as well: current_token_mint against currentTokenMint.
TEST(InitialLoadingStep, TheStepRecordCarriesOnlyWhatItHas) {
    InitialLoadingStateEvent step{1, "Loading Database", "Opening pool", std::nullopt, std::nullopt};
    EXPECT_EQ(events::loading_step_payload(step),
              (Json{{"phase", 1}, {"message", "Loading Database"}, {"details", "Opening pool"}}));

    // 3 of 4 gives 75.0. The symbol is not set, so the expected progress has no key for it.
    step.progress = ProgressDetails{3, 4, 75.0, "Mint", std::nullopt};
    step.error = "disk full";
    EXPECT_EQ(events::loading_step_payload(step),
              (Json{{"phase", 1},
                    {"message", "Loading Database"},
                    {"details", "Opening pool"},
                    {"progress", {{"current", 3}, {"total", 4}, {"percentage", 75.0}, {"current_token_mint", "Mint"}}},
                    {"error", "disk full"}}));
}

}  // namespace
}  // namespace vexarin::app
