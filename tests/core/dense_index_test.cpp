// Dense numbering by first sight when every key hashes alike (the table must
// still tell keys apart, grow and start over) and with an ordinary hash
// reused across many lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/dense_index.hpp"

namespace vexarin::core {
namespace {

struct SameHash {
    std::size_t operator()(const std::string&) const noexcept { return 42; }
};

struct SpreadHash {
    std::size_t operator()(std::uint64_t k) const noexcept { return static_cast<std::size_t>(mix64(k)); }
};

TEST(DenseIndexTest, CollidingKeysAreToldApartAcrossGrowthAndStartsOver) {
    DenseIndex<std::string, SameHash> index;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        index.start_over();
        // Each round sees the keys in another order and one more of them.
        const int keys = 150 + round;
        for (int i = 0; i < keys; ++i) {
            const int key = (i * (round + 1) * 7) % keys;
            ASSERT_EQ(index.index_of("w" + std::to_string(key)), static_cast<std::uint32_t>(i)) << key;
        }
        for (int i = 0; i < keys; ++i) {
            const int key = (i * (round + 1) * 7) % keys;
            ASSERT_EQ(index.index_of("w" + std::to_string(key)), static_cast<std::uint32_t>(i)) << key;
        }
        EXPECT_EQ(index.size(), static_cast<std::uint32_t>(keys));
    }
}

TEST(DenseIndexTest, ALargeListLeavesNothingBehindForASmallOne) {
    DenseIndex<std::uint64_t, SpreadHash> index;
    index.start_over();
    for (std::uint64_t k = 0; k < 10'000; ++k) ASSERT_EQ(index.index_of(k * 3), k);
    index.start_over();
    EXPECT_EQ(index.index_of(9'999 * 3), 0u);
    EXPECT_EQ(index.index_of(0), 1u);
    EXPECT_EQ(index.index_of(9'999 * 3), 0u);
    EXPECT_EQ(index.size(), 2u);
}

}  // namespace
}  // namespace vexarin::core
