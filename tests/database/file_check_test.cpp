// Which existing files the set-up may take as the main database: an empty
// one, or one that is already this agent's; any other SQLite file belongs to
// another program and is refused with its bytes untouched.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/file_check.hpp"
#include "database/file_opens.hpp"
#include "db_test_util.hpp"
#include "older_files.hpp"
#include "support/folder_state.hpp"
#include "support/stopped_wal_file.hpp"

namespace vexarin::database::test {
namespace {

namespace fs = std::filesystem;

std::int64_t application_id_of(const fs::path& file) {
    auto db = raw(file);
    return db.execAndGet("PRAGMA application_id").getInt64();
}

// The agent's database as a run killed before its last close leaves it: its
// latest change only in the log, the log's index beside it.
void leave_agent_file_with_its_log(const fs::path& file, const fs::path& scratch) {
    const fs::path live = scratch / file.filename();
    forget_schema_setups_for_testing();
    auto db = Database::open(live);
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_TRUE(db->set_config("latest", "in the log").ok());
    for (const char* suffix : {"", "-wal", "-shm"}) fs::copy_file(live.string() + suffix, file.string() + suffix);
}

class FileCheckTest : public DatabaseTest {};

TEST_F(FileCheckTest, OnlyAnEmptyFileOrTheAgentsOwnDatabaseIsTaken) {
    // Taken, refused as another program's (the error kind the set-up
    // decides on), or refused as no database at all.
    enum Verdict { taken, theirs, no_database };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        Verdict verdict;
    };
    const std::vector<Case> cases{
        {"no file yet", [](const fs::path&) {}, taken},
        {"a file of zero bytes", [](const fs::path& f) { std::ofstream(f, std::ios::binary); }, taken},
        {"an SQLite file without a table", [](const fs::path& f) { exec_raw(f, "PRAGMA user_version = 7"); }, taken},
        {"the agent's database",
         [](const fs::path& f) {
             forget_schema_setups_for_testing();
             ASSERT_TRUE(Database::open(f).ok());
         },
         taken},
        // Written before the agent marked its files: known by its tables.
        {"the agent's database from before its mark",
         [](const fs::path& f) {
             forget_schema_setups_for_testing();
             ASSERT_TRUE(Database::open(f).ok());
             exec_raw(f, "PRAGMA application_id = 0");
         },
         taken},
        {"another program's trades table", [](const fs::path& f) { exec_raw(f, "CREATE TABLE trades(a, b)"); }, theirs},
        {"another program's tables with one named like ours",
         [](const fs::path& f) {
             exec_raw(f, "CREATE TABLE tokens_metadata(mint TEXT, uri TEXT, fetched_at INTEGER); "
                         "CREATE TABLE notes(body TEXT)");
         },
         theirs},
        {"a view alone", [](const fs::path& f) { exec_raw(f, "CREATE VIEW v AS SELECT 1"); }, theirs},
        // Written before the agent marked its files, by its older versions.
        {"an older file of the agent's", [](const fs::path& f) { exec_raw(f, older_agent_tables()); }, taken},
        // The names and first columns of the agent's first three tables,
        // with a column of its own: its set-up would stop half-way.
        {"a copy of the agent's first tables' names",
         [](const fs::path& f) {
             exec_raw(f, "CREATE TABLE raw_transactions (mint TEXT, timestamp INTEGER, signature TEXT);"
                         "CREATE TABLE tokens_metadata (mint TEXT, uri TEXT, fetched_at INTEGER);"
                         "CREATE TABLE trades (id TEXT, mint TEXT, amount_sol REAL, buy_price REAL, open_date INTEGER,"
                         " status TEXT, mode TEXT, note TEXT)");
         },
         theirs},
        // Every table and column of the agent's older files, without the
        // settings row every opening of the agent wrote.
        {"a copy of the older tables' names and columns alone",
         [](const fs::path& f) {
             exec_raw(f, older_agent_tables() + "DELETE FROM global_trading_config; DELETE FROM trades; "
                                                "DELETE FROM config; DELETE FROM active_strategy;");
         },
         theirs},
        {"an older file of the agent's without one of its tables",
         [](const fs::path& f) { exec_raw(f, older_agent_tables({"custom_configs"})); }, theirs},
        {"the agent's tables under another program's mark",
         [](const fs::path& f) {
             forget_schema_setups_for_testing();
             ASSERT_TRUE(Database::open(f).ok());
             exec_raw(f, "PRAGMA journal_mode = DELETE; PRAGMA application_id = 1234");
         },
         theirs},
        {"a text file", [](const fs::path& f) { std::ofstream(f, std::ios::binary) << "my notes\n"; }, no_database},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path f = home_.path() / ("case" + std::to_string(n++) + ".db");
        c.make(f);
        const auto before = file_state(f);
        const auto checked = check_database_file(f);
        EXPECT_EQ(checked.ok(), c.verdict == taken) << (checked.ok() ? "" : checked.error());
        if (!checked.ok()) {
            EXPECT_EQ(checked.error_kind() == core::ErrorKind::not_agent_database, c.verdict == theirs);
        }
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

// A look at a file in WAL mode makes, changes and removes no file beside it,
// whichever of its log and index are there, and reads what its log holds: a
// program's tables committed only to its log make its file another
// program's, not an empty one.
TEST_F(FileCheckTest, ALookAtAWalFileLeavesEveryFileBesideItAsItWas) {
    const std::string theirs = "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine');";
    struct Case {
        const char* name;
        std::function<void(const fs::path& file, const fs::path& scratch)> make;
        bool taken;
    };
    const std::vector<Case> cases{
        {"closed, nothing beside it",
         [&](const fs::path& f, const fs::path&) {
             SQLite::Database db(f, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             db.exec("PRAGMA journal_mode = WAL;" + theirs);
         },
         false},
        {"its log and index left",
         [&](const fs::path& f, const fs::path& s) { testing::leave_stopped_wal_file(f, s, theirs, true, true); },
         false},
        {"its log without its index",
         [&](const fs::path& f, const fs::path& s) { testing::leave_stopped_wal_file(f, s, theirs, true, false); }, false},
        {"its index without its log",
         [&](const fs::path& f, const fs::path& s) { testing::leave_stopped_wal_file(f, s, theirs, false, true); }, false},
        {"the agent's own, its log and index left",
         [&](const fs::path& f, const fs::path& s) { leave_agent_file_with_its_log(f, s); },
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = home_.path() / ("wal" + std::to_string(n));
        const fs::path scratch = home_.path() / ("scratch" + std::to_string(n++));
        fs::create_directories(dir);
        fs::create_directories(scratch);
        const fs::path f = dir / "file.db";
        c.make(f, scratch);
        const auto before = testing::folder_state(dir);
        const auto checked = check_database_file(f);
        EXPECT_EQ(checked.ok(), c.taken) << (checked.ok() ? "" : checked.error());
        if (!c.taken && !checked.ok()) {
            EXPECT_NE(checked.error().find("it holds tables another program made"), std::string::npos);
        }
        EXPECT_EQ(testing::folder_state(dir), before) << "the look changed a file beside it";
    }
}

// The agent starting on its file as its last run left it, log and index
// beside it (killed, or read since by another program), while the page asks
// whether the setup is needed: a look and the agent's own opening of the
// file at once. The opening waits for the look, and the agent's writes land.
TEST_F(FileCheckTest, TheAgentOpeningItsFileWhileALookReadsItWritesThere) {
    const fs::path dir = home_.path() / "left";
    const fs::path scratch = home_.path() / "scratch";
    fs::create_directories(dir);
    fs::create_directories(scratch);
    const fs::path f = dir / "file.db";
    leave_agent_file_with_its_log(f, scratch);
    // As a new process: the opening looks at the file and sets it up.
    forget_schema_setups_for_testing();

    std::mutex mutex;
    std::condition_variable changed;
    int looks = 0;
    bool released = false;
    bool opener_waits = false;
    bool opened = false;
    // The first look stays open, its first read made, until released.
    set_look_hook_for_testing([&] {
        std::unique_lock lock(mutex);
        if (++looks > 1) return;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    set_file_opens_wait_hook_for_testing([&] {
        std::lock_guard lock(mutex);
        opener_waits = true;
        changed.notify_all();
    });

    core::Status looked;
    std::thread look([&] { looked = check_database_file(f); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return looks > 0; });
    }
    core::Status written;
    std::thread opener([&] {
        auto db = Database::open(f);
        written = db ? db->set_config("latest", "written by the agent") : core::Status(db.take_error());
        std::lock_guard lock(mutex);
        opened = true;
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return opener_waits || opened; });
        released = true;
        changed.notify_all();
    }
    look.join();
    opener.join();
    set_look_hook_for_testing({});
    set_file_opens_wait_hook_for_testing({});

    EXPECT_TRUE(looked.ok()) << looked.error();
    EXPECT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(raw(f).execAndGet("SELECT value FROM config WHERE key = 'latest'").getString(), "written by the agent");
}

}  // namespace
}  // namespace vexarin::database::test
