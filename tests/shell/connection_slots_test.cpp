// How connection slots are shared: general slots for anyone, reserved ones
// kept by connections that prove a secret, newcomers pushing out the oldest
// connection still on probation.
#include "shell/connection_slots.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vexarin::shell {
namespace {

class ConnectionSlotsTest : public ::testing::Test {
protected:
    // Admits a connection named `name`; its eviction is written down.
    std::unique_ptr<ConnectionSlots::Ticket> admit(const std::string& name) {
        return slots_->admit([this, name] { evicted_.push_back(name); });
    }

    std::shared_ptr<ConnectionSlots> slots_ = ConnectionSlots::create(4, 2);
    std::vector<std::string> evicted_;
};

TEST_F(ConnectionSlotsTest, GeneralSlotsFirstThenReservedOnProbationPushingOutTheOldest) {
    auto a = admit("a");
    auto b = admit("b");
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->on_probation());
    EXPECT_FALSE(b->on_probation());

    auto c = admit("c");
    auto d = admit("d");
    ASSERT_TRUE(c && d);
    EXPECT_TRUE(c->on_probation());
    EXPECT_EQ(slots_->reserved_in_use(), 2u);

    // Full: the oldest on probation makes room.
    auto e = admit("e");
    ASSERT_TRUE(e);
    EXPECT_EQ(evicted_, std::vector<std::string>{"c"});
    EXPECT_FALSE(c->prove()) << "pushed out already";
    c.reset();
    EXPECT_EQ(slots_->reserved_in_use(), 2u) << "the slot went on to the newcomer";

    // A proven connection keeps its slot; only probation is pushed out.
    EXPECT_TRUE(d->prove());
    EXPECT_FALSE(d->on_probation());
    auto f = admit("f");
    ASSERT_TRUE(f);
    EXPECT_EQ(evicted_, (std::vector<std::string>{"c", "e"}));
    EXPECT_TRUE(f->prove());
    EXPECT_FALSE(admit("g")) << "every slot held by anyone or by proven connections";
    EXPECT_EQ(evicted_.size(), 2u);

    // Slots come back as connections end.
    e.reset();
    f.reset();
    EXPECT_EQ(slots_->reserved_in_use(), 1u);
    a.reset();
    EXPECT_EQ(slots_->general_in_use(), 1u);
    auto h = admit("h");
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->on_probation()) << "a freed general slot is anyone's";
}

// A page's connection whose request has begun to arrive is not pushed out by
// silent newcomers, however many arrive before its header is read; only when
// no silent one is left does the oldest that has sent something give way.
TEST_F(ConnectionSlotsTest, SilentNewcomersPushOutSilentOnesBeforeOneThatHasSentItsRequest) {
    auto a = admit("a");
    auto b = admit("b");
    auto page = admit("page");
    auto silent = admit("silent");
    ASSERT_TRUE(page && silent && page->on_probation());
    page->heard();

    std::vector<std::unique_ptr<ConnectionSlots::Ticket>> newcomers;
    for (int i = 0; i < 5; ++i) newcomers.push_back(admit("n" + std::to_string(i)));
    EXPECT_EQ(evicted_, (std::vector<std::string>{"silent", "n0", "n1", "n2", "n3"}));
    EXPECT_TRUE(page->prove()) << "the page's connection kept its slot";
    EXPECT_FALSE(page->on_probation());

    // Every one on probation has sent something: the oldest of those goes.
    newcomers.back()->heard();
    auto last = admit("last");
    ASSERT_TRUE(last);
    EXPECT_EQ(evicted_.back(), "n4");
    newcomers.clear();
    last.reset();
    page.reset();
    EXPECT_EQ(slots_->reserved_in_use(), 0u);
}

// A request that has arrived but whose reader has not run yet counts as
// heard when a newcomer picks whom to push out.
TEST_F(ConnectionSlotsTest, AConnectionWithBytesWaitingIsNotTakenForASilentOne) {
    auto a = admit("a");
    auto b = admit("b");
    bool arrived = false;
    auto page = slots_->admit([this] { evicted_.push_back("page"); }, [&arrived] { return arrived; });
    auto silent = admit("silent");
    ASSERT_TRUE(page && page->on_probation());
    arrived = true;

    auto first = admit("first");
    auto second = admit("second");
    EXPECT_EQ(evicted_, (std::vector<std::string>{"silent", "first"}));
    EXPECT_TRUE(page->prove());
}

TEST(ConnectionSlots, WithoutReservedSlotsTheCapIsPlain) {
    auto slots = ConnectionSlots::create(2, 0);
    auto a = slots->admit([] {});
    auto b = slots->admit([] {});
    EXPECT_TRUE(a && b);
    EXPECT_FALSE(slots->admit([] {}));
    a.reset();
    EXPECT_TRUE(slots->admit([] {}));
}

}  // namespace
}  // namespace vexarin::shell
