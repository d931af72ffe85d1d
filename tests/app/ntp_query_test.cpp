#include "app/ntp_query.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "core/async_test_util.hpp"
#include "support/ntp_fake.hpp"

namespace vexarin::app {
namespace {

using namespace std::chrono_literals;
using testing::NtpFake;

constexpr std::int64_t T = 1'700'000'000'000;  // whole seconds, so NTP loses nothing

// The query runs on a single-threaded io_context that this test drives: real
// socket events arrive as they come, while time-outs and latency are on a
// virtual clock that moves only when the test says so.
class NtpQueryTest : public ::testing::Test {
protected:
    NtpQueryTest() { fake.set_transmit_seconds(NtpFake::ntp_seconds(T)); }

    NtpQueryOptions options() {
        NtpQueryOptions o;
        o.clock = &clock;
        o.raw_clock = [this] { return raw; };
        return o;
    }

    std::shared_ptr<core::test::Outcome<core::Result<NtpAnswer>>> start(std::string server = {}) {
        return core::test::spawn(io, ntp_query(server.empty() ? fake.server() : server, options()));
    }

    // Runs the context until `done` holds; gives up after 10 s of real time
    // (only a broken implementation gets there).
    void drive_until(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            if (io.stopped()) io.restart();
            io.run_one_for(20ms);
        }
    }

    core::Result<NtpAnswer> finish(const std::shared_ptr<core::test::Outcome<core::Result<NtpAnswer>>>& query) {
        drive_until([&] { return query->finished(); });
        if (!query->finished()) return core::Error{"query never finished"};
        if (query->error) std::rethrow_exception(query->error);
        return *query->value;
    }

    // Sent and seen by the fake, with the virtual clock not yet moved.
    void until_requested(std::size_t count = 1) {
        drive_until([&] { return fake.wait_for_requests(count, 0ms); });
        ASSERT_TRUE(fake.wait_for_requests(count, 0ms));
    }

    asio::io_context io;
    core::VirtualClock clock;
    std::int64_t raw = T + 250;
    NtpFake fake;
};

TEST_F(NtpQueryTest, AnHonestAnswerGivesTheServerTimeInWholeSeconds) {
    auto answer = finish(start());
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->server_time_millis, T);
    EXPECT_EQ(answer->latency_millis, 0);

    // The request: client mode, version 3, nothing but our random stamp in the transmit field.
    ASSERT_TRUE(finish(start()).ok());
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        ASSERT_EQ(r.size(), 48u);
        EXPECT_EQ(r[0], 0x1B);
        EXPECT_TRUE(std::all_of(r.begin() + 1, r.begin() + 40, [](unsigned char b) { return b == 0; }));
        EXPECT_FALSE(std::all_of(r.begin() + 40, r.end(), [](unsigned char b) { return b == 0; }));
    }
    EXPECT_FALSE(std::equal(requests[0].begin() + 40, requests[0].end(), requests[1].begin() + 40))
        << "each request carries a fresh stamp";
}

TEST_F(NtpQueryTest, OnlyTheAnswerFromTheAskedAddressThatEchoesOurStampCounts) {
    // Each forged datagram arrives first and carries another time; the honest
    // answer that follows it is the one taken.
    for (auto mode : {NtpFake::Mode::WrongOrigin, NtpFake::Mode::WrongEcho}) {
        fake.set_mode(mode);
        fake.set_transmit_seconds(NtpFake::ntp_seconds(T + 3'600'000));
        fake.set_then_honest(true, NtpFake::ntp_seconds(T));
        auto answer = finish(start());
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer->server_time_millis, T) << "mode " << static_cast<int>(mode);
    }
}

TEST_F(NtpQueryTest, WithoutAnAcceptableAnswerTheReceiveTimesOutAfterFiveSeconds) {
    struct Case {
        NtpFake::Mode mode;
        const char* what;
    };
    for (const Case c : {Case{NtpFake::Mode::Silent, "silent"}, Case{NtpFake::Mode::WrongOrigin, "wrong origin"},
                         Case{NtpFake::Mode::WrongEcho, "wrong echo"}}) {
        NtpFake server;
        server.set_mode(c.mode);
        server.set_transmit_seconds(NtpFake::ntp_seconds(T));
        auto query = start(server.server());
        drive_until([&] { return server.wait_for_requests(1, 0ms); });
        ASSERT_TRUE(server.wait_for_requests(1, 0ms)) << c.what;
        if (c.mode != NtpFake::Mode::Silent) {
            ASSERT_TRUE(server.wait_for_datagrams(1)) << c.what;
        }

        clock.advance(4999ms);
        core::VirtualClock::run_ready(io);
        EXPECT_TRUE(query->pending()) << c.what << ": nothing acceptable came, and time is not up";

        clock.advance(1ms);
        auto answer = finish(query);
        ASSERT_FALSE(answer.ok()) << c.what;
        EXPECT_EQ(answer.error(), "Failed to receive NTP response: timed out") << c.what;
    }
}

TEST_F(NtpQueryTest, MalformedAnswers) {
    fake.set_mode(NtpFake::Mode::Malformed);
    fake.set_malformed_length(47);
    auto short_answer = finish(start());
    ASSERT_FALSE(short_answer.ok());
    EXPECT_EQ(short_answer.error(), "Invalid NTP response size: 47");

    fake.set_malformed_length(60);  // a longer datagram is read as its first 48 bytes
    auto long_answer = finish(start());
    ASSERT_TRUE(long_answer.ok()) << long_answer.error();
    EXPECT_EQ(long_answer->server_time_millis, T);

    fake.set_mode(NtpFake::Mode::Honest);
    fake.set_transmit_seconds(1000);  // before 1970: counts as 0
    auto ancient = finish(start());
    ASSERT_FALSE(ancient.ok());
    EXPECT_EQ(ancient.error(), "NTP timestamp seems invalid: 0 (diff: 1700000000250ms)");
}

TEST_F(NtpQueryTest, AnAnswerMoreThanTenYearsAwayIsNotBelieved) {
    raw = T;
    fake.set_transmit_seconds(NtpFake::ntp_seconds(T + kNtpMaxSkewMillis));
    auto edge = finish(start());
    ASSERT_TRUE(edge.ok()) << edge.error();
    EXPECT_EQ(edge->server_time_millis, T + kNtpMaxSkewMillis);

    fake.set_transmit_seconds(NtpFake::ntp_seconds(T - kNtpMaxSkewMillis - 1000));
    auto beyond = finish(start());
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error(), "NTP timestamp seems invalid: 1384639999000 (diff: 315360001000ms)");
}

TEST_F(NtpQueryTest, ASlowAnswerIsUsedWithItsLatency) {
    fake.set_mode(NtpFake::Mode::Slow);
    auto query = start();
    until_requested();
    clock.advance(1500ms);
    fake.release();
    auto answer = finish(query);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->server_time_millis, T);
    EXPECT_EQ(answer->latency_millis, 1500);
}

TEST_F(NtpQueryTest, AddressProblems) {
    auto v6_only = finish(start("::1:123"));
    ASSERT_FALSE(v6_only.ok());
    EXPECT_EQ(v6_only.error(), "No IPv4 address found for ::1:123");

    auto bad_port = finish(start("127.0.0.1:no-such-service"));
    ASSERT_FALSE(bad_port.ok());
    EXPECT_TRUE(bad_port.error().starts_with("Failed to resolve 127.0.0.1:no-such-service: ")) << bad_port.error();
}

}  // namespace
}  // namespace vexarin::app
