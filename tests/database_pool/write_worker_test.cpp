// The write worker's requests with rules of their own: the custom
// configuration save and its console lines, the guarded highest change, the
// live price update, the creation block that is only ever set once, and the
// running count of messages.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "database_pool/request_cases.hpp"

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
    fixture.on_worker(Channel::write, [](database::Database&) {});
    return GetCapturedStdout();
}

// ---------------------------------------------------------------- SaveCustomConfig

class CustomConfigTest : public SeededPoolTest {
public:
    using SeededPoolTest::on_worker;

protected:
    core::Status save(const std::string& key, core::Json value) {
        return ask<void>(Channel::write, [&](auto r) { return SaveCustomConfig{key, value, std::move(r)}; });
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
    auto read = ask<std::optional<core::Json>>(Channel::read, [](auto r) { return GetCustomConfig{"macd", std::move(r)}; });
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

// ---------------------------------------------------------------- guarded highest change

struct GuardCase {
    std::string name;
    AskFn ask;
    std::string reply;
    std::string printed;  // the defensive line, or empty
    std::string effect;   // max_change_pct of t-open, t-steps, t-closed afterwards
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

AskFn by_id(std::string id, double value) {
    return ask_void([id, value](auto r) { return UpdateMaxChangePct{id, value, std::move(r)}; });
}
AskFn by_mint(std::string mint, double value) {
    return ask_count([mint, value](auto r) { return UpdateTradeMaxChangeByMint{mint, value, std::move(r)}; });
}

std::vector<GuardCase> guard_cases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Before: t-open 5 (open, MintA), t-steps 0 (open, MintB), t-closed 0 (closed, MintA).
    return {
        {"ById_raises", by_id("t-open", 12.5), "ok", "", "12.5 0.0 0.0"},
        {"ById_never_lowers", by_id("t-open", 3.0), "ok", "", "5.0 0.0 0.0"},
        {"ById_leaves_closed_trades", by_id("t-closed", 99.0), "ok", "", "5.0 0.0 0.0"},
        {"ById_nan", by_id("t-open", nan), "ok",
         "⚠️ [DEFENSIVE] Rejecting invalid max_change_pct value (NaN/Infinity): NaN for trade_id t-open\n",
         "5.0 0.0 0.0"},
        {"ById_infinity", by_id("t-open", inf), "ok",
         "⚠️ [DEFENSIVE] Rejecting invalid max_change_pct value (NaN/Infinity): inf for trade_id t-open\n",
         "5.0 0.0 0.0"},
        {"ByMint_raises_open_trades_only", by_mint("MintA", 40.0), "1", "", "40.0 0.0 0.0"},
        {"ByMint_never_lowers", by_mint("MintA", 4.0), "0", "", "5.0 0.0 0.0"},
        {"ByMint_other_token", by_mint("MintB", 7.0), "1", "", "5.0 7.0 0.0"},
        {"ByMint_negative_infinity", by_mint("MintA", -inf), "0",
         "⚠️ [DEFENSIVE] Rejecting invalid max_change_pct value (NaN/Infinity): -inf for mint MintA\n",
         "5.0 0.0 0.0"},
        {"ByMint_nan", by_mint("MintB", nan), "0",
         "⚠️ [DEFENSIVE] Rejecting invalid max_change_pct value (NaN/Infinity): NaN for mint MintB\n",
         "5.0 0.0 0.0"},
    };
}

class GuardedMaximumTest : public SeededPoolTest, public ::testing::WithParamInterface<GuardCase> {
public:
    using SeededPoolTest::on_worker;
};

TEST_P(GuardedMaximumTest, OnlyEverRaisesTheStoredMaximum) {
    const auto& c = GetParam();
    std::string reply;
    const std::string out = stdout_of(*this, [&] { reply = run(c.ask(*pool_, Channel::write)); });
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(out, c.printed);
    EXPECT_EQ(text("SELECT group_concat(max_change_pct, ' ') FROM "
                   "(SELECT max_change_pct FROM trades WHERE id IN ('t-open', 't-steps', 't-closed') "
                   "ORDER BY id = 't-closed', id = 't-steps')"),
              c.effect);
}

INSTANTIATE_TEST_SUITE_P(Values, GuardedMaximumTest, ::testing::ValuesIn(guard_cases()),
                         [](const ::testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- live price, creation block

TEST_F(WriteWorkerTest, TheLivePriceUpdateTouchesOpenTradesOnly) {
    struct Case {
        std::string id;
        double price;
        double change;
        std::uint64_t rows;
        std::string stored;  // current_price change_pct pnl max_change_pct afterwards
    };
    const std::vector<Case> cases = {
        // amount 1 SOL: pnl = change / 100; the maximum keeps 5 until passed.
        {"t-open", 0.0012, 2.0, 1, "0.0012 2.0 0.02 5.0"},
        {"t-open", 0.0008, -20.0, 1, "0.0008 -20.0 -0.2 5.0"},
        {"t-open", 0.0030, 200.0, 1, "0.003 200.0 2.0 200.0"},
        {"t-closed", 0.5, 900.0, 0, "0.0 100.0 1.0 0.0"},
        {"nope", 0.5, 900.0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " " + std::to_string(c.change));
        auto rows = ask<std::uint64_t>(Channel::write, [&](auto r) {
            return UpdateTradeCurrentPrice{c.id, c.price, c.change, std::move(r)};
        });
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_EQ(*rows, c.rows);
        if (!c.stored.empty()) {
            EXPECT_EQ(text("SELECT ifnull(current_price, 'NULL') || ' ' || change_pct || ' ' || pnl || ' ' || "
                           "max_change_pct FROM trades WHERE id = '" + c.id + "'"),
                      c.stored);
        }
    }
}

TEST_F(WriteWorkerTest, TheCreationBlockIsOnlyEverSetOnce) {
    struct Case {
        std::string mint;
        std::int64_t block;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"MintA", 555, "555"},  // was NULL
        {"MintA", 556, "555"},  // now set: kept
        {"MintB", 1, "100"},    // set by the seeding: kept
        {"MintC", 2, "none"},   // no metadata row: nothing to update, still success
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mint + " " + std::to_string(c.block));
        auto set = ask<void>(Channel::write, [&](auto r) { return SetCreationBlock{c.mint, c.block, std::move(r)}; });
        ASSERT_TRUE(set) << set.error();
        EXPECT_EQ(text("SELECT ifnull((SELECT creation_block FROM tokens_metadata WHERE mint = '" + c.mint +
                       "'), 'none')"),
                  c.stored);
    }
}

// The rule-based cleanups are switched off: they only say so, and change nothing.
TEST_F(WriteWorkerTest, TheDisabledRuleCleanupsOnlyLog) {
    struct Case {
        std::string kind;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"GetCleanupPreview", {"INFO ℹ️ [DB-PREVIEW-RULES] DISABLED - Using periodic_cleanup only"}},
        {"CleanupByRules",
         {"INFO ℹ️ [DB-PREVIEW-RULES] DISABLED - Using periodic_cleanup only",
          "INFO ℹ️ [DB-CLEANUP-RULES] DISABLED - Using periodic_cleanup only"}},
    };
    // A round trip through the writer first: its start line is written by
    // then and cannot land in a capture.
    on_worker(Channel::write, [](database::Database&) {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        core::LogCapture capture(core::LogLevel::Info);
        const auto before = text("SELECT (SELECT count(*) FROM trades) || ' ' || (SELECT count(*) FROM tokens_metadata)");
        const auto kind = case_named(c.kind);
        EXPECT_EQ(run(kind.ask(*pool_, Channel::write)), kind.reply);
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
    // Every kind of message counts: requests served, boxed operations, and
    // read requests the worker turns away.
    auto send_messages = [&](int n) {
        for (int i = 0; i < n; ++i) {
            switch (i % 3) {
                case 0: on_worker(Channel::write, [](database::Database&) {}); break;
                case 1: {
                    auto r = ask<std::int32_t>(Channel::write, [](auto r) { return GetOpenTradesCount{std::move(r)}; });
                    EXPECT_FALSE(r);
                    break;
                }
                default: {
                    auto r = ask<std::uint64_t>(Channel::write, [](auto r) { return DeleteTradeById{"nope", std::move(r)}; });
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
