// Every request kind, answered by the worker that serves it, on the seeded
// store (see seeded_pool.hpp): the reply's value as a short text and, for
// the writes, what the write left in the file. The same table then checks
// that the other worker does not serve the kind: its caller sees the
// request dropped and nothing is written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database_pool/request_cases.hpp"

namespace vexarin::database_pool::test {
namespace {

class RequestKindTest : public SeededPoolTest, public ::testing::WithParamInterface<KindCase> {
protected:
    std::string ask_on(Channel channel) { return run(GetParam().ask(*pool_, channel)); }
    void setup() {
        if (!GetParam().setup_sql.empty()) side().exec(GetParam().setup_sql);
    }
};

TEST_P(RequestKindTest, IsAnsweredByItsWorker) {
    const auto& c = GetParam();
    setup();
    const std::vector<Channel> channels =
        c.served == Served::both ? std::vector{Channel::read, Channel::write}
                                 : std::vector{c.served == Served::read ? Channel::read : Channel::write};
    for (Channel channel : channels) {
        EXPECT_EQ(ask_on(channel), c.reply) << (channel == Channel::read ? "on the read channel" : "on the write channel");
    }
    if (!c.effect_sql.empty()) {
        EXPECT_EQ(text(c.effect_sql), c.effect);
    }
}

TEST_P(RequestKindTest, IsDroppedUnservedByTheOtherWorker) {
    const auto& c = GetParam();
    if (c.served == Served::both) GTEST_SKIP() << "served by both workers";
    setup();
    const std::string before = c.effect_sql.empty() ? "" : text(c.effect_sql);
    const Channel other = c.served == Served::read ? Channel::write : Channel::read;
    EXPECT_EQ(ask_on(other), "error: Database operation cancelled");
    if (!c.effect_sql.empty()) {
        EXPECT_EQ(text(c.effect_sql), before) << "the dropped request wrote";
    }
    // The worker goes on serving its own kinds.
    EXPECT_EQ(run(boxed_count(*pool_, other)), "trades=" + std::to_string(count("SELECT count(*) FROM trades")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RequestKindTest, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vexarin::database_pool::test
