/*
 * Checks how TimeSync finds the offset of the machine's clock, when it raises the drift alarm and
 * how the repeating service behaves, with scripted sources and no network. Two times are kept
 * apart: the virtual clock drives the waits, and raw is the local time that offsets are measured
 * against. ScriptedQueries supplies the answers, and the tests read the results from the shared
 * offset and last_sync, the printed lines and the emitted events. The last tests cover the status
 * summary and the server lists taken from the settings.
 */
#include "app/time_sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async_test_util.hpp"
#include "core/json.hpp"
#include "core/number_text.hpp"

namespace vexarin::app {
namespace {

using namespace std::chrono_literals;
using core::Json;

// Where raw starts, so a source that answers T + 5000 means an offset of 5000.
constexpr std::int64_t T = 1'700'000'000'000;

// Answers from a script, each after an optional virtual delay. Records every
// question in order.
class ScriptedQueries final : public TimeQueries {
public:
    // Left as it is, a reply is an immediate error, so a script fills in just the questions that
    // should be answered or delayed.
    struct Reply {
        core::Result<std::int64_t> time = core::Error{"no answer"};
        core::Clock::duration delay{};
    };

    explicit ScriptedQueries(core::Clock& clock) : clock_(clock) {}

    // server → answer; missing servers fail.
    std::function<core::Result<NtpAnswer>(const std::string& server)> ntp_reply = [](const std::string&) {
        return core::Result<NtpAnswer>(core::Error{"no route"});
    };
    // url, how many times it was asked before → reply
    std::function<Reply(const std::string& url, int asked_before)> http_reply = [](const std::string&, int) {
        return Reply{};
    };
    std::function<core::Status(const std::string& url)> reach_reply = [](const std::string&) {
        return core::Status::success();
    };

    std::vector<std::string> calls;

    // Calls are recorded as kind, space and target, so the prefix "http " counts the questions of
    // one kind, whatever URL they went to.
    std::size_t count(std::string_view prefix) const {
        return static_cast<std::size_t>(
            std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
    }

    core::Task<core::Result<NtpAnswer>> ntp(std::string server) override {
        // Recorded before the script runs, so a server whose script throws still appears in the
        // list.
        calls.push_back("ntp " + server);
        co_return ntp_reply(server);
    }

    core::Task<core::Result<std::int64_t>> http_time(std::string url) override {
        calls.push_back("http " + url);
        // A URL not asked before starts at zero, so the script sees 0 for the first question and 1
        // for the second. The reply is fixed before the wait, so changing the script later does
        // not alter an answer already under way.
        Reply reply = http_reply(url, asked_[url]++);
        // Without a delay the task does not suspend here, which lets a whole synchronisation
        // finish without moving the virtual clock.
        if (reply.delay > core::Clock::duration::zero()) co_await clock_.sleep_for(reply.delay);
        co_return reply.time;
    }

    core::Task<core::Status> reach(std::string url) override {
        calls.push_back("reach " + url);
        co_return reach_reply(url);
    }

private:
    core::Clock& clock_;
    std::map<std::string, int> asked_;
};

class RecordingOutput final : public TimeSyncOutput {
public:
    void line(std::string_view text) override { lines.emplace_back(text); }
    void error_line(std::string_view text) override { errors.emplace_back(text); }

    // Counts whole lines, unlike the prefix count in ScriptedQueries, so a test has to give the
    // complete text.
    std::size_t count(std::string_view text) const {
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
    }
    bool has(std::string_view text) const { return count(text) > 0; }

    std::vector<std::string> lines;
    std::vector<std::string> errors;
};

// The latency does not enter the expected offset: T + 5000 with a latency of 10 still gives 5000.
NtpAnswer at(std::int64_t server_time, std::int64_t latency = 10) { return NtpAnswer{server_time, latency}; }

class TimeSyncTest : public ::testing::Test {
protected:
    // clock and offset are declared before queries and state, which are bound to them, and must
    // stay so. Every list has more than one entry so that the tests can see whether the next one
    // is asked.
    TimeSyncTest() : queries(std::make_shared<ScriptedQueries>(clock)), state(offset) {
        config.ntp_servers = {"ntp-a:123", "ntp-b:123"};
        config.http_urls = {"https://a/time", "https://b/time", "https://c/time"};
        config.connectivity_urls = {"https://probe-1/", "https://probe-2/", "https://probe-3/json"};
    }

    // Tests set config and queries before calling this. raw is read through this on each call of
    // the raw clock, so a test can move local time between two synchronisations of the same
    // object.
    TimeSync make() {
        TimeSyncDeps deps;
        deps.clock = &clock;
        deps.raw_clock = [this] { return raw; };
        deps.events = [this](std::string_view event, const Json& payload) {
            events.emplace_back(std::string(event), payload);
        };
        deps.output = &output;
        deps.state = &state;
        return TimeSync(config, queries, std::move(deps));
    }

    // One synchronisation, run until it waits for nothing but virtual time.
    core::Status sync_once(TimeSync& sync) {
        auto outcome = core::test::spawn(io, sync.sync_time());
        core::VirtualClock::run_ready(io);
        // A task still pending here waits for virtual time, which run_ready() does not advance. It
        // is reported as a failure because there is no value to read yet.
        if (outcome->pending()) return core::Status::failure("still running");
        if (outcome->error) std::rethrow_exception(outcome->error);
        return *outcome->value;
    }

    // Every HTTP question fails the first time and answers `times[i]` (if
    // set) the second time: the sequential phase fails, the parallel one answers.
    void http_answers_only_in_parallel(std::vector<std::optional<std::int64_t>> times,
                                       core::Clock::duration delay = {}) {
        // The script runs after this function has returned, so times and delay are captured by
        // value. The position of a URL in config.http_urls picks its entry in times, so the two
        // lists must have the same order.
        queries->http_reply = [this, times, delay](const std::string& url, int asked_before) {
            ScriptedQueries::Reply reply;
            if (asked_before >= 1) reply.delay = delay;
            const auto it = std::find(config.http_urls.begin(), config.http_urls.end(), url);
            const auto index = static_cast<std::size_t>(it - config.http_urls.begin());
            // With times {nullopt, T + 7000}, the second URL fails when first asked and gives T +
            // 7000 when asked again, while the first one fails both times.
            if (asked_before >= 1 && index < times.size() && times[index]) reply.time = *times[index];
            return reply;
        };
    }

    asio::io_context io;
    core::VirtualClock clock;
    std::shared_ptr<ScriptedQueries> queries;
    std::atomic<std::int64_t> offset{0};
    TimeSyncState state;
    // Local time in milliseconds. Advancing clock does not move it, which is why last_sync is
    // still T after long virtual waits.
    std::int64_t raw = T;
    TimeSyncConfig config;
    RecordingOutput output;
    std::vector<std::pair<std::string, Json>> events;
};

// ---------------------------------------------------------------- one synchronisation

TEST_F(TimeSyncTest, TheFirstNtpAnswerEndsTheSynchronisation) {
    queries->ntp_reply = [](const std::string&) { return core::Result<NtpAnswer>(at(T + 5000)); };
    auto sync = make();
    ASSERT_TRUE(sync_once(sync).ok());

    EXPECT_EQ(queries->calls, std::vector<std::string>{"ntp ntp-a:123"});
    EXPECT_EQ(offset.load(), 5000);
    EXPECT_EQ(state.last_sync.load(), T);
    EXPECT_TRUE(output.has("⏰ Time synchronized via NTP Pool (most accurate)"));
    EXPECT_TRUE(output.has("⏰ Time offset updated: 5.00s (from 1 servers)"));

    ASSERT_TRUE(sync_once(sync).ok());
    EXPECT_EQ(output.count("⏰ Time synchronized via NTP Pool (most accurate)"), 1u) << "once per process";
}

TEST_F(TimeSyncTest, FailedNtpServersArePrintedThenHttpIsAskedInOrder) {
    int thrown = 0;
    // One server returns an error and the other throws. Both must end as a printed line and let
    // the synchronisation go on; the exception gets the prefix "NTP task failed: ".
    queries->ntp_reply = [&](const std::string& server) -> core::Result<NtpAnswer> {
        if (server == "ntp-b:123" && thrown++ == 0) throw std::runtime_error("pool gone");
        return core::Error{"Failed to receive NTP response: timed out"};
    };
    queries->http_reply = [](const std::string& url, int) {
        ScriptedQueries::Reply r;
        if (url == "https://b/time") r.time = T - 2000;
        return r;
    };
    auto sync = make();
    ASSERT_TRUE(sync_once(sync).ok());

    EXPECT_EQ(queries->calls, (std::vector<std::string>{"ntp ntp-a:123", "ntp ntp-b:123", "http https://a/time",
                                                        "http https://b/time"}));
    // The whole list is compared, so an extra line would fail the test as well. Server numbers
    // start at 1, and the third URL is not asked once the second has answered.
    EXPECT_EQ(output.lines, (std::vector<std::string>{
                                "⚡ NTP server ntp-a:123 failed: Failed to receive NTP response: timed out",
                                "⚡ NTP server ntp-b:123 failed: NTP task failed: pool gone",
                                "⚠️  NTP unavailable, falling back to HTTP APIs...",
                                "⚡ Server 1 failed, trying next...",
                                "⏰ Time offset updated: -2.00s (from 1 servers)",
                            }));
    EXPECT_EQ(offset.load(), -2000);
}

TEST_F(TimeSyncTest, TheParallelPhaseTakesTheUpperMedian) {
    struct Case {
        std::vector<std::optional<std::int64_t>> offsets;  // per URL; nullopt: that one fails
        std::int64_t chosen;
        std::size_t count;
    };
    // The expected value is the one at index count / 2 of the sorted offsets. Four answers give
    // index 2, so 30'000; two give index 1, so 20'000 and not the mean of 14'000. Failed URLs are
    // left out before counting, so the last row chooses between -12'000 and 3'000.
    const Case cases[] = {
        {{10'000, 20'000, 30'000, 40'000}, 30'000, 4},
        {{40'000, 10'000, 30'000, 20'000}, 30'000, 4},
        {{50'000, 10'000, 30'000}, 30'000, 3},
        {{20'000, 8'000}, 20'000, 2},
        {{std::nullopt, 7'000, std::nullopt}, 7'000, 1},
        {{-12'000, std::nullopt, 3'000}, 3'000, 2},
    };
    for (const auto& c : cases) {
        config.http_urls.clear();
        std::vector<std::optional<std::int64_t>> times;
        for (std::size_t i = 0; i < c.offsets.size(); ++i) {
            config.http_urls.push_back("https://s" + std::to_string(i) + "/");
            times.push_back(c.offsets[i] ? std::optional<std::int64_t>(T + *c.offsets[i]) : std::nullopt);
        }
        // Starting from 0 puts every expected offset more than a second away, so it is sure to
        // replace the current one.
        offset = 0;
        output.lines.clear();
        // New queries also start with fresh counts per URL. With the old counts, a URL used in an
        // earlier round could answer in the sequential phase already.
        queries = std::make_shared<ScriptedQueries>(clock);
        http_answers_only_in_parallel(times);
        auto sync = make();
        ASSERT_TRUE(sync_once(sync).ok());
        EXPECT_EQ(offset.load(), c.chosen) << c.chosen;
        EXPECT_TRUE(output.has("🔄 Trying all servers in parallel as fallback..."));
        EXPECT_TRUE(output.has("⏰ Time offset updated: " + core::format_fixed(c.chosen / 1000.0, 2) + "s (from " +
                               std::to_string(c.count) + " servers)"))
            << c.chosen;
        EXPECT_EQ(queries->count("http "), 2 * c.offsets.size()) << "every URL is asked again";
    }
}

TEST_F(TimeSyncTest, TheOffsetIsReplacedOnlyWhenItMovesByMoreThanASecond) {
    struct Case {
        std::int64_t current;
        std::int64_t learned;
        std::int64_t stored;
    };
    // The difference must exceed 1000 ms: from 5000, a learned 6000 is ignored while 6001 is
    // stored. What is stored is the learned offset itself and not the change, and a learned 0
    // replaces 5000 like any other value.
    const Case cases[] = {
        {0, 1000, 0},        {0, 1001, 1001},        {0, -1000, 0},          {0, -1001, -1001},
        {5000, 6000, 5000},  {5000, 6001, 6001},     {5000, 4000, 5000},     {5000, 3999, 3999},
        {5000, 0, 0},        {-20'000, -19'000, -20'000},
    };
    for (const auto& c : cases) {
        offset = c.current;
        // Cleared in each round, so that finding T afterwards shows this synchronisation set it,
        // even in the rows where the offset stays.
        state.last_sync = 0;
        output.lines.clear();
        queries->ntp_reply = [&](const std::string&) { return core::Result<NtpAnswer>(at(T + c.learned)); };
        auto sync = make();
        ASSERT_TRUE(sync_once(sync).ok());
        EXPECT_EQ(offset.load(), c.stored) << c.current << " → " << c.learned;
        EXPECT_EQ(state.last_sync.load(), T) << "set whether or not the offset moved";
        const bool printed = std::any_of(output.lines.begin(), output.lines.end(),
                                         [](const std::string& l) { return l.starts_with("⏰ Time offset updated"); });
        EXPECT_EQ(printed, c.stored != c.current) << c.current << " → " << c.learned;
    }
}

TEST_F(TimeSyncTest, TheDriftAlarmSoundsBeyondThirtySecondsAfterEverySynchronisation) {
    std::int64_t learned = 30'000;
    // The answer follows raw, so moving local time further down leaves the learned offset as it
    // was.
    queries->ntp_reply = [&](const std::string&) { return core::Result<NtpAnswer>(at(raw + learned)); };
    auto sync = make();

    ASSERT_TRUE(sync_once(sync).ok());
    EXPECT_EQ(offset.load(), 30'000);
    EXPECT_TRUE(output.errors.empty());
    EXPECT_TRUE(events.empty());

    learned = 30'001;  // not far enough from the current offset to replace it, yet beyond the alarm
    raw = T + 7;
    ASSERT_TRUE(sync_once(sync).ok());
    EXPECT_EQ(offset.load(), 30'000);
    ASSERT_EQ(output.errors, std::vector<std::string>{"🚨 CLOCK DRIFT ALARM: Local clock is 30.00 seconds off!"});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "time-sync-warning");
    // Two offsets meet in this payload. offset_seconds is the newly learned 30.001, which two
    // decimals show as 30.00, while the timestamp uses the stored offset, still 30'000 because
    // 30'001 is just 1 ms away from it. That makes T + 7 + 30'000.
    EXPECT_EQ(events[0].second, (Json{{"message", "System clock is 30.00s off"},
                                      {"offset_seconds", 30.001},
                                      {"threshold", 30},
                                      {"timestamp", T + 7 + 30'000},
                                      {"type", "clock_drift_warning"}}));
    // The text is checked as well because it fixes the order of the keys and the form of the
    // numbers, such as a threshold written 30 and not 30.0.
    EXPECT_EQ(core::dump_json(events[0].second),
              R"({"message":"System clock is 30.00s off","offset_seconds":30.001,"threshold":30,)"
              R"("timestamp":1700000030007,"type":"clock_drift_warning"})");

    ASSERT_TRUE(sync_once(sync).ok());
    EXPECT_EQ(events.size(), 2u) << "again while the offset stays beyond the threshold";

    // 75 s away from the stored offset, so this one does replace it, and the alarm must keep the
    // sign. The timestamp below therefore already uses -45'000.
    learned = -45'000;
    ASSERT_TRUE(sync_once(sync).ok());
    EXPECT_EQ(output.errors.back(), "🚨 CLOCK DRIFT ALARM: Local clock is -45.00 seconds off!");
    EXPECT_EQ(events.back().second["offset_seconds"], -45.0);
    EXPECT_EQ(core::dump_json(events.back().second["offset_seconds"]), "-45.0") << "a number with a fraction";
    EXPECT_EQ(events.back().second["timestamp"], T + 7 - 45'000) << "now_millis after the offset changed";
}

TEST_F(TimeSyncTest, WithNoSourceAtAllTheMachineClockIsUsedAndTheSyncSucceeds) {
    // Neither value starts where it should end, so the checks show that the fallback clears the
    // offset and stamps last_sync.
    offset = 7000;
    state.last_sync = 123;
    auto sync = make();
    ASSERT_TRUE(sync_once(sync).ok());

    EXPECT_EQ(offset.load(), 0);
    EXPECT_EQ(state.last_sync.load(), T);
    EXPECT_EQ(queries->count("http "), 6u) << "three in turn, then three at once";
    EXPECT_TRUE(output.has("⚠️  All time servers unavailable (NTP + 3 HTTP APIs attempted)"));
    EXPECT_TRUE(output.has("🔄 Continuing with local system time - trading functionality preserved"));
    EXPECT_EQ(output.count("⚡ Server 1 failed, trying next..."), 1u);
    EXPECT_EQ(output.count("⚡ Server 2 failed, trying next..."), 1u);
    EXPECT_EQ(output.count("⚡ Server 3 failed, trying next..."), 0u) << "not after the last one";

    // The fallback counts as a synchronisation: last_sync follows local time in the second run
    // too, though no source answered.
    raw = T + 60'000;
    ASSERT_TRUE(sync_once(sync).ok());
    EXPECT_EQ(state.last_sync.load(), T + 60'000);
    EXPECT_EQ(output.count("🔄 Continuing with local system time - trading functionality preserved"), 1u)
        << "the fallback lines are printed once per process";
}

TEST_F(TimeSyncTest, OneHttpServiceIsNotAskedTwice) {
    // With a single URL the parallel phase would just repeat the same question, so the fallback to
    // the machine's clock follows directly.
    config.http_urls = {"https://only/"};
    auto sync = make();
    ASSERT_TRUE(sync_once(sync).ok());
    EXPECT_EQ(queries->count("http "), 1u);
    EXPECT_FALSE(output.has("🔄 Trying all servers in parallel as fallback..."));
    EXPECT_FALSE(output.has("⚡ Server 1 failed, trying next..."));
    EXPECT_TRUE(output.has("⚠️  All time servers unavailable (NTP + 1 HTTP APIs attempted)"));
}

TEST_F(TimeSyncTest, TheParallelPhaseGetsTwelveSeconds) {
    offset = 4000;
    state.last_sync = 123;
    // The first question to each URL fails without delay, so the sequential phase takes no virtual
    // time and the 12 s start at zero. The answers would arrive after 20 s, too late to count.
    http_answers_only_in_parallel({T + 9000, T + 9000, T + 9000}, 20s);
    auto sync = make();
    auto outcome = core::test::spawn(io, sync.sync_time());
    core::VirtualClock::run_ready(io);

    // Still pending at 11.999 s and finished at 12 s: the two steps together pin the limit to the
    // millisecond.
    clock.run_for(io, 11'999ms);
    EXPECT_TRUE(outcome->pending());
    clock.run_for(io, 1ms);
    ASSERT_TRUE(outcome->finished());
    ASSERT_FALSE(outcome->error);
    // Running out of time is an error, whereas sources that all fail in time lead to success on
    // the machine's clock. That is why offset and last_sync keep their old values here.
    ASSERT_FALSE(outcome->value->ok());
    EXPECT_EQ(outcome->value->error(), "All time servers timed out after extended attempt");
    EXPECT_EQ(offset.load(), 4000) << "a timed-out synchronisation changes nothing";
    EXPECT_EQ(state.last_sync.load(), 123);
    EXPECT_FALSE(output.has("⚠️  All time servers unavailable (NTP + 3 HTTP APIs attempted)"));

    // Answers that come within the 12 s count.
    queries = std::make_shared<ScriptedQueries>(clock);
    http_answers_only_in_parallel({T + 9000, std::nullopt, T + 9000}, 11s);
    auto second = make();
    auto in_time = core::test::spawn(io, second.sync_time());
    // One URL fails and two agree on 9000. With all three replies in after 11 s, the phase ends at
    // once and does not wait out the rest of the 12 s.
    clock.run_for(io, 11s);
    ASSERT_TRUE(in_time->finished());
    EXPECT_TRUE(in_time->value->ok());
    EXPECT_EQ(offset.load(), 9000);
}

// ---------------------------------------------------------------- connectivity and the service

TEST_F(TimeSyncTest, ConnectivityIsConfirmedByTheFirstSiteThatAnswers) {
    auto sync = make();
    // The scripted sites answer without waiting, so the task is finished after run_ready() and its
    // value can be read. A script that waits would need a pending check first.
    auto run_test = [&] {
        auto outcome = core::test::spawn(io, sync.test_connectivity());
        core::VirtualClock::run_ready(io);
        return *outcome->value;
    };

    EXPECT_TRUE(run_test().ok());
    EXPECT_TRUE(output.lines.empty()) << "the first site answered: nothing to say";

    queries->reach_reply = [](const std::string& url) {
        return url == "https://probe-1/" ? core::Status::failure("timed out") : core::Status::success();
    };
    EXPECT_TRUE(run_test().ok());
    // Sites are numbered from 1. The line appears because an earlier site failed; when the first
    // one answered, nothing was printed.
    EXPECT_EQ(output.lines, (std::vector<std::string>{"🌐 Internet connectivity confirmed via endpoint 2"}));

    queries->reach_reply = [](const std::string&) { return core::Status::failure("offline"); };
    auto none = run_test();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "Unable to connect to any test endpoint - internet may be unavailable");
}

TEST_F(TimeSyncTest, WithoutInternetTheServiceWarnsTheFrontEndAndStops) {
    queries->reach_reply = [](const std::string&) { return core::Status::failure("offline"); };
    auto sync = make();
    auto service = core::test::spawn(io, sync.run());
    core::VirtualClock::run_ready(io);

    ASSERT_TRUE(service->finished());
    // Connectivity is tested before any time source is asked, and a failed test ends run() for
    // good, so no later cycle would ask either.
    EXPECT_EQ(queries->count("ntp "), 0u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "critical-error");
    EXPECT_EQ(events[0].second,
              (Json{{"action_required", "Check internet connection and restart app"},
                    {"error", "Unable to connect to any test endpoint - internet may be unavailable"},
                    {"message", "No internet connection - Trading app cannot function"},
                    {"type", "no_internet_critical"}}));
    // One calm line: the agent goes on trading on the machine's clock.
    EXPECT_EQ(output.lines,
              (std::vector<std::string>{"⏰ Clock not synchronised: no time source reachable (Unable to connect to any "
                                        "test endpoint - internet may be unavailable) - running on the system clock"}));
    EXPECT_EQ(offset.load(), 0);
}

// Empty lists in the settings: no server at all means no synchronisation and
// no alarm; no connectivity site means the servers are asked straight away.
TEST_F(TimeSyncTest, EmptySettingsTurnTheSynchronisationOffWithoutTheNoInternetBanner) {
    // The sites would fail if asked, so a probe made in spite of the empty list would show up as a
    // critical-error event.
    queries->reach_reply = [](const std::string&) { return core::Status::failure("offline"); };
    // A setting that is present but empty gives an empty list, while a missing one would keep the
    // defaults and so bring the real servers back.
    config = TimeSyncConfig::from_settings(
        {{"TIME_SYNC_NTP_SERVERS", ""}, {"TIME_SYNC_HTTP_URLS", ""}, {"TIME_SYNC_CONNECTIVITY_URLS", ""}});
    auto off = make();
    auto service = core::test::spawn(io, off.run());
    core::VirtualClock::run_ready(io);
    ASSERT_TRUE(service->finished());
    EXPECT_TRUE(events.empty()) << "no critical-error event";
    EXPECT_EQ(queries->count("reach "), 0u);
    EXPECT_EQ(queries->count("ntp "), 0u);
    EXPECT_EQ(queries->count("http "), 0u);
    EXPECT_TRUE(output.has("⏰ Time synchronisation is off (no time servers set) - using the system clock"));
    for (const auto& line : output.lines) EXPECT_EQ(line.find("NO INTERNET"), std::string::npos) << line;

    // The other two lists are still empty, so the one server is what turns the service on again.
    // Its script still fails, which does not matter here: the question itself is what counts.
    config.ntp_servers = {"ntp-a:123"};
    auto servers_only = make();
    auto running = core::test::spawn(io, servers_only.run());
    core::VirtualClock::run_ready(io);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(queries->count("reach "), 0u) << "nothing to test connectivity with";
    EXPECT_GE(queries->count("ntp "), 1u) << "the server is asked at once";
}

// Expects one connectivity test, a first synchronisation and, with no pause between them, cycle 1.
// Further cycles follow at fixed intervals, so the number of NTP questions is one more than
// cycles().
TEST_F(TimeSyncTest, TheServiceSyncsAtOnceRightAgainAndThenEvery900Seconds) {
    queries->ntp_reply = [](const std::string&) { return core::Result<NtpAnswer>(at(T + 5000)); };
    auto sync = make();
    auto service = core::test::spawn(io, sync.run());
    core::VirtualClock::run_ready(io);

    EXPECT_EQ(queries->count("reach "), 1u);
    EXPECT_EQ(queries->count("ntp "), 2u) << "the first synchronisation and the first cycle";
    EXPECT_EQ(sync.cycles(), 1);
    EXPECT_TRUE(output.has("⏰ Performing initial time synchronization..."));
    EXPECT_TRUE(output.has("✅ Time synchronized successfully! Offset: 5.00s"));

    // Nothing at 899 s and one more question at 900 s: the two steps pin the interval.
    clock.run_for(io, 899s);
    EXPECT_EQ(queries->count("ntp "), 2u);
    clock.run_for(io, 1s);
    EXPECT_EQ(queries->count("ntp "), 3u);
    // Cycle 2 has just run, so ten more intervals lead to cycle 12, the one that prints the
    // maintenance line.
    clock.run_for(io, 900s * 10);
    EXPECT_EQ(sync.cycles(), 12);
    EXPECT_EQ(output.count("✅ Time sync maintenance via NTP (#12 cycles)"), 1u);
    EXPECT_TRUE(service->pending()) << "the service runs for the life of the process";
}

TEST_F(TimeSyncTest, TheMaintenanceLineNamesHttpWhenTheOffsetIsZero) {
    // NTP does answer here, with exactly the local time. The line still says HTTP because its
    // wording follows from the offset being zero and not from the source used.
    queries->ntp_reply = [](const std::string&) { return core::Result<NtpAnswer>(at(T)); };
    auto sync = make();
    auto service = core::test::spawn(io, sync.run());
    // Cycle 1 runs at time zero, so 11 intervals are enough to reach cycle 12.
    clock.run_for(io, 900s * 11);
    EXPECT_EQ(sync.cycles(), 12);
    EXPECT_EQ(output.count("✅ Time sync maintenance via HTTP (#12 cycles)"), 1u);
}

TEST_F(TimeSyncTest, ADriftedFirstSynchronisationIsAWarning) {
    queries->ntp_reply = [](const std::string&) { return core::Result<NtpAnswer>(at(T + 45'000)); };
    auto sync = make();
    auto service = core::test::spawn(io, sync.run());
    core::VirtualClock::run_ready(io);
    // 45 s is beyond the 30 s threshold, so the warning takes the place of the success line,
    // although the synchronisation itself succeeded.
    EXPECT_TRUE(output.has("⚠️  WARNING: Clock is drifted by 45.00 seconds!"));
    EXPECT_FALSE(output.has("✅ Time synchronized successfully! Offset: 45.00s"));
}

TEST_F(TimeSyncTest, FailedCyclesAreCountedAndReportedAtTheThirdTenthAndFiftieth) {
    // Every HTTP answer comes too late for the 12 s of the parallel phase.
    bool failing = true;
    queries->http_reply = [&](const std::string&, int) {
        ScriptedQueries::Reply r;
        if (failing) {
            // The reply keeps its default error, so in the sequential phase each URL costs 20 s
            // and then fails. In the parallel phase the same delay runs into the 12 s limit, which
            // makes the synchronisation an error instead of a quiet fallback.
            r.delay = 20s;
        } else {
            r.time = T;
        }
        return r;
    };
    // The sequential phase waits for each URL too; with three URLs a failing
    // synchronisation takes 3 × 20 s + 12 s.
    constexpr auto kFailingSync = 72s;
    offset = 3000;
    auto sync = make();
    auto service = core::test::spawn(io, sync.run());
    // Covers the first synchronisation alone. sync_time() leaves the offset untouched when it
    // times out, so the 0 and the new last_sync below come from the service falling back to local
    // time.
    clock.run_for(io, kFailingSync);
    EXPECT_TRUE(output.has("⚠️  Time servers unavailable, using local system time"));
    EXPECT_EQ(offset.load(), 0);
    EXPECT_EQ(state.last_sync.load(), T);

    const std::string third = "⚠️  Time sync issues detected, increasing sync frequency";
    const std::string tenth = "⚠️  Persistent time sync issues, using local time";
    const std::string fiftieth = "⚠️  Long-term time sync degraded, consider checking network";

    // Cycle 1 runs from 72 s to 144 s. Cycle 2 starts 900 s after cycle 1 started, at 972 s, and
    // fails at 1044 s, exactly where this step stops. If the interval were counted from the end of
    // a cycle, there would be one failure here and not two.
    clock.run_for(io, kFailingSync + 900s);  // cycles 1 and 2
    EXPECT_EQ(sync.consecutive_failures(), 2u);
    EXPECT_FALSE(output.has(third));
    clock.run_for(io, 900s);
    EXPECT_EQ(sync.consecutive_failures(), 3u);
    EXPECT_EQ(output.count(third), 1u);

    // Six more cycles bring the count from 3 to 9, one short of the next report; the single cycle
    // after that must print it.
    clock.run_for(io, 900s * 6);
    EXPECT_EQ(sync.consecutive_failures(), 9u);
    EXPECT_FALSE(output.has(tenth));
    clock.run_for(io, 900s);
    EXPECT_EQ(output.count(tenth), 1u);

    // From 10 failures to 49, again stopping one short of the report.
    clock.run_for(io, 900s * 39);
    EXPECT_EQ(sync.consecutive_failures(), 49u);
    EXPECT_FALSE(output.has(fiftieth));
    clock.run_for(io, 900s);
    EXPECT_EQ(sync.consecutive_failures(), 50u);
    EXPECT_EQ(output.count(fiftieth), 1u);
    // Up to 55 failures. Each line belongs to one exact count, so none of them is printed again
    // while the row of failures goes on.
    clock.run_for(io, 900s * 5);
    EXPECT_EQ(output.count(third), 1u);
    EXPECT_EQ(output.count(tenth), 1u);
    EXPECT_EQ(output.count(fiftieth), 1u);

    // One good cycle resets the count; three more bad ones bring the first line back.
    failing = false;
    // The clock stands at the end of a failed cycle, so the next one starts 828 s from now. Its
    // answers come without delay, so it is over well before this step ends.
    clock.run_for(io, 900s);
    EXPECT_EQ(sync.consecutive_failures(), 0u);
    failing = true;
    clock.run_for(io, 900s * 3);
    EXPECT_EQ(sync.consecutive_failures(), 3u);
    EXPECT_EQ(output.count(third), 2u);
}

// ---------------------------------------------------------------- status

TEST(TimeSyncStatusTest, ReadsTheStateAgainstTheRawClock) {
    struct Case {
        std::int64_t offset;
        std::int64_t last_sync;  // relative to the raw clock; 0: never
        const char* message;
        bool synced;
        std::int64_t seconds_since;
    };
    // A synchronisation counts for less than 600 s: at 600'000 ms it has expired, at 599'999 ms it
    // is still good. Seconds are cut off and not rounded, so 1'999 ms gives 1, and -1 stands for
    // never. Drift starts beyond 30'000 ms in either direction, so 30'000 itself is accurate.
    const Case cases[] = {
        {0, 0, "Not synchronized", false, -1},
        {0, -600'000, "Not synchronized", false, 600},
        {0, -599'999, "Synchronized and accurate", true, 599},
        {30'000, -1'000, "Synchronized and accurate", true, 1},
        {31'000, -1'000, "Synchronized but drifted (31.0s)", true, 1},
        {-45'250, -1'999, "Synchronized but drifted (-45.2s)", true, 1},
    };
    for (const auto& c : cases) {
        std::atomic<std::int64_t> offset{c.offset};
        TimeSyncState state(offset);
        // 0 marks a clock that was never synchronised, so it must not be shifted by T like the
        // other rows; that would mean synchronised just now.
        state.last_sync = c.last_sync == 0 ? 0 : T + c.last_sync;
        const auto status = TimeSyncStatus::of(state, [] { return T; });
        EXPECT_EQ(status.message, c.message) << c.offset << " " << c.last_sync;
        EXPECT_EQ(status.is_synced, c.synced) << c.last_sync;
        EXPECT_EQ(status.seconds_since_sync, c.seconds_since) << c.last_sync;
        EXPECT_DOUBLE_EQ(status.offset_seconds, c.offset / 1000.0);
        EXPECT_EQ(status.is_drifted, c.offset > 30'000 || c.offset < -30'000);
    }
}

}  // namespace
}  // namespace vexarin::app

namespace vexarin::app {
namespace {

TEST(TimeSyncConfigSettings, ListsReplaceTheDefaultsOnlyWhenSet) {
    const TimeSyncConfig defaults = TimeSyncConfig::defaults();
    // With none of the keys present, each list has to equal its default.
    const TimeSyncConfig unchanged = TimeSyncConfig::from_settings({});
    EXPECT_EQ(unchanged.ntp_servers, defaults.ntp_servers);
    EXPECT_EQ(unchanged.http_urls, defaults.http_urls);
    EXPECT_EQ(unchanged.connectivity_urls, defaults.connectivity_urls);

    // Entries are separated by commas and trimmed, and blank ones are dropped, so the first value
    // gives two servers and not three. The empty connectivity setting replaces the default list
    // with an empty one, which makes the service skip the connectivity test.
    const TimeSyncConfig local = TimeSyncConfig::from_settings({{"TIME_SYNC_NTP_SERVERS", " 127.0.0.1:1230 , ,127.0.0.2:123"},
                                                                {"TIME_SYNC_HTTP_URLS", "http://127.0.0.1:8080/time"},
                                                                {"TIME_SYNC_CONNECTIVITY_URLS", ""}});
    EXPECT_EQ(local.ntp_servers, (std::vector<std::string>{"127.0.0.1:1230", "127.0.0.2:123"}));
    EXPECT_EQ(local.http_urls, (std::vector<std::string>{"http://127.0.0.1:8080/time"}));
    EXPECT_TRUE(local.connectivity_urls.empty());
}

}  // namespace
}  // namespace vexarin::app
