/*
 * Checks a series tail that keeps the newest three values of a series while answering for the
 * whole one: its length, and its values by their original positions. A helper builds series of
 * known values, and each tail is compared with the series it was made from. Equality is tested
 * separately and rests on the kept values and the total length.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "model/series_tail.hpp"

namespace vexarin::model {
namespace {

using Tail = SeriesTail<double, 3>;

std::vector<double> counting(std::size_t n) {
    std::vector<double> out(n);
    // Each value differs, so a read from the wrong position shows.
    for (std::size_t i = 0; i < n; ++i) out[i] = 10.0 * static_cast<double>(i);
    return out;
}

// Shorter, as long as and much longer than the tail: every position kept
// reads what the whole series holds there.
TEST(SeriesTailTest, KeepsTheNewestEntriesAtTheirPositionsAndTheTotal) {
    struct Case {
        std::size_t total;
        std::size_t kept;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{4, 3}, Case{1500, 3}}) {
        const auto whole = counting(c.total);
        const Tail tail(whole);
        EXPECT_EQ(tail.size(), c.total);
        EXPECT_EQ(tail.empty(), c.total == 0);
        EXPECT_EQ(tail.kept(), c.kept);
        EXPECT_EQ(tail.first_kept(), c.total - c.kept);
        // With 1500 values first_kept() is 1497, and positions 1497 to 1499 are read.
        for (std::size_t i = tail.first_kept(); i < c.total; ++i) EXPECT_EQ(tail[i], whole[i]) << c.total << " at " << i;
        if (c.total > 0) {
            EXPECT_EQ(tail.back(), whole.back());
        }
    }
}

TEST(SeriesTailTest, EqualWhenTheWholeSeriesEndAlikeAndHaveOneLength) {
    auto other_start = counting(10);
    other_start[0] = -1.0;  // outside the tail
    auto other_end = counting(10);
    // Ten values keep positions 7 to 9, so a change at 8 counts.
    other_end[8] = -1.0;
    EXPECT_EQ(Tail(counting(10)), Tail(other_start));
    EXPECT_NE(Tail(counting(10)), Tail(other_end));
    EXPECT_NE(Tail(counting(10)), Tail(counting(11)));
    // Same newest entries, other length.
    EXPECT_NE(Tail(std::vector<double>{0.0, 5.0, 6.0, 7.0}), Tail(std::vector<double>{5.0, 6.0, 7.0}));
    EXPECT_EQ(Tail(std::vector<double>{}), Tail());
}

}  // namespace
}  // namespace vexarin::model
