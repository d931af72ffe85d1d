// The write worker's requests with rules of their own: the custom
// configuration save and its console lines, the switched-off rule preview,
// and the running count of messages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.hpp"
#include "database_pool/request_cases.hpp"
#include "trades/clear_jobs.hpp"

namespace vexarin::database_pool::test {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

using WriteWorkerTest = SeededPoolTest;

// Stdout of one request: captured from before it is sent until a later
// request on the same queue is answered (so the worker has printed it all).
template <typename Fixture, typename F>
std::string stdout_of(Fixture& fixture, F request) {
    CaptureStdout();
    request();
    fixture.on_worker(Worker::write, [](database::Database&) {});
    return GetCapturedStdout();
}

// ---------------------------------------------------------------- SaveCustomConfig

class CustomConfigTest : public SeededPoolTest {
public:
    using SeededPoolTest::on_worker;

protected:
    core::Status save(const std::string& key, core::Json value) {
        return ask(SaveCustomConfig{key, value});
    }
};

TEST_F(CustomConfigTest, StoresCompactJsonAndPrintsFiveLines) {
    const std::int64_t before = core::now_millis();
    core::Status saved;
    const std::string out = stdout_of(*this, [&] {
        saved = save("macd", core::Json::parse(R"({ "fast": 8, "slow": 21, "signal": [9, "ema"] })"));
    });
    const std::int64_t after = core::now_millis();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(out,
              "🔧 [WRITE WORKER] Processing SaveCustomConfig for key: macd\n"
              "🔧 [WRITE WORKER] Config JSON: {\"fast\":8,\"signal\":[9,\"ema\"],\"slow\":21}\n"
              "✅ [WRITE WORKER] Database insert successful for key: macd\n"
              "🔧 [WRITE WORKER] Sending reply...\n"
              "✅ [WRITE WORKER] Reply sent for SaveCustomConfig\n");
    // The earlier row of the key is replaced.
    EXPECT_EQ(count("SELECT count(*) FROM custom_configs WHERE key = 'macd'"), 1);
    EXPECT_EQ(text("SELECT config FROM custom_configs WHERE key = 'macd'"),
              R"({"fast":8,"signal":[9,"ema"],"slow":21})");
    const std::int64_t updated = count("SELECT updated_at FROM custom_configs WHERE key = 'macd'");
    EXPECT_GE(updated, before);
    EXPECT_LE(updated, after);

    // And it reads back through the read worker.
    auto read = ask(GetCustomConfig{"macd"});
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((**read)["signal"][1], "ema");
}

TEST_F(CustomConfigTest, AValueThatCannotBeWrittenAsJsonIsRefusedAndNothingIsStored) {
    const std::string invalid_utf8 = "ab\xff";
    struct Case {
        std::string key;
        core::Json value;
    };
    const std::vector<Case> cases = {
        {"macd", core::Json{{"name", invalid_utf8}}},          // over an existing row
        {"fresh", core::Json::array({1, invalid_utf8})},        // a new key
        {"bare", core::Json(invalid_utf8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string before = text("SELECT count(*) || ':' || group_concat(key || '=' || config) FROM custom_configs");
        core::Status saved;
        const std::string out = stdout_of(*this, [&] { saved = save(c.key, c.value); });
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().rfind("Save custom config failed: ", 0), 0u) << saved.error();
        EXPECT_NE(saved.error().find("UTF-8"), std::string::npos) << saved.error();
        EXPECT_EQ(text("SELECT count(*) || ':' || group_concat(key || '=' || config) FROM custom_configs"), before);
        EXPECT_NE(out.find("❌ [WRITE WORKER] Database insert failed for key " + c.key + ": " + saved.error() + "\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("✅ [WRITE WORKER] Database insert successful"), std::string::npos) << out;
        EXPECT_NE(out.find("✅ [WRITE WORKER] Reply sent for SaveCustomConfig\n"), std::string::npos) << out;
    }
}

// The rule-based cleanup preview is switched off: it only says so, and changes nothing.
TEST_F(WriteWorkerTest, TheDisabledRulePreviewOnlyLogs) {
    struct Case {
        std::string kind;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"GetCleanupPreview", {"INFO ℹ️ [DB-PREVIEW-RULES] DISABLED - Using periodic_cleanup only"}},
    };
    // A round trip through the writer first: its start line is written by
    // then and cannot land in a capture.
    on_worker(Worker::write, [](database::Database&) {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        core::LogCapture capture(core::LogLevel::Info);
        const auto before = text("SELECT (SELECT count(*) FROM trades) || ' ' || (SELECT count(*) FROM tokens_metadata)");
        const auto kind = case_named(c.kind);
        EXPECT_EQ(run(kind.ask(*pool_)), kind.reply);
        std::vector<std::string> lines;
        for (const auto& r : capture.records()) {
            if (r.target.rfind("vexarin::database_pool", 0) == 0) {
                lines.push_back(std::string(core::log_level_name(r.level)) + " " + r.message);
            }
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(text("SELECT (SELECT count(*) FROM trades) || ' ' || (SELECT count(*) FROM tokens_metadata)"), before);
    }
}

// ---------------------------------------------------------------- message count

TEST_F(WriteWorkerTest, EveryHundredthMessageIsCountedInTheLog) {
    core::LogCapture capture(core::LogLevel::Debug);
    auto count_lines = [&] {
        std::vector<std::string> out;
        for (const auto& r : capture.records()) {
            if (r.message.find("📊") != std::string::npos) {
                out.push_back(std::string(core::log_level_name(r.level)) + " " + r.message);
            }
        }
        return out;
    };
    // Every kind of message counts: jobs of the pool's own and functions the
    // test runs on the worker.
    auto send_messages = [&](int n) {
        for (int i = 0; i < n; ++i) {
            switch (i % 3) {
                case 0: on_worker(Worker::write, [](database::Database&) {}); break;
                case 1: {
                    auto r = ask(ExecuteCustomQuery{"SELECT 1 AS one"});
                    EXPECT_TRUE(r);
                    break;
                }
                default: {
                    auto r = ask(trades::jobs::DeleteTradeById{"nope"});
                    EXPECT_TRUE(r);
                    break;
                }
            }
        }
    };
    send_messages(99);
    EXPECT_EQ(count_lines(), std::vector<std::string>{});
    send_messages(1);
    EXPECT_EQ(count_lines(), std::vector<std::string>{"DEBUG 📊 Database write worker processed 100 operations"});
    send_messages(100);
    EXPECT_EQ(count_lines(), (std::vector<std::string>{"DEBUG 📊 Database write worker processed 100 operations",
                                                       "DEBUG 📊 Database write worker processed 200 operations"}));
}

}  // namespace
}  // namespace vexarin::database_pool::test
