// The SQLite library as the agent runs it: its memory statistics, whose one
// process-wide lock every allocation of every connection would take, are off
// from the first connection on.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

#include "database/database.hpp"
#include "database/rugpull_archive.hpp"
#include "support/temp_home.hpp"

namespace vexarin::database::test {
namespace {

// Exits 0 when the library counted none of the memory the connection's work
// allocated (its statistics were off), 1 when it counted some.
[[noreturn]] void exit_with_statistics_state(bool opened) {
    sqlite3_int64 current = 0;
    sqlite3_int64 highest = 0;
    ::sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highest, 0);
    std::_Exit(opened && current == 0 && highest == 0 ? 0 : 1);
}

// Each case runs in a process of its own (the library's settings hold only
// until it starts, once per process): the first connection is opened the way
// named, a little work is done on it, and the statistics are looked at.
struct FirstOpening {
    const char* name;
    bool (*open_and_work)(const std::filesystem::path& dir);
};

bool open_main_file(const std::filesystem::path& dir) {
    auto db = Database::open(dir / "vexarin.db");
    if (!db) return false;
    return db->get_config("some_key").ok();
}

bool open_rug_pull_archive(const std::filesystem::path& dir) {
    return RugPullsDatabase::open_at(dir / "rugpulls.db").ok();
}

const FirstOpening kFirstOpenings[] = {
    {"the main file", open_main_file},
    {"the rug-pull archive", open_rug_pull_archive},
};

TEST(SqliteLibraryTest, MemoryStatisticsAreOffWhicheverConnectionOpensFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const FirstOpening& first : kFirstOpenings) {
        SCOPED_TRACE(first.name);
        EXPECT_EXIT(
            {
                vexarin::testing::TempHome home;
                exit_with_statistics_state(first.open_and_work(home.path()));
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace vexarin::database::test
