/*
 * Exercises how the config directory is found, created, cached and made private, and how activity
 * timestamps are written into it and read back. Each test works in a temporary home. A successful
 * lookup is cached, so a later change to HOME or XDG_DATA_HOME counts only after a reset.
 * Timestamps are checked both as raw file text and through the reader, which answers in
 * milliseconds whichever unit the file holds.
 */
#include "core/config_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "support/temp_home.hpp"

namespace vexarin::app {
namespace {

namespace fs = std::filesystem;

class ConfigDirTest : public ::testing::Test {
protected:
    // The cache outlives a test, so it is cleared on both sides: a path into one test's temporary
    // home must not reach the next.
    void SetUp() override { core::reset_config_dir_cache_for_tests(); }
    void TearDown() override { core::reset_config_dir_cache_for_tests(); }

    // The lookup creates the directory if needed, so callers need no setup. A failed ASSERT
    // returns from this helper only; the calling test goes on.
    void write(const std::string& name, const std::string& content) {
        auto dir = core::get_config_dir();
        ASSERT_TRUE(dir.ok());
        std::ofstream(*dir / name, std::ios::binary) << content;
    }
    // Reads the raw bytes, past the parser. A missing file gives an empty string, which the size
    // checks then reject.
    std::string read(const std::string& name) {
        std::ifstream in(home.config_dir() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testing::TempHome home;
};

TEST_F(ConfigDirTest, CreatedPrivateUnderXdgDefaultAndCached) {
    core::LogCapture logs;
    auto dir = core::get_config_dir();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(*dir, home.config_dir());
    struct stat st {};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(logs.contains("🔧 [CONFIG] Detected config directory: \"" + dir->string() + "\""));
    EXPECT_TRUE(logs.contains("✅ [CONFIG] Created config directory"));

    // Cached: a changed HOME is not consulted again.
    ::setenv("HOME", "/nonexistent-elsewhere", 1);
    auto again = core::get_config_dir();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, home.config_dir());
}

TEST_F(ConfigDirTest, XdgDataHomeWinsWhenAbsolute) {
    ::setenv("XDG_DATA_HOME", (home.path() / "xdg").c_str(), 1);
    auto dir = core::get_config_dir();
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(*dir, home.path() / "xdg" / "Vexarin");
    // The first lookup cached the xdg path; without this reset the relative value would never be
    // looked at.
    core::reset_config_dir_cache_for_tests();
    ::setenv("XDG_DATA_HOME", "relative/xdg", 1);  // ignored, as XDG asks
    auto relative = core::get_config_dir();
    ASSERT_TRUE(relative.ok());
    EXPECT_EQ(*relative, home.config_dir());
}

TEST_F(ConfigDirTest, ExistingEntryIsAcceptedWithoutCreating) {
    fs::create_directories(home.config_dir().parent_path());
    // A plain file stands where the directory would go: an existing entry is enough for the lookup
    // to succeed, and no creation is logged.
    std::ofstream(home.config_dir()) << "a plain file";
    core::LogCapture logs;
    auto dir = core::get_config_dir();
    ASSERT_TRUE(dir.ok());
    EXPECT_FALSE(logs.contains("Created config directory"));
}

TEST_F(ConfigDirTest, MissingHomeFailsAndIsRetried) {
    ::unsetenv("HOME");
    auto dir = core::get_config_dir();
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error(), "Could not determine config directory on macOS");
    ::setenv("HOME", home.path().c_str(), 1);
    // No cache reset comes before this second lookup, so its success shows that a failure is not
    // cached.
    EXPECT_TRUE(core::get_config_dir().ok());
}

TEST_F(ConfigDirTest, UncreatableDirectoryReportsTheCause) {
    fs::create_directories(home.path() / ".local");
    // A regular file in place of a parent directory makes creation fail. Only the start of the
    // message is compared, since rfind from position 0 can match nowhere else.
    std::ofstream(home.path() / ".local" / "share") << "blocks the path";
    auto dir = core::get_config_dir();
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().rfind("Failed to create config directory: ", 0), 0u) << dir.error();
}

TEST_F(ConfigDirTest, LogFilePathFallsBack) {
    EXPECT_EQ(core::get_log_file_path(), home.config_dir() / "vexarin.log");
    // Without the reset the directory cached by the call above would hide the missing HOME, and
    // the fallback would not be reached.
    core::reset_config_dir_cache_for_tests();
    ::unsetenv("HOME");
    EXPECT_EQ(core::get_log_file_path(), fs::path("/var/log/Vexarin") / "vexarin.log");
}

TEST_F(ConfigDirTest, ActivityFilesHoldSecondsOrMilliseconds) {
    const std::int64_t before = core::now_millis();
    ASSERT_TRUE(core::save_shutdown_timestamp().ok());
    ASSERT_TRUE(core::update_last_activity().ok());
    const std::int64_t after = core::now_millis();
    const std::string shutdown = read("last_shutdown.txt");
    const std::string activity = read("last_activity.txt");
    // A Unix time has 10 digits in seconds and 13 in milliseconds for dates from 2001 to 2286, so
    // the length tells the unit.
    EXPECT_EQ(shutdown.size(), 10u);
    EXPECT_EQ(activity.size(), 13u);
    EXPECT_GE(std::stoll(activity), before);
    EXPECT_LE(std::stoll(activity), after);

    ASSERT_TRUE(core::save_activity_timestamp().ok());
    EXPECT_EQ(read("last_activity.txt").size(), 10u);
    auto back = core::read_last_activity();
    ASSERT_TRUE(back.ok());
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(**back % 1000, 0);
    // Seconds lose the fraction: if before is 1700000000987, the file may hold 1700000000 and read
    // back as 1700000000000, which is less than before. The bound is therefore rounded down to a
    // whole second.
    EXPECT_GE(**back, before / 1000 * 1000);
}

// lstat describes a link itself, not its target. The mask keeps the setuid, setgid and sticky
// bits, so a stray one also fails the comparison.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Under umask 022 a file created with the usual 0666 ends up 0644, so a mode of 0600 must come
// from the code and not from a strict umask in the environment.
TEST_F(ConfigDirTest, ActivityFilesArePrivateEvenWhenTheyWereNot) {
    ::mode_t old_mask = ::umask(022);
    ASSERT_TRUE(core::save_activity_timestamp().ok());
    ASSERT_TRUE(core::save_shutdown_timestamp().ok());
    EXPECT_EQ(mode_of(home.config_dir() / "last_activity.txt"), 0600u);
    EXPECT_EQ(mode_of(home.config_dir() / "last_shutdown.txt"), 0600u);
    // Made readable by an older build: the next write takes that back.
    ::chmod((home.config_dir() / "last_activity.txt").c_str(), 0644);
    ASSERT_TRUE(core::update_last_activity().ok());
    EXPECT_EQ(mode_of(home.config_dir() / "last_activity.txt"), 0600u);
    ::umask(old_mask);
}

TEST_F(ConfigDirTest, StartMakesOurDirectoryAndFilesPrivateButLeavesLinksAlone) {
    const fs::path dir = home.config_dir();
    // The directory exists with 0755 before the first lookup, so this covers tightening what is
    // found, not creating it.
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    struct Entry {
        const char* name;
        bool link;
    };
    std::ofstream(home.path() / "elsewhere.txt") << "someone else's";
    ::chmod((home.path() / "elsewhere.txt").c_str(), 0644);
    // Three entries are ordinary files at 0644. The fourth links to a file outside the directory,
    // whose mode would change if a chmod went through the link.
    for (const Entry& e : {Entry{"settings.conf", false}, Entry{"vexarin.log", false},
                           Entry{"last_activity.txt", false}, Entry{"last_shutdown.txt", true}}) {
        if (e.link) {
            fs::create_symlink(home.path() / "elsewhere.txt", dir / e.name);
        } else {
            std::ofstream(dir / e.name) << "x";
            ::chmod((dir / e.name).c_str(), 0644);
        }
    }

    // This single lookup does all the tightening checked below; nothing is written after it.
    ASSERT_TRUE(core::get_config_dir().ok());

    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "settings.conf"), 0600u);
    EXPECT_EQ(mode_of(dir / "vexarin.log"), 0600u);
    EXPECT_EQ(mode_of(dir / "last_activity.txt"), 0600u);
    EXPECT_TRUE(fs::is_symlink(dir / "last_shutdown.txt"));
    EXPECT_EQ(mode_of(home.path() / "elsewhere.txt"), 0644u) << "a link is never followed";
    EXPECT_FALSE(core::make_private_if_owned(dir / "missing"));
}

TEST_F(ConfigDirTest, ReadLastActivityTable) {
    struct Case {
        const char* content;
        std::optional<std::int64_t> millis;  // nothing: a parse error
    };
    // The size of the number decides its unit: from 1700000000000 up it is milliseconds, below
    // that seconds, to be multiplied by 1000. Whitespace around the number and a leading sign are
    // accepted. The last row fits in 64 bits but counts as seconds, so the multiplication is what
    // fails.
    const Case cases[] = {
        {"1700000000", 1700000000000},
        {"1700000000000", 1700000000000},
        {"1699999999999", 1699999999999000},  // one below the threshold: seconds
        {"  1700000000001 \n", 1700000000001},
        {"+5", 5000},
        {"-5", -5000},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1.5", std::nullopt},
        {"12 34", std::nullopt},
        {"+", std::nullopt},
        {"99999999999999999999", std::nullopt},    // out of range
        {"-9223372036854775808", std::nullopt},    // *1000 overflows
    };
    for (const auto& c : cases) {
        write("last_activity.txt", c.content);
        auto r = core::read_last_activity();
        if (c.millis) {
            ASSERT_TRUE(r.ok()) << c.content << ": " << r.error();
            // A successful result without a value would turn into -1, which no row expects, so it
            // fails here.
            EXPECT_EQ(r->value_or(-1), *c.millis) << c.content;
        } else {
            ASSERT_FALSE(r.ok()) << c.content;
            EXPECT_EQ(r.error().rfind("Failed to parse last activity timestamp: ", 0), 0u) << r.error();
        }
    }
}

// No file means no activity recorded yet, which is a success without a value; an empty file is a
// parse error, as the table above has it.
TEST_F(ConfigDirTest, MissingActivityFileIsNotAnError) {
    auto r = core::read_last_activity();
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
}

}  // namespace
}  // namespace vexarin::app
