/*
 * Checks the price bus as a broadcast: an update goes only to receivers already subscribed, which
 * share one object, and a receiver that falls behind is told how many it missed. The last test
 * drives the bus from the radar, through a listener registered by the trading system's services.
 */
#include <gtest/gtest.h>

#include <variant>

#include "radar/token_update_seam.hpp"
#include "trading/price_bus.hpp"
#include "trading/trading_fixture.hpp"
#include "trading/trading_system_wiring.hpp"

namespace vexarin::trading::test {
namespace {

// Empty means that no update came next: nothing pending, a lag or a close alike. A lag is used up
// by this read, so a test that cares about it calls try_recv itself.
std::optional<SharedPriceUpdate> next_update(PriceUpdateReceiver& rx) {
    auto got = rx.try_recv();
    if (!got) return std::nullopt;
    if (auto* update = std::get_if<SharedPriceUpdate>(&*got)) return *update;
    return std::nullopt;
}

TEST(PriceBus, AnUpdateBeforeAnySubscriberIsDropped) {
    PriceUpdateBus bus;
    EXPECT_EQ(bus.capacity(), 2048u);
    EXPECT_FALSE(bus.wants_updates());
    EXPECT_EQ(bus.publish(price_update_from_token(token("early", 50.0), kNow)), 0u);
    auto rx = bus.subscribe();
    EXPECT_FALSE(rx.try_recv());
    bus.publish(price_update_from_token(token("late", 50.0), kNow));
    auto got = next_update(rx);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->mint, "late");
}

TEST(PriceBus, EveryReceiverSharesOneUpdate) {
    PriceUpdateBus bus;
    auto first = bus.subscribe();
    auto second = bus.subscribe();
    EXPECT_EQ(bus.publish(price_update_from_token(token("MintAAAA", 42.0), kNow)), 2u);
    auto a = next_update(first);
    auto b = next_update(second);
    ASSERT_TRUE(a && b);
    // Compares the pointers, not the contents: both receivers hold the very same object.
    EXPECT_EQ(a->get(), b->get());
    EXPECT_EQ((*a)->source, std::string(RADAR_SOURCE));
    EXPECT_EQ((*a)->timestamp, kNow);
    ASSERT_TRUE((*a)->token);
    EXPECT_EQ((*a)->token->comprehensive_score, 42.0);
}

TEST(PriceBus, AReceiverBehindByOneMoreThanTheCapacityMissesOneAndKeepsTheNewest) {
    PriceUpdateBus bus;
    auto rx = bus.subscribe();
    // Mints "0" to "2048" are 2049 updates for 2048 places, so only "0" is lost and the reads
    // after the lag start at "1".
    for (int i = 0; i < 2049; ++i) bus.publish(price_update_from_token(token(std::to_string(i), 50.0), kNow));
    auto lag = rx.try_recv();
    ASSERT_TRUE(lag);
    ASSERT_TRUE(std::holds_alternative<core::Lagged>(*lag));
    EXPECT_EQ(std::get<core::Lagged>(*lag).missed, 1u);
    for (int i = 1; i < 2049; ++i) {
        auto got = next_update(rx);
        ASSERT_TRUE(got);
        ASSERT_EQ((*got)->mint, std::to_string(i));
    }
    EXPECT_FALSE(rx.try_recv());
}

// The radar feeds the bus in-process once the trading system registered it:
// a rebuilt token reaches every receiver; with no receiver nothing is built.
TEST(PriceBus, TheRadarsTokenUpdatesReachTheBusInProcess) {
    auto bus = std::make_shared<PriceUpdateBus>();
    runtime::Runtime rt;
    // A fixed clock lets the update's timestamp be compared exactly with kNow below.
    rt.now_millis = [] { return kNow; };
    TradingSystemServices services = production_trading_system_services(rt, TradingPlugs{});
    services.feed_price_bus(bus);
    ASSERT_TRUE(radar::token_update_listener_set());

    radar::tell_token_updated(token("unheard", 50.0));  // nobody subscribed yet
    auto rx = bus->subscribe();
    radar::tell_token_updated(token("MintAAAA", 61.0));
    auto got = next_update(rx);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->mint, "MintAAAA");
    EXPECT_EQ((*got)->timestamp, kNow);
    EXPECT_FALSE(rx.try_recv());
    // The listener is not owned by this test's objects, so it is taken out here; left in place, it
    // would still be set for later tests.
    radar::set_token_update_listener(nullptr);
}

}  // namespace
}  // namespace vexarin::trading::test
