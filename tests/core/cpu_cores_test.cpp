#include "core/cpu_cores.hpp"

#include <sched.h>

#include <gtest/gtest.h>

#include <thread>

namespace vexarin::core {
namespace {

// A process started with `taskset -c 0` sees one core, however many the
// machine has: the pools are sized by the mask, not by the machine.
TEST(UsableCores, FollowTheAffinityMask) {
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(usable_cores(), static_cast<std::size_t>(CPU_COUNT(&original)));

    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu) {
        if (CPU_ISSET(cpu, &original)) first = cpu;
    }
    ASSERT_GE(first, 0);
    // On a thread of its own, so the test's thread keeps its mask.
    std::size_t seen = 0;
    std::thread narrowed([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) return;
        seen = usable_cores();
    });
    narrowed.join();
    EXPECT_EQ(seen, 1u);
}

}  // namespace
}  // namespace vexarin::core
