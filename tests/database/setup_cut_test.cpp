// A set-up cut short at any of its writes, as when the agent is killed while
// it creates or upgrades its file, leaves either no file or one that the next
// set-up recognises as the agent's and completes: from no file, from an empty
// file the set-up takes, and from an older file of the agent's that it
// upgrades. The cut set-up runs in a process of its own (vexarin_setup_cut),
// which ends right before or right after the chosen write.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "database/file_check.hpp"
#include "db_test_util.hpp"
#include "older_files.hpp"
#include "support/program_run.hpp"

namespace vexarin::database::test {
namespace {

namespace fs = std::filesystem;

constexpr int kCutStatus = 86;

testing::ProgramRun set_up_cut_at(const fs::path& file, long write, bool after) {
    std::vector<std::string> args{file.string(), std::to_string(write)};
    if (after) args.emplace_back("after");
    return testing::run_program(VEXARIN_SETUP_CUT, args);
}

class SetupCutTest : public DatabaseTest {};

TEST_F(SetupCutTest, ASetUpCutAtAnyWriteLeavesAFileTheNextSetUpCompletes) {
    struct Start {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool older_rows;
    };
    const std::vector<Start> starts{
        {"no file", [](const fs::path&) {}, false},
        {"an empty file", [](const fs::path& f) { std::ofstream(f, std::ios::binary); }, false},
        {"an older file of the agent's", [](const fs::path& f) { exec_raw(f, older_agent_tables()); }, true},
    };
    const fs::path reference = home_.path() / "reference.db";
    ASSERT_TRUE(open_fresh(reference).ok());
    const auto complete = schema_objects(reference);

    int dir_number = 0;
    auto fresh_place = [&](const Start& start) {
        const fs::path dir = home_.path() / ("case" + std::to_string(dir_number++));
        fs::create_directories(dir);
        const fs::path file = dir / "vexarin.db";
        start.make(file);
        return file;
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        const auto whole = set_up_cut_at(fresh_place(start), 0, false);
        ASSERT_EQ(whole.exit_status, 0) << whole.output;
        const long writes = std::stol(whole.output);
        ASSERT_GT(writes, 0);

        // Every one of the last writes (the commits, the switch to WAL and
        // the closing that precedes the renaming are there), and every few
        // before them.
        constexpr long kEveryLast = 10;
        constexpr long kStride = 7;
        std::vector<long> cuts;
        for (long n = 1; n < writes - kEveryLast; n += kStride) cuts.push_back(n);
        for (long n = std::max(1L, writes - kEveryLast); n <= writes; ++n) cuts.push_back(n);
        for (const long n : cuts) {
            for (const bool after : {false, true}) {
                if (after && n < writes) continue;  // after write n is before write n + 1
                SCOPED_TRACE("cut " + std::string(after ? "after" : "before") + " write " + std::to_string(n) +
                             " of " + std::to_string(writes));
                const fs::path file = fresh_place(start);
                const auto cut = set_up_cut_at(file, n, after);
                ASSERT_EQ(cut.exit_status, kCutStatus) << cut.output;

                // The next set-up, as the setup command runs it: the file
                // check, then the opening that completes the file.
                const auto checked = check_database_file(file);
                ASSERT_TRUE(checked.ok()) << checked.error();
                {
                    auto db = open_fresh(file);
                    ASSERT_TRUE(db.ok()) << db.error();
                }
                EXPECT_EQ(schema_objects(file), complete);
                EXPECT_EQ(count_of(file, "PRAGMA application_id"), kVexarinApplicationId);
                EXPECT_EQ(raw(file).execAndGet("PRAGMA integrity_check").getString(), "ok");
                EXPECT_EQ(raw(file).execAndGet("PRAGMA journal_mode").getString(), "wal");
                if (start.older_rows) {
                    EXPECT_EQ(count_of(file, "SELECT COUNT(*) FROM trades WHERE id = 'old-trade'"), 1);
                    EXPECT_EQ(raw(file).execAndGet("SELECT value FROM config WHERE key = 'initial_balance_simulation'")
                                  .getString(),
                              "7.5");
                }
                EXPECT_FALSE(fs::exists(file.string() + ".vexarin-setup")) << "the cut build's file stays";
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

}  // namespace
}  // namespace vexarin::database::test
