// Which existing files the set-up may take as the main database: an empty
// one, or one that is already this agent's; any other SQLite file belongs to
// another program and is refused with its bytes untouched.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "database/file_check.hpp"
#include "db_test_util.hpp"

namespace vexarin::database::test {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> bytes_of(const fs::path& file) {
    if (!fs::exists(file)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The file and its three side files, as they stand.
std::vector<std::optional<std::string>> file_state(const fs::path& file) {
    std::vector<std::optional<std::string>> state;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) state.push_back(bytes_of(file.string() + suffix));
    return state;
}

std::int64_t application_id_of(const fs::path& file) {
    auto db = raw(file);
    return db.execAndGet("PRAGMA application_id").getInt64();
}

class FileCheckTest : public DatabaseTest {};

TEST_F(FileCheckTest, OnlyAnEmptyFileOrTheAgentsOwnDatabaseIsTaken) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool taken;
    };
    const std::vector<Case> cases{
        {"no file yet", [](const fs::path&) {}, true},
        {"a file of zero bytes", [](const fs::path& f) { std::ofstream(f, std::ios::binary); }, true},
        {"an SQLite file without a table", [](const fs::path& f) { exec_raw(f, "PRAGMA user_version = 7"); }, true},
        {"the agent's database",
         [](const fs::path& f) {
             forget_schema_setups_for_testing();
             ASSERT_TRUE(Database::open(f).ok());
         },
         true},
        // Written before the agent marked its files: known by its tables.
        {"the agent's database from before its mark",
         [](const fs::path& f) {
             forget_schema_setups_for_testing();
             ASSERT_TRUE(Database::open(f).ok());
             exec_raw(f, "PRAGMA application_id = 0");
         },
         true},
        {"another program's trades table", [](const fs::path& f) { exec_raw(f, "CREATE TABLE trades(a, b)"); }, false},
        {"another program's tables with one named like ours",
         [](const fs::path& f) {
             exec_raw(f, "CREATE TABLE tokens_metadata(mint TEXT, uri TEXT, fetched_at INTEGER); "
                         "CREATE TABLE notes(body TEXT)");
         },
         false},
        {"a view alone", [](const fs::path& f) { exec_raw(f, "CREATE VIEW v AS SELECT 1"); }, false},
        {"the agent's tables under another program's mark",
         [](const fs::path& f) {
             forget_schema_setups_for_testing();
             ASSERT_TRUE(Database::open(f).ok());
             exec_raw(f, "PRAGMA journal_mode = DELETE; PRAGMA application_id = 1234");
         },
         false},
        {"a text file", [](const fs::path& f) { std::ofstream(f, std::ios::binary) << "my notes\n"; }, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path f = home_.path() / ("case" + std::to_string(n++) + ".db");
        c.make(f);
        const auto before = file_state(f);
        const auto checked = check_database_file(f);
        EXPECT_EQ(checked.ok(), c.taken) << (checked.ok() ? "" : checked.error());
        EXPECT_EQ(file_state(f), before) << "the look changed the file";
    }
}

// The refusal names the file as another program's, with its bytes, its
// journal mode and its tables as they were: nothing migrated before deciding.
TEST_F(FileCheckTest, AnotherProgramsDatabaseIsRefusedUnchanged) {
    const fs::path f = home_.path() / "theirs.db";
    exec_raw(f, "CREATE TABLE trades(a, b); INSERT INTO trades VALUES (1, 'x')");
    const auto before = file_state(f);
    const auto checked = check_database_file(f);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), f.string() +
                                   " is not a Vexarin database: it holds tables another program made; it is left as it "
                                   "is: choose a new file or a Vexarin database");
    EXPECT_EQ(file_state(f), before);
    EXPECT_EQ(columns_of(f, "trades"), (std::vector<std::string>{"a", "b"}));
}

// New files carry the agent's mark, and so does an older file of the agent's
// once it has been opened: later looks need not read the tables.
TEST_F(FileCheckTest, TheAgentMarksItsFiles) {
    forget_schema_setups_for_testing();
    ASSERT_TRUE(Database::open(file()).ok());
    EXPECT_EQ(application_id_of(file()), kVexarinApplicationId);
    exec_raw(file(), "PRAGMA application_id = 0");
    forget_schema_setups_for_testing();
    ASSERT_TRUE(Database::open(file()).ok());
    EXPECT_EQ(application_id_of(file()), kVexarinApplicationId);
}

}  // namespace
}  // namespace vexarin::database::test
