/*
 * Pins down what a receiver subscribed to one mint sees on the price bus, both against a receiver
 * of the whole bus and on its own. Tests publish to a bus of capacity 4 and read back through
 * drain, which never waits, or through a spawned recv. Those with a waiting receiver settle the
 * runtime first, so that recv is already waiting when they publish, cancel or drop the bus.
 */
#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "trading/price_bus.hpp"
#include "trading/trading_fixture.hpp"

namespace vexarin::trading::test {
namespace {

using Received = core::RecvResult<SharedPriceUpdate>;

void publish(PriceUpdateBus& bus, const std::string& mint, std::int64_t stamp = 0) {
    PriceUpdate update;
    update.mint = mint;
    update.timestamp = stamp;
    bus.publish(std::move(update));
}

// What a receiver gives without waiting, as text: "A@3" (mint@stamp),
// "lag 2", "closed".
std::vector<std::string> drain(auto& receiver) {
    std::vector<std::string> seen;
    while (auto next = receiver.try_recv()) {
        if (auto* u = std::get_if<SharedPriceUpdate>(&*next)) seen.push_back((*u)->mint + "@" + std::to_string(*(*u)->timestamp));
        else if (auto* lag = std::get_if<core::Lagged>(&*next)) seen.push_back("lag " + std::to_string(lag->missed));
        else {
            seen.push_back("closed");
            // Closed comes as a value, not as an empty result, so the loop's own condition would
            // not end on it.
            break;
        }
    }
    return seen;
}

// Lag lines stay whatever the mint, since a lag counts the lost updates of all tokens. "closed"
// matches neither prefix and is dropped, so the caller has to add it again.
std::vector<std::string> keep_only(std::vector<std::string> seen, const std::string& mint) {
    std::erase_if(seen, [&](const std::string& s) { return s.rfind(mint + "@", 0) != 0 && s.rfind("lag", 0) != 0; });
    return seen;
}

TEST(MintUpdates, ABusyReceiverSeesWhatAWholeBusReceiverKeepsOfItsMint) {
    struct Case {
        const char* name;
        std::vector<std::string> mints;
        bool close;
    };
    const std::vector<Case> cases = {
        {"within the capacity", {"A", "B", "A", "C"}, false},
        {"two lost, other tokens' included", {"A", "B", "A", "B", "A", "A"}, false},
        {"only other tokens", {"B", "C", "B"}, false},
        {"lost, then closed", {"A", "B", "B", "B", "B", "A", "A"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PriceUpdateBus bus(4);
        auto whole = bus.subscribe();
        auto mine = bus.subscribe_mint("A");
        std::int64_t stamp = 0;
        // Stamps run from 1, so the drained text shows which updates survived: A B A B A A leaves
        // stamps 3 to 6, and both sides read "lag 2", A@3, A@5, A@6.
        for (const auto& mint : c.mints) publish(bus, mint, ++stamp);
        if (c.close) bus.close();
        auto expected = keep_only(drain(whole), "A");
        if (c.close) expected.push_back("closed");
        EXPECT_EQ(drain(mine), expected);
    }
}

TEST(MintUpdates, AWaitingReceiverIsWokenOnlyByItsMintAndNeverLagsWhileIdle) {
    VirtualRuntime rt;
    PriceUpdateBus bus(4);
    auto mine = bus.subscribe_mint("A");
    EXPECT_EQ(bus.receiver_count(), 1u);
    EXPECT_TRUE(bus.wants_updates());
    auto outcome = rt.spawn(mine.recv());
    rt.settle();
    ASSERT_TRUE(outcome->pending());
    // Ten updates exceed the capacity of 4, so a waiting receiver that left them unread would
    // report a lag before the update stamped 42.
    for (int i = 0; i < 10; ++i) publish(bus, "B", i);
    EXPECT_EQ(core::VirtualClock::run_ready(rt.io), 0u) << "another token's update wakes nobody";
    ASSERT_TRUE(outcome->pending());
    publish(bus, "A", 42);
    rt.settle();
    ASSERT_TRUE(outcome->finished());
    auto* update = std::get_if<SharedPriceUpdate>(&*outcome->value);
    ASSERT_NE(update, nullptr) << "no lag: the ten were another token's, dropped while waiting";
    EXPECT_EQ(*(*update)->timestamp, 42);
}

TEST(MintUpdates, ACancelledWaitLosesNothingAndLeavesNoFalseLag) {
    VirtualRuntime rt;
    PriceUpdateBus bus(4);
    auto mine = bus.subscribe_mint("A");

    // Cancelled while nothing came: the other tokens' updates of the wait
    // count as seen, so the three after it (within the capacity) bring no lag.
    asio::cancellation_signal cancel;
    auto first = core::test::spawn(rt.io, mine.recv(), cancel.slot());
    rt.settle();
    for (int i = 0; i < 3; ++i) publish(bus, "B", 1 + i);
    cancel.emit(asio::cancellation_type::terminal);
    rt.settle();
    EXPECT_TRUE(first->aborted());
    for (int i = 0; i < 3; ++i) publish(bus, "B", 4 + i);
    // The fourth update since the cancel, which fills the capacity exactly. Had the three of the
    // wait counted as unread, seven would be pending and the drain would begin with "lag 3".
    publish(bus, "A", 9);
    EXPECT_EQ(drain(mine), (std::vector<std::string>{"A@9"}));

    // Cancelled after its update arrived: the update is delivered exactly once.
    asio::cancellation_signal cancel_late;
    auto second = core::test::spawn(rt.io, mine.recv(), cancel_late.slot());
    rt.settle();
    publish(bus, "A", 10);
    cancel_late.emit(asio::cancellation_type::terminal);
    rt.settle();
    std::size_t delivered = drain(mine).size();
    // The update may have completed the wait or stayed for the next read. Either is accepted; the
    // sum shows it was neither lost nor given twice.
    if (second->value) delivered += 1;
    EXPECT_EQ(delivered, 1u);
}

TEST(MintUpdates, AWaitingReceiverLearnsTheBusClosedAlsoWhenTheBusIsGone) {
    VirtualRuntime rt;
    auto bus = std::make_shared<PriceUpdateBus>(4);
    auto mine = bus->subscribe_mint("A");
    auto outcome = rt.spawn(mine.recv());
    rt.settle();
    // Drops the test's only pointer to the bus while the receiver lives on with its wait pending;
    // close() is not called first.
    bus.reset();
    rt.settle();
    ASSERT_TRUE(outcome->finished());
    EXPECT_TRUE(std::holds_alternative<core::Closed>(*outcome->value));
}

TEST(MintUpdates, TheBusCountsMintReceiversAndDropsUpdatesNobodyWants) {
    PriceUpdateBus bus(4);
    EXPECT_FALSE(bus.wants_updates());
    EXPECT_EQ(bus.publish(PriceUpdate{.mint = "A"}), 0u);
    {
        auto whole = bus.subscribe();
        auto mine = bus.subscribe_mint("A");
        EXPECT_EQ(bus.receiver_count(), 2u);
        // The returned count includes the receiver of mint A, although it then finds nothing to
        // read.
        EXPECT_EQ(bus.publish(PriceUpdate{.mint = "B"}), 2u);
        EXPECT_EQ(drain(mine), std::vector<std::string>{});
    }
    EXPECT_EQ(bus.receiver_count(), 0u);
    EXPECT_FALSE(bus.wants_updates());
}

}  // namespace
}  // namespace vexarin::trading::test
