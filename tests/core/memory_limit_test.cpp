// The memory the process may use: the lowest limit on its control group or a
// group above it (cgroup v2 and v1 layouts written into a scratch tree), no
// limit where none is set, and a group path that would leave the tree refused.
#include "core/memory_limit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace vexarin::core {
namespace {

namespace fs = std::filesystem;

// One MiB is 2^20 bytes, so 512 * MiB is the 536870912 written as text in the first case.
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// Creates the missing parent directories first, because an ofstream does not make them and a case
// may name a file several levels down. The added newline means the limit files end in one, so the
// reader under test has to accept "536870912\n" as a number.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

struct LimitCase {
    const char* name;
    std::string cgroup;                                 // /proc/self/cgroup
    std::vector<std::pair<std::string, std::string>> files;  // under the cgroup root
    // An empty optional stands for no limit at all, which is different from a limit of zero bytes.
    std::optional<std::uint64_t> limit;
};

TEST(CgroupMemoryLimit, TheLowestLimitOnTheWayUpCounts) {
    // This is 2^63 - 4096, the largest signed 64-bit value rounded down to a 4096-byte page. The
    // v1 layout reports it when no limit is set, so it must come back as no limit and not as a
    // huge number.
    const std::string v1_unlimited = "9223372036854771712";
    const LimitCase cases[] = {
        {"v2, own group", "0::/app.slice/agent\n", {{"app.slice/agent/memory.max", "536870912"}}, 512 * MiB},
        {"v2, a parent lower", "0::/app.slice/agent\n",
         {{"app.slice/agent/memory.max", "max"}, {"app.slice/memory.max", "268435456"}}, 256 * MiB},
        {"v2, no limit anywhere", "0::/app.slice/agent\n", {{"app.slice/agent/memory.max", "max"}}, std::nullopt},
        {"v2, container root", "0::/\n", {{"memory.max", "1073741824"}}, 1024 * MiB},
        {"v1 memory controller", "4:memory:/docker/abc\n2:cpu,cpuacct:/docker/abc\n0::/\n",
         {{"memory/docker/abc/memory.limit_in_bytes", "805306368"}, {"memory/memory.limit_in_bytes", v1_unlimited}},
         768 * MiB},
        {"v1 unlimited", "4:memory:/\n", {{"memory/memory.limit_in_bytes", v1_unlimited}}, std::nullopt},
        {"v1 beside v2: the lower", "4:memory:/a\n0::/b\n",
         {{"memory/a/memory.limit_in_bytes", "805306368"}, {"b/memory.max", "402653184"}}, 384 * MiB},
        {"unreadable value", "0::/x\n", {{"x/memory.max", "lots"}}, std::nullopt},
        {"a path leaving the tree", "0::/../../etc\n", {{"memory.max", "1048576"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scratch tree per case keeps limit files apart. A memory.max left at the root by
        // the container case would otherwise count as a parent's limit in a later v2 case.
        testing::TempHome scratch;
        const fs::path root = scratch.path() / "cgroup";
        write(scratch.path() / "self-cgroup", c.cgroup);
        // File names are relative to the group root. In the case with "/../../etc" the root itself
        // holds a 1 MiB limit, so the expected empty result shows that a refused path does not
        // fall back to the root's value.
        for (const auto& [file, value] : c.files) write(root / file, value);
        EXPECT_EQ(cgroup_memory_limit(scratch.path() / "self-cgroup", root), c.limit);
    }
}

TEST(CgroupMemoryLimit, NoGroupFileNoLimit) {
    testing::TempHome scratch;
    EXPECT_EQ(cgroup_memory_limit(scratch.path() / "missing", scratch.path()), std::nullopt);
}

TEST(UsableMemory, NeverMoreThanThePhysicalMemory) {
    const auto physical = physical_memory();
    ASSERT_TRUE(physical);
    const auto usable = usable_memory();
    ASSERT_TRUE(usable);
    EXPECT_LE(*usable, *physical);
    // Runs against the machine's real control group, so a limit may or may not exist. The
    // comparison with it is made only when there is one, while the physical bound above is checked
    // either way.
    if (const auto limit = cgroup_memory_limit()) {
        EXPECT_LE(*usable, *limit);
    }
}

}  // namespace
}  // namespace vexarin::core
