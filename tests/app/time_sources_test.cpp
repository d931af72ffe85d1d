/*
 * Checks which time sources are used by default and what a single question to an HTTP time service
 * gives. The first tests cover the server and URL lists and the way the time-zone database key
 * gets from the settings into them. The others send real requests to a local HttpTimeFake through
 * fetch_server_time and NetworkTimeQueries, with run() driving each request to its end. The fake
 * keeps its mode and its request counts between steps, so the order of steps within a test
 * matters.
 */
#include "app/time_sources.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/config_dir.hpp"
#include "app/settings.hpp"
#include "app/time_sync.hpp"
#include "core/async_test_util.hpp"
#include "support/http_time_fake.hpp"
#include "support/temp_home.hpp"

namespace vexarin::app {
namespace {

using namespace std::chrono_literals;
using testing::HttpTimeFake;

// Runs one task to its end on an event loop of its own. io.run() returns when no work is left, so
// the outcome is filled in by then; an exception thrown in the task is rethrown here and fails the
// calling test.
template <typename T>
T run(core::Task<T> task) {
    asio::io_context io;
    auto outcome = core::test::spawn(io, std::move(task));
    io.run();
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

// The total limit is a parameter because the timeout test needs one short enough to wait for in
// real time.
net::HttpClient client(std::chrono::milliseconds total = 10s) {
    net::HttpClientOptions o;
    o.total_timeout = total;
    o.connect_timeout = 2s;
    o.carries_credentials = false;  // as the agent's time clients
    return net::HttpClient(o);
}

TEST(TimeSources, DefaultLists) {
    const auto ntp = default_ntp_servers();
    ASSERT_EQ(ntp.size(), 4u);
    for (const auto& server : ntp) EXPECT_TRUE(server.ends_with(":123")) << server;
    EXPECT_EQ(ntp[0], "pool.ntp.org:123");

    const auto urls = default_http_time_urls("qulp");
    ASSERT_EQ(urls.size(), 4u);
    EXPECT_EQ(urls[0], "https://worldtimeapi.org/api/timezone/UTC");
    EXPECT_EQ(urls[1], "https://time.cloudflare.com/api/v1/time");
    EXPECT_EQ(urls[2], urls[0]) << "the third entry asks the world-time service again, over https";
    EXPECT_EQ(urls[3], "https://api.timezonedb.com/v2.1/get-time-zone?key=qulp&format=json&by=zone&zone=UTC");
    for (const auto& url : urls) EXPECT_TRUE(url.starts_with("https://")) << url;

    EXPECT_EQ(default_http_time_urls("").size(), 3u) << "no key, no time-zone database";
    // The key has to be percent-encoded: a bare & would end the key parameter, and "c=d" would
    // turn into a parameter of its own.
    EXPECT_EQ(default_http_time_urls("a b&c=d")[3],
              "https://api.timezonedb.com/v2.1/get-time-zone?key=a%20b%26c%3Dd&format=json&by=zone&zone=UTC");

    const auto probes = default_connectivity_urls();
    ASSERT_EQ(probes.size(), 3u);
    EXPECT_EQ(probes[0], urls[1]) << "the first probe is the edge network's time service";
    EXPECT_TRUE(probes[2].ends_with("/json"));
}

TEST(TimeSources, TimeZoneDbKeyComesFromTheSettingsAndSurvivesASave) {
    testing::TempHome home;
    // The configuration directory is cached, so the cache is dropped once the temporary home is in
    // place, and again at the end so that later tests do not go on using this home.
    core::reset_config_dir_cache_for_tests();
    // A missing key gives the built-in value, while a key that is present but empty stays empty.
    // The rest of the test depends on that difference.
    EXPECT_EQ(timezonedb_key_from_settings({}), "qulp");
    EXPECT_EQ(timezonedb_key_from_settings({{"TIMEZONEDB_API_KEY", "mine"}}), "mine");
    EXPECT_EQ(timezonedb_key_from_settings({{"TIMEZONEDB_API_KEY", ""}}), "") << "empty turns the service off";

    // Stores the empty value, after which the second update touches another key. If saving dropped
    // empty values, loading would bring the built-in key back and the list below would have four
    // URLs instead of three.
    ASSERT_TRUE(update_settings([](SettingsMap& m) {
                    m["TIMEZONEDB_API_KEY"] = "";
                    return core::Status::success();
                }).ok());
    // Any later settings change keeps it.
    ASSERT_TRUE(update_settings([](SettingsMap& m) {
                    m["TELEGRAM_CHAT_ID"] = "42";
                    return core::Status::success();
                }).ok());
    auto loaded = load_config_from_file();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_TRUE(loaded->count("TIMEZONEDB_API_KEY"));
    EXPECT_EQ(loaded->at("TIMEZONEDB_API_KEY"), "");
    EXPECT_EQ(TimeSyncConfig::defaults(timezonedb_key_from_settings(*loaded)).http_urls.size(), 3u);

    auto rendered = render_settings({});
    ASSERT_TRUE(rendered.ok());
    EXPECT_EQ(rendered->find("TIMEZONEDB"), std::string::npos) << "written only when present";
    core::reset_config_dir_cache_for_tests();
}

TEST(TimeSources, FetchReadsTheTimeOrSaysWhatWentWrong) {
    HttpTimeFake service;
    const auto c = client();

    service.set_json({{"unixtime", 1700000000}});
    auto time = run(fetch_server_time(c, service.url()));
    ASSERT_TRUE(time.ok()) << time.error();
    EXPECT_EQ(*time, 1'700'000'000'000);

    // The status is judged before the body: this answer is reported by its status line, not as
    // JSON without a timestamp.
    service.set_json({{"error", "busy"}}, 503);
    auto busy = run(fetch_server_time(c, service.url()));
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error(), "HTTP error: 503 Service Unavailable");

    // The parser's message is passed on without the "Request failed" prefix that transport errors
    // carry. The page is shorter than the 100-character preview, so it appears whole.
    service.set_mode(HttpTimeFake::Mode::Malformed);
    auto malformed = run(fetch_server_time(c, service.url()));
    ASSERT_FALSE(malformed.ok());
    EXPECT_EQ(malformed.error(),
              "Could not parse response as JSON or extract timestamp from text. Response: "
              "<html><body>time service unavailable</body></html>...");

    // An answer from another origin is followed like any redirect.
    service.set_json({{"epoch", 1700000001}});
    service.set_mode(HttpTimeFake::Mode::WrongOrigin);
    auto moved = run(fetch_server_time(c, service.url()));
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(*moved, 1'700'000'001'000);
    EXPECT_EQ(service.other_origin().request_count(), 1u);

    // Not with a key in the address (the time-zone database's).
    auto keyed = run(fetch_server_time(c, service.url() + "?key=tzdb-secret&format=json"));
    ASSERT_FALSE(keyed.ok());
    EXPECT_EQ(keyed.error(), "Request failed: redirect to another origin refused");
    // The count is still 1 from the request before, which shows that the refused redirect did not
    // reach the other origin. The error text alone would not prove that.
    EXPECT_EQ(service.other_origin().request_count(), 1u);
}

TEST(TimeSources, SilentAndSlowServicesEndInTheClientsTimeout) {
    HttpTimeFake service;
    service.set_json({{"unixtime", 1700000000}});
    const auto c = client(200ms);
    for (auto mode : {HttpTimeFake::Mode::Silent, HttpTimeFake::Mode::Slow}) {
        service.set_mode(mode);
        // An hour is far beyond the client's 200 ms, so nothing but its own limit can end the
        // request within the test.
        service.set_delay(1h);
        auto late = run(fetch_server_time(c, service.url()));
        ASSERT_FALSE(late.ok());
        EXPECT_TRUE(late.error().starts_with("Request failed: request timed out")) << late.error();
    }
}

TEST(TimeSources, TimeServicesSeeOurUserAgentConnectivityProbesDoNot) {
    HttpTimeFake service;
    service.set_json({{"unixtime", 1700000000}}, 200);
    NetworkTimeQueries queries;
    ASSERT_TRUE(run(queries.http_time(service.url())).ok());

    // As an answer to a time question this would be an error twice over, by its status and by its
    // body. reach() asks just whether anything answered.
    service.set_json({{"nothing", "here"}}, 404);
    auto probe = run(queries.reach(service.url("/")));
    EXPECT_TRUE(probe.ok()) << "any answer, whatever its status, shows the internet is there";

    const auto requests = service.server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("User-Agent"), "Vexarin/1.0");
    EXPECT_FALSE(requests[1].header("User-Agent").has_value());
}

}  // namespace
}  // namespace vexarin::app
