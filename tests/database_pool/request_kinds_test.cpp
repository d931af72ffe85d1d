// Every job, answered by the worker it names, on the seeded store (see
// seeded_pool.hpp): the reply's value as a short text and, for the writes,
// what the write left in the file. That a job cannot reach the other
// worker's queue is shown at compile time (job_types_test.cpp).

#include <gtest/gtest.h>

#include <string>

#include "database_pool/request_cases.hpp"

namespace vexarin::database_pool::test {
namespace {

class RequestKindTest : public SeededPoolTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(RequestKindTest, IsAnsweredByItsWorker) {
    const auto& c = GetParam();
    if (!c.setup_sql.empty()) side().exec(c.setup_sql);
    EXPECT_EQ(run(c.ask(*pool_)), c.reply);
    if (!c.effect_sql.empty()) {
        EXPECT_EQ(text(c.effect_sql), c.effect);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RequestKindTest, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vexarin::database_pool::test
