// One feed connection (connect_and_listen) against the loopback feed: the
// subscription frame, how each way of ending gives its result, failures
// before the connection opens, which frames reach the message sink and in
// what order, strictly one handling at a time, the pong echo, the ping
// period, and the connected mark that belongs to the read loop that set it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "feed/feed_connection_fixture.hpp"

namespace vexarin::feed::test {
namespace {

using testing::FeedFrame;
using testing::LoopbackFeed;

// Each test spawns connect_and_listen, which makes one connection and returns its result without
// retrying, then plays the feed's side and drives the io_context until the outcome has finished.
// Call opened(id) before acting on a connection: it waits until the subscription has arrived and
// the manager is marked connected. Feed ids count the accepted connections from 0 within a test.
// Results are read from the outcome, delivered messages from the shared sink_. EndCase pairs one
// action of the feed with the error it must lead to, compared whole or, where the cause behind it
// varies, as a prefix.
struct EndCase {
    std::string name;
    std::function<void(LoopbackFeed&, LoopbackFeed::ConnectionId)> end;
    std::string error;  // empty: a success
    bool error_is_prefix = false;
};

// Only the phrase about keeping one connection turns a close frame into a failure; the code 1001
// with another reason still counts as a success. The phrase is found anywhere in the reason, and
// line breaks in it come back escaped. In the UTF-8 case the feed does not close at all: 0xc3
// opens a two-byte sequence that 0x28 cannot continue, and the client ends the connection itself.
TEST_F(FeedConnectionTest, EachWayAConnectionEndsGivesItsResultAndClearsTheMark) {
    const std::vector<EndCase> cases = {
        {"normal close", [](auto& f, auto id) { f.close_normally(id); }, ""},
        {"close frame without status", [](auto& f, auto id) { f.close_without_status(id); }, ""},
        {"close with another reason", [](auto& f, auto id) { f.close_with(id, 1001, "going away"); }, ""},
        {"duplicate connection", [](auto& f, auto id) { f.close_duplicate(id); },
         "DUPLICATE_CONNECTION: please keep only one websocket connection"},
        {"the phrase inside a longer reason",
         [](auto& f, auto id) { f.close_with(id, 1008, "Error: please keep only one websocket connection\r\nbye"); },
         "DUPLICATE_CONNECTION: Error: please keep only one websocket connection\\r\\nbye"},
        {"connection dropped", [](auto& f, auto id) { f.drop(id); }, "WebSocket message error: ", true},
        {"text that is not UTF-8", [](auto& f, auto id) { f.send_text(id, "{\"name\":\"\xc3\x28\"}"); },
         "WebSocket message error: ", true},
    };
    FeedClient& feed_client = client(feed_.url());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        auto outcome = spawn(feed_client.connect_and_listen());
        // The loop index doubles as the feed's connection id, which holds because each case opens
        // exactly one connection, in order.
        ASSERT_TRUE(opened(i));
        EXPECT_EQ(feed_.received(i).size(), 1u) << "only the subscription is sent";
        c.end(feed_, i);
        ASSERT_TRUE(drive([&] { return outcome->finished(); }));
        ASSERT_FALSE(outcome->error);
        const core::Status& result = *outcome->value;
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            if (c.error_is_prefix) {
                EXPECT_EQ(result.error().substr(0, c.error.size()), c.error) << result.error();
                EXPECT_GT(result.error().size(), c.error.size()) << "the cause is missing";
            } else {
                EXPECT_EQ(result.error(), c.error);
            }
        }
        EXPECT_FALSE(connected());
    }
    // Checked after all cases, so it also covers the malformed text frame: it ended its connection
    // without being handed on.
    EXPECT_TRUE(sink_->messages.empty());
}

TEST_F(FeedConnectionTest, FailuresBeforeTheConnectionOpensNameTheirStep) {
    // The refusal is armed once, before the loop. The first three URLs fail while being parsed and
    // never reach the feed, so it is still there for the fourth, the only case that dials feed_.
    // Moving another case that uses feed_.url() ahead of it would use the refusal up.
    feed_.refuse_next_upgrade(403);
    struct Case {
        std::string url;
        std::string error;  // a prefix
    };
    const std::vector<Case> cases = {
        {"feed.example.com/api/data", "Invalid URL: missing scheme"},
        {"https://feed.example.com/api/data", "Invalid URL: unsupported scheme \"https\""},
        {"wss://feed.example.com:99999/", "Invalid URL: invalid port number"},
        {feed_.url(), "Failed to connect to WebSocket: websocket upgrade refused with HTTP 403"},
        {LoopbackFeed::refused_url(), "Failed to connect to WebSocket: cannot connect to 127.0.0.1:"},
        {"ws://feed.example.invalid/api/data",
         "Failed to connect to WebSocket: plain ws:// is only allowed to a loopback host; use wss://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto outcome = spawn(client(c.url).connect_and_listen());
        ASSERT_TRUE(drive([&] { return outcome->finished(); }));
        ASSERT_FALSE(outcome->error);
        ASSERT_FALSE(*outcome->value);
        EXPECT_EQ(outcome->value->error().substr(0, c.error.size()), c.error) << outcome->value->error();
        EXPECT_EQ(manager().connection_id, 0u) << "never marked connected";
    }
    // The upgrade refused with 403 did reach the feed but does not count as a connection.
    EXPECT_EQ(feed_.connection_count(), 0u);
}

TEST_F(FeedConnectionTest, TextAndBytesThatAreUtf8ReachTheSinkInOrderOtherBytesAreDropped) {
    auto outcome = spawn(client(feed_.url()).connect_and_listen());
    ASSERT_TRUE(opened(0));
    const std::string buy = R"({"txType":"buy","mint":"Mint1","solAmount":0.5})";
    const std::string create_as_bytes = R"({"txType":"create","mint":"Mint2","name":"Ünïcode ✓"})";
    // The non-ASCII name shows that a binary frame is judged by whether its bytes are valid UTF-8,
    // not by whether they are ASCII.
    feed_.play(0, {
                      FeedFrame::text(buy),
                      FeedFrame::binary(create_as_bytes),
                      FeedFrame::binary("\xff\xfe{\"txType\":\"sell\"}"),
                      FeedFrame::ping("between"),
                      FeedFrame::binary(""),
                      FeedFrame::text("last"),
                  });
    // Six frames are played and four must arrive: the ping is no message, and 0xff can never occur
    // in UTF-8. Unlike malformed text, malformed bytes cost only their own frame, and an empty
    // binary frame is delivered as an empty string.
    ASSERT_TRUE(drive([&] { return sink_->messages.size() >= 4; }));
    feed_.close_normally(0);
    ASSERT_TRUE(drive([&] { return outcome->finished(); }));
    EXPECT_EQ(sink_->messages, (std::vector<std::string>{buy, create_as_bytes, "", "last"}));
    ASSERT_TRUE(outcome->value && *outcome->value);
}

// The payloads include both ends of the range: an empty one and one of 125 bytes, the most a
// WebSocket control frame may carry.
TEST_F(FeedConnectionTest, EveryPingOfTheFeedIsAnsweredOnceWithItsPayload) {
    auto outcome = spawn(client(feed_.url()).connect_and_listen());
    ASSERT_TRUE(opened(0));
    // Each check takes the next pong: a second answer to one ping would be
    // taken as the answer to the next and fail it.
    for (const std::string& payload : std::vector<std::string>{"first", "", "1700000000000", std::string(125, 'x')}) {
        EXPECT_TRUE(feed_.ping_and_expect_pong(0, payload));
    }
    EXPECT_EQ(feed_.pongs_received(0).size(), 4u);
    EXPECT_TRUE(sink_->messages.empty()) << "pings are not messages";
    EXPECT_TRUE(connected());
}

TEST_F(FeedConnectionTest, MessagesAreHandledOneAtATimeInArrivalOrder) {
    // The sink must be replaced before client() is called, because that is where the client is
    // given sink_; a later swap would leave it with the old one.
    sink_ = std::make_shared<RecordingSink>(clock_, 1s);
    auto outcome = spawn(client(feed_.url()).connect_and_listen());
    ASSERT_TRUE(opened(0));
    feed_.send_texts(0, {"m1", "m2", "m3"});
    while (sink_->finished < 3) {
        const int before = sink_->finished;
        ASSERT_TRUE(drive([&] { return sink_->in_flight > 0; })) << "handled " << before;
        // The delay runs on the virtual clock, so a handling stays in flight until this advance,
        // however long the test takes. Three of them add up to 3 s, well short of the first ping
        // at 20 s.
        clock_.advance(1s);
        ASSERT_TRUE(drive([&] { return sink_->finished > before; }));
        ASSERT_EQ(sink_->max_in_flight, 1) << "a message was handled before the previous one had finished";
    }
    EXPECT_EQ(sink_->messages, (std::vector<std::string>{"m1", "m2", "m3"}));
}

TEST_F(FeedConnectionTest, AFailingHandlerDoesNotStopTheFeed) {
    sink_->fail_with = "handler broke";
    auto outcome = spawn(client(feed_.url()).connect_and_listen());
    ASSERT_TRUE(opened(0));
    feed_.send_texts(0, {"one", "two"});
    // The sink counts a message as finished just before it throws, so a count of 2 proves that the
    // second was handled after the first had failed.
    ASSERT_TRUE(drive([&] { return sink_->finished == 2; }));
    EXPECT_TRUE(connected());
    EXPECT_TRUE(outcome->pending());
    feed_.close_normally(0);
    ASSERT_TRUE(drive([&] { return outcome->finished(); }));
    ASSERT_FALSE(outcome->error);
    EXPECT_TRUE(*outcome->value);
}

TEST_F(FeedConnectionTest, PingsEveryTwentySecondsButNotAtOnce) {
    auto outcome = spawn(client(feed_.url()).connect_and_listen());
    ASSERT_TRUE(opened(0));
    // The feed's ping is answered behind anything the client sent before it.
    ASSERT_TRUE(feed_.ping_and_expect_pong(0, "probe"));
    EXPECT_TRUE(feed_.pings_received(0).empty()) << "pinged on the interval's immediate tick";

    clock_.advance(19s);
    // Lets a ping that had come due be sent before the probe, so that the probe's pong would
    // arrive behind it and the check below would see it.
    core::VirtualClock::run_ready(runtime_->io);
    ASSERT_TRUE(feed_.ping_and_expect_pong(0, "probe"));
    EXPECT_TRUE(feed_.pings_received(0).empty()) << "pinged before 20 s";

    clock_.advance(1s);
    // The ping crosses a real socket, so the test waits for it before moving the clock again; each
    // advance then accounts for one ping, at 20 s and at 40 s.
    ASSERT_TRUE(drive([&] { return feed_.pings_received(0).size() == 1; }));
    clock_.advance(20s);
    ASSERT_TRUE(drive([&] { return feed_.pings_received(0).size() == 2; }));
    EXPECT_EQ(feed_.pings_received(0), (std::vector<std::string>{"", ""}));

    feed_.close_normally(0);
    ASSERT_TRUE(drive([&] { return outcome->finished(); }));
    EXPECT_EQ(clock_.sleepers(), 0u) << "the ping task outlived its connection";
}

TEST_F(FeedConnectionTest, AnEndingConnectionClearsOnlyItsOwnMark) {
    auto first = spawn(client(feed_.url()).connect_and_listen());
    ASSERT_TRUE(opened(0));
    // A window closes: the mark is reset while the first connection still runs.
    auto reset = spawn(mark_disconnected());
    // The mark must be seen down before the second client starts, otherwise opened(1) could be
    // satisfied by the mark the first connection left.
    ASSERT_TRUE(drive([&] { return reset->finished() && !connected(); }));

    auto second = spawn(client(feed_.url()).connect_and_listen());
    ASSERT_TRUE(opened(1));
    feed_.close_normally(0);
    ASSERT_TRUE(drive([&] { return first->finished(); }));
    // Both connections share one global manager. The first has ended by now, so a mark that is
    // still up can only be the second one's, and the first must have left it alone.
    auto active = spawn(clients_.back()->is_connection_active());
    ASSERT_TRUE(drive([&] { return active->finished(); }));
    EXPECT_TRUE(*active->value) << "the first connection's end marked the second one down";

    feed_.close_normally(1);
    ASSERT_TRUE(drive([&] { return second->finished(); }));
    EXPECT_FALSE(connected());
}

}  // namespace
}  // namespace vexarin::feed::test
