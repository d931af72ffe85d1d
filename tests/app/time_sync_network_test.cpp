// The synchronisation against loopback fakes of the real sources.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/state.hpp"
#include "app/time_sync.hpp"
#include "core/async_test_util.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"
#include "support/http_time_fake.hpp"
#include "support/ntp_fake.hpp"

namespace vexarin::app {
namespace {

using namespace std::chrono_literals;
using testing::HttpTimeFake;
using testing::NtpFake;

// The raw clock is pinned to this instant, so a source that answers T + 5'000 must lead to an
// offset of exactly 5'000.
constexpr std::int64_t T = 1'700'000'000'000;

// Keeps printed lines and error lines apart and in order; has() looks for a whole line among the
// normal ones.
class Lines final : public TimeSyncOutput {
public:
    void line(std::string_view text) override { lines.emplace_back(text); }
    void error_line(std::string_view text) override { errors.emplace_back(text); }
    bool has(std::string_view text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
    std::vector<std::string> lines, errors;
};

class TimeSyncNetworkTest : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, so offset exists before state is bound
    // to it. A synchronisation stores its result through state, and the tests read it from offset.
    TimeSyncNetworkTest() : state(offset) {}

    // Runs one synchronisation over real sockets, while the waits that go through clock pass only
    // when a test advances it. The HTTP limits are real time.
    core::Status sync_with(TimeSyncConfig config) {
        NtpQueryOptions ntp;
        ntp.clock = &clock;
        ntp.raw_clock = [] { return T; };
        TimeSyncDeps deps;
        deps.clock = &clock;
        deps.raw_clock = [] { return T; };
        deps.events = [this](std::string_view event, const core::Json& payload) {
            events.emplace_back(std::string(event), payload);
        };
        deps.output = &output;
        deps.state = &state;
        TimeSync sync(std::move(config), std::make_shared<NetworkTimeQueries>(ntp, 10s, 2s), std::move(deps));
        auto outcome = core::test::spawn(io, sync.sync_time());
        // Real sockets: run until done (10 s of real time only if broken).
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        // An io_context that runs out of work stops and does nothing more until restart(), so work
        // posted later from another thread would be left lying. Turns of 20 ms let the loop look
        // at the deadline in between.
        while (outcome->pending() && std::chrono::steady_clock::now() < give_up) {
            if (io.stopped()) io.restart();
            io.run_one_for(20ms);
        }
        if (outcome->pending()) return core::Status::failure("never finished");
        if (outcome->error) std::rethrow_exception(outcome->error);
        return *outcome->value;
    }

    asio::io_context io;
    core::VirtualClock clock;
    std::atomic<std::int64_t> offset{0};
    TimeSyncState state;
    Lines output;
    std::vector<std::pair<std::string, core::Json>> events;
};

TEST_F(TimeSyncNetworkTest, AnNtpServerSetsTheOffset) {
    NtpFake ntp;
    // T + 45'000 is a whole number of seconds, so sending it without a fraction loses nothing and
    // the offset can be compared exactly.
    ntp.set_transmit_seconds(NtpFake::ntp_seconds(T + 45'000));
    HttpTimeFake unused;
    auto synced = sync_with({{ntp.server()}, {unused.url()}, {}});
    ASSERT_TRUE(synced.ok()) << synced.error();
    EXPECT_EQ(offset.load(), 45'000);
    EXPECT_EQ(state.last_sync.load(), T);
    EXPECT_EQ(unused.request_count(), 0u);
    // 45 s lies beyond the 30 s drift threshold, so a successful synchronisation still emits one
    // warning.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "time-sync-warning");
}

TEST_F(TimeSyncNetworkTest, AMalformedNtpAnswerFallsBackToTheHttpServicesInOrder) {
    NtpFake ntp;
    ntp.set_mode(NtpFake::Mode::Malformed);
    HttpTimeFake broken, good, never;
    broken.set_json({{"error", "down"}}, 500);
    good.set_json({{"unixtime", (T + 5'000) / 1000}});
    // An answer that would put the clock in 1970. The third service must not be asked once the
    // second has answered.
    never.set_json({{"unixtime", 1}});
    auto synced = sync_with({{ntp.server()}, {broken.url(), good.url(), never.url()}, {}});
    ASSERT_TRUE(synced.ok()) << synced.error();
    EXPECT_EQ(offset.load(), 5'000);
    // An NTP packet has at least 48 bytes, and the malformed answer is one short.
    EXPECT_TRUE(output.has("⚡ NTP server " + ntp.server() + " failed: Invalid NTP response size: 47"));
    EXPECT_TRUE(output.has("⚡ Server 1 failed, trying next..."));
    EXPECT_EQ(never.request_count(), 0u);
    EXPECT_EQ(good.server().requests().at(0).header("User-Agent"), "Vexarin/1.0");
}

TEST_F(TimeSyncNetworkTest, AllServicesAnsweringBadlyMeansTheMachineClock) {
    NtpFake ntp;
    ntp.set_mode(NtpFake::Mode::WrongEcho);  // ignored, so it ends in the (virtual) receive time-out
    HttpTimeFake malformed;
    malformed.set_mode(HttpTimeFake::Mode::Malformed);
    // A leftover offset, so that the final 0 shows a reset and not just the starting value.
    offset = 9'000;

    // The receive wait is on the virtual clock: let it expire once the request is out.
    std::thread advance([&] {
        // Waiting for the datagram blocks, hence the separate thread. The advance itself is posted
        // to the loop, so the clock is touched on the thread that runs the synchronisation.
        // Advancing before the request is out could come too early to end the receive wait.
        if (ntp.wait_for_datagrams(1)) asio::post(io, [&] { clock.advance(5s); });
    });
    auto result = sync_with({{ntp.server()}, {malformed.url(), malformed.url()}, {}});
    advance.join();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(offset.load(), 0);
    EXPECT_EQ(state.last_sync.load(), T);
    EXPECT_EQ(malformed.request_count(), 4u) << "both in turn, then both at once";
}

TEST(TimeSyncEvents, TheAppSinkEmitsThroughTheGivenHandleOrTheRegistry) {
    asio::io_context io;
    auto hub = std::make_shared<shell::EventHub>(io.get_executor());
    auto handle = std::make_shared<shell::AppHandle>(io.get_executor(), hub, nullptr, nullptr);
    std::vector<core::Json> seen;
    handle->listen("time-sync-warning", [&](const core::Json& payload) { seen.push_back(payload); });

    app_event_sink(handle)("time-sync-warning", core::Json{{"n", 1}});
    // The registry is shared by the whole process, so it is emptied before the case without a
    // handle and again at the end. Otherwise a later test could emit into this test's local
    // variables.
    state::set_app_handle(nullptr);
    app_event_sink(nullptr)("time-sync-warning", core::Json{{"n", 2}});  // no handle anywhere: dropped
    state::set_app_handle(handle);
    app_event_sink(nullptr)("time-sync-warning", core::Json{{"n", 3}});
    state::set_app_handle(nullptr);
    // The hub and the handle were given this loop's executor, so it runs before the payloads are
    // counted.
    io.run();

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["n"], 1);
    EXPECT_EQ(seen[1]["n"], 3);
}

}  // namespace
}  // namespace vexarin::app
