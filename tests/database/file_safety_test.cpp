// What other processes and statements can do to the main file while the
// agent's connections are open: a program that opens and closes the file
// (a database browser, a backup script) must find it in use and leave its
// log alone, and a reading connection writes nothing whatever it is asked.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/json.hpp"
#include "db_test_util.hpp"
#include "support/sqlite_peer.hpp"

namespace vexarin::database::test {
namespace {

using vexarin::testing::run_sqlite_peer;

class FileSafetyTest : public DatabaseTest {
protected:
    std::filesystem::path wal(const std::filesystem::path& db) const { return db.string() + "-wal"; }

    std::optional<std::string> config_of(Database& db, const std::string& key) {
        auto value = db.get_config(key);
        EXPECT_TRUE(value.ok()) << value.error();
        return value.ok() ? *value : std::nullopt;
    }
};

// The connections the agent has open on the file besides the first writer
// (the pool's reader and log checkpointer, the bulk readers of a cache load
// that come and go).
struct OtherConnections {
    const char* name;
    std::vector<OpenOptions> kept;  // open while the other process comes and goes
    int opened_and_closed = 0;      // reading connections opened and closed before it
};

const OtherConnections kOtherConnections[] = {
    {"a reading connection", {OpenOptions{.reading = true}}, 0},
    {"a second writing connection", {OpenOptions{}}, 0},
    {"a reader and the checkpointer", {OpenOptions{.reading = true}, OpenOptions{}}, 0},
    {"bulk readers that came and went", {OpenOptions{.reading = true}}, 2},
};

TEST_F(FileSafetyTest, AnotherProcessClosingTheFileLeavesTheLiveLogAlone) {
    for (const auto& c : kOtherConnections) {
        SCOPED_TRACE(c.name);
        forget_schema_setups_for_testing();
        const auto file = home_.path() / (std::string(c.name) + ".db");
        auto writer = Database::open(file);
        ASSERT_TRUE(writer.ok()) << writer.error();
        std::vector<Database> others;
        for (const auto& options : c.kept) {
            auto other = Database::open(file, options);
            ASSERT_TRUE(other.ok()) << other.error();
            others.push_back(std::move(*other));
        }
        for (int i = 0; i < c.opened_and_closed; ++i) {
            auto bulk = Database::open(file, {.reading = true});
            ASSERT_TRUE(bulk.ok()) << bulk.error();
        }
        ASSERT_TRUE(writer->set_config("before", "1").ok());

        // It reads and closes: with the agent's connections open it is not
        // the file's last user, so it neither checkpoints nor deletes the log.
        const auto looked = run_sqlite_peer(file, "SELECT COUNT(*) FROM config");
        ASSERT_EQ(looked.exit_status, 0) << looked.output;
        EXPECT_TRUE(std::filesystem::exists(wal(file)));

        // The agent's next commit goes to the log everybody else reads.
        ASSERT_TRUE(writer->set_config("after", "2").ok());
        const auto seen = run_sqlite_peer(file, "SELECT value FROM config WHERE key IN ('before', 'after') ORDER BY key");
        EXPECT_EQ(seen.exit_status, 0) << seen.output;
        EXPECT_EQ(seen.output, "2\n1\n");
        const auto check = run_sqlite_peer(file, "PRAGMA integrity_check");
        EXPECT_EQ(check.output, "ok\n");
        for (auto& other : others) EXPECT_EQ(config_of(other, "after").value_or("<none>"), "2");
    }
}

// Ways a statement on a reading connection might try to write.
struct WriteAttempt {
    const char* name;
    core::Status (*attempt)(Database& reader);
};

core::Status run_custom(Database& db, const char* sql) {
    auto rows = db.execute_custom_query(sql);
    return rows.ok() ? core::Status::success() : core::Status::failure(rows.error());
}

core::Status run_raw(Database& db, const char* sql) {
    try {
        db.connection().exec(sql);
    } catch (const std::exception& e) {
        return core::Status::failure(e.what());
    }
    return core::Status::success();
}

const WriteAttempt kWriteAttempts[] = {
    {"the query-only switch lifted, then an insert",
     [](Database& db) {
         if (auto lifted = run_custom(db, "PRAGMA query_only = OFF"); !lifted) return lifted;
         return run_custom(db, "INSERT INTO config (key, value) VALUES ('sneaked', 'in')");
     }},
    {"both in one text",
     [](Database& db) {
         return run_raw(db, "PRAGMA query_only = OFF; INSERT INTO config (key, value) VALUES ('sneaked', 'in')");
     }},
    {"the query-only switch lifted, then a table",
     [](Database& db) {
         if (auto lifted = run_custom(db, "PRAGMA query_only = 0"); !lifted) return lifted;
         return run_raw(db, "CREATE TABLE sneaked (x)");
     }},
};

TEST_F(FileSafetyTest, AReadingConnectionWritesNothingAndSeesTheWritersCommits) {
    // The first opener sets the file up whatever its role; a reader that
    // does so still ends up unable to write.
    for (const bool reader_first : {false, true}) {
        for (const auto& a : kWriteAttempts) {
            SCOPED_TRACE(std::string(a.name) + (reader_first ? ", the reader opened first" : ""));
            forget_schema_setups_for_testing();
            const auto file = home_.path() / (std::string(a.name) + (reader_first ? " r" : " w") + ".db");
            std::optional<Database> reader;
            if (reader_first) reader.emplace(Database::open(file, {.reading = true}).value());
            auto writer = Database::open(file);
            ASSERT_TRUE(writer.ok()) << writer.error();
            if (!reader_first) reader.emplace(Database::open(file, {.reading = true}).value());

            const auto refused = a.attempt(*reader);
            ASSERT_FALSE(refused.ok());
            EXPECT_NE(refused.error().find("readonly"), std::string::npos) << refused.error();
            EXPECT_EQ(count_of(file, "SELECT COUNT(*) FROM config WHERE key = 'sneaked'"), 0);
            EXPECT_EQ(count_of(file, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sneaked'"), 0);

            ASSERT_TRUE(writer->set_config("after", "2").ok());
            EXPECT_EQ(config_of(*reader, "after").value_or("<none>"), "2");
        }
    }
}

}  // namespace
}  // namespace vexarin::database::test
