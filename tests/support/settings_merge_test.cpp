#include "support/settings_merge.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/settings.hpp"
#include "support/temp_home.hpp"

namespace vexarin::testing {
namespace {

const SettingLines kMarket{{"WEBSOCKET_URL", "ws://127.0.0.1:4100/"}, {"TIME_SYNC_NTP_SERVERS", ""}};

// Every way a key can stand in the file the user already has.
TEST(SettingsMergeTest, EachKeyIsSetOnceInPlaceAndEveryOtherLineStays) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"an empty file", "", "WEBSOCKET_URL=ws://127.0.0.1:4100/\nTIME_SYNC_NTP_SERVERS=\n"},
        {"both present: replaced where they stand",
         "# Vexarin V2 Configuration\nWEBSOCKET_URL=wss://stream.pumpapi.io/\nDATABASE_URL=sqlite:/x.db\n"
         "TIME_SYNC_NTP_SERVERS=pool.ntp.org:123\n",
         "# Vexarin V2 Configuration\nWEBSOCKET_URL=ws://127.0.0.1:4100/\nDATABASE_URL=sqlite:/x.db\n"
         "TIME_SYNC_NTP_SERVERS=\n"},
        {"one absent: appended after the rest",
         "WEBSOCKET_URL=wss://old/\n\n# Trading Configuration\nDEFAULT_SLIPPAGE=1\n",
         "WEBSOCKET_URL=ws://127.0.0.1:4100/\n\n# Trading Configuration\nDEFAULT_SLIPPAGE=1\nTIME_SYNC_NTP_SERVERS=\n"},
        {"duplicated (lines appended by hand before): the first replaced, the later ones gone",
         "WEBSOCKET_URL=wss://old/\nDEFAULT_SLIPPAGE=1\nWEBSOCKET_URL=ws://127.0.0.1:3999/\nTIME_SYNC_NTP_SERVERS=\n"
         "  WEBSOCKET_URL = ws://127.0.0.1:3998/\n",
         "WEBSOCKET_URL=ws://127.0.0.1:4100/\nDEFAULT_SLIPPAGE=1\nTIME_SYNC_NTP_SERVERS=\n"},
        {"comments, blank lines and other keys' duplicates kept byte for byte",
         "# WEBSOCKET_URL=commented out\n\n  # indented comment\nnot a setting\nA=1\nA=2\n",
         "# WEBSOCKET_URL=commented out\n\n  # indented comment\nnot a setting\nA=1\nA=2\n"
         "WEBSOCKET_URL=ws://127.0.0.1:4100/\nTIME_SYNC_NTP_SERVERS=\n"},
        {"no line break at the end", "A=1", "A=1\nWEBSOCKET_URL=ws://127.0.0.1:4100/\nTIME_SYNC_NTP_SERVERS=\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merge_settings(c.before, kMarket), c.after);
        // Merging again changes nothing, and the agent reads the market's values.
        EXPECT_EQ(merge_settings(c.after, kMarket), c.after);
        const auto read = app::parse_settings(c.after);
        EXPECT_EQ(read.at("WEBSOCKET_URL"), "ws://127.0.0.1:4100/");
        EXPECT_EQ(read.at("TIME_SYNC_NTP_SERVERS"), "");
    }
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(SettingsMergeTest, TheFileIsReplacedWholeWithItsModeKept) {
    TempHome home;
    const auto dir = home.config_dir();
    const auto file = dir / "settings.conf";

    // No directory yet (the agent has not run): made private, the file 0600.
    ASSERT_TRUE(merge_settings_into_file(file, kMarket));
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(read_file(file), "WEBSOCKET_URL=ws://127.0.0.1:4100/\nTIME_SYNC_NTP_SERVERS=\n");

    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "# mine\nWEBSOCKET_URL=wss://old/\nWEBSOCKET_URL=wss://older/\n";
    }
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(merge_settings_into_file(file, kMarket));
    EXPECT_EQ(read_file(file), "# mine\nWEBSOCKET_URL=ws://127.0.0.1:4100/\nTIME_SYNC_NTP_SERVERS=\n");
    EXPECT_EQ(mode_of(file), 0640u);
    // Nothing but the file is left in the directory (no temporary file).
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1u);

    // A file that cannot be read is not replaced.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
        const auto refused = merge_settings_into_file(file, kMarket);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("cannot read"), std::string::npos) << refused.error();
    }
}

}  // namespace
}  // namespace vexarin::testing
