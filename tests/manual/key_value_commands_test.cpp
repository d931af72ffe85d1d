/*
 * Calls the commands that read and write single rows of the config table, and checks both the
 * answer the page gets and what is left behind. A command that has nothing to return answers null,
 * and a refusal is a text starting with "error: ". Rows are read back through get_config or
 * counted with SQL, so a refusal is also checked for having stored nothing. Tests set the
 * fixture's state before the call: which wallet is unlocked, whether there is a pool, whether its
 * writer still runs. Saving the Helius address has a second target, the clients' setting, which is
 * compared next to the row.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.hpp"
#include "manual/settings_fixture.hpp"
#include "support/wallet_keys_fake.hpp"

namespace vexarin::manual::test {
namespace {

constexpr const char* kWallet = "9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin";

class KeyValueCommandsTest : public SettingsCommandTest {
protected:
    // Reads through the command and not the table, so a test sees what the page would see: null
    // for a missing row, and the Helius address masked.
    core::Json stored(const std::string& key) { return call("get_config", {{"key", key}}); }
    core::Json update(const std::string& key, const std::string& value) {
        return call("update_config", {{"key", key}, {"value", value}});
    }
};

TEST_F(KeyValueCommandsTest, RowsAreWrittenWholeAndReadBackAsText) {
    EXPECT_EQ(stored("theme"), core::Json(nullptr));
    EXPECT_EQ(update("theme", "dark"), core::Json(nullptr));
    EXPECT_EQ(stored("theme"), "dark");
    // An empty value is stored as a row and does not delete it: the key now reads as "", where a
    // key without a row reads as null.
    EXPECT_EQ(update("theme", ""), core::Json(nullptr));
    EXPECT_EQ(stored("theme"), "");
    // Keys are compared exactly.
    EXPECT_EQ(stored("Theme"), core::Json(nullptr));
}

TEST_F(KeyValueCommandsTest, KeysWrittenByTheirOwnCommandsAreRefused) {
    for (const char* key :
         {"ai_api_key_openai", "initial_balance_real", "initial_balance_simulation", "wallet_sol", "HELIUS_RPC_URL"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(update(key, "1"),
                  "error: Failed to update config: the key " + std::string(key) + " is written by its own command");
        // Looks for the refused value and not just the key, so a row already there under that key
        // would not fail the check.
        EXPECT_EQ(count("SELECT COUNT(*) FROM config WHERE key = '" + std::string(key) + "' AND value = '1'"), 0);
    }
}

TEST_F(KeyValueCommandsTest, TermsAreAcceptedOnlyForTheUnlockedWalletAndStampedByTheAgent) {
    const std::string key = std::string("accepted_tos_v1:") + kWallet;
    struct Case {
        const char* name;
        // With nullopt no wallet is unlocked, which is refused with a message of its own, before
        // the address in the key could match anything.
        std::optional<std::string> unlocked;
        std::string key;
        std::string value;
        const char* error;
    };
    // Each case departs in one point from the call accepted further down. The flag has to be the
    // JSON boolean true: the text "true" is refused like false.
    const std::vector<Case> refused = {
        {"locked wallet", std::nullopt, key, R"({"accepted":true})", "unlock your wallet before accepting the terms"},
        {"another wallet", "OtherWa11et", key, R"({"accepted":true})",
         "terms can only be accepted for the unlocked wallet"},
        {"not accepted", kWallet, key, R"({"accepted":false})", "the terms record must say \"accepted\": true"},
        {"accepted as text", kWallet, key, R"({"accepted":"true"})", "the terms record must say \"accepted\": true"},
        {"not JSON", kWallet, key, "yes", "the terms record must be a JSON object"},
        {"empty key", kWallet, "accepted_tos_v1:", R"({"accepted":true})",
         "terms can only be accepted for the unlocked wallet"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        keys_->hold(c.unlocked);
        EXPECT_EQ(update(c.key, c.value), "error: Failed to update config: " + std::string(c.error));
        // Counted after each case and over the whole key prefix, so a record stored under any
        // address shows up at the case that wrote it.
        EXPECT_EQ(count("SELECT COUNT(*) FROM config WHERE key LIKE 'accepted_tos_v1:%'"), 0);
    }

    // Whatever time and key the page sends, the record names the unlocked
    // wallet and the agent's own time.
    keys_->hold(kWallet);
    EXPECT_EQ(update(key, R"({"accepted":true,"at":1,"public_key":"someone-else"})"), core::Json(nullptr));
    const auto record = core::parse_json(stored(key).get<std::string>());
    ASSERT_TRUE(record);
    // Comparing the whole object also shows that the time 1 and the name "someone-else" from the
    // page were replaced, and that no further member was stored.
    EXPECT_EQ(*record, (core::Json{{"accepted", true}, {"at", kNow}, {"public_key", kWallet}}));
}

// The row is the page's to read: it keeps the address masked, never its key.
TEST_F(KeyValueCommandsTest, TheHeliusAddressReachesTheClientsSettingAndItsRow) {
    core::LogCapture log;
    const std::string url = "https://mainnet.helius-rpc.com/?api-key=secret-key";
    const std::string masked = "https://mainnet.helius-rpc.com/?api-key=••••";
    EXPECT_EQ(call("save_helius_rpc_url", {{"rpcUrl", url}}), core::Json(nullptr));
    // The two targets differ on purpose: the clients need the whole address to connect, the row
    // holds the masked one.
    EXPECT_EQ(helius_setting_, url);
    EXPECT_EQ(stored("HELIUS_RPC_URL"), masked);
    EXPECT_TRUE(log.contains("✅ Helius RPC URL saved successfully: https://mainnet.helius-rpc.com"));
    EXPECT_FALSE(log.contains("secret-key"));

    EXPECT_EQ(call("save_helius_rpc_url", {{"rpcUrl", "http://plain.example.com"}}),
              "error: Failed to save Helius RPC URL: Helius RPC URL must start with https://");
    // A refused address must leave both targets as they were; changing just one would let the row
    // show an address the clients don't use.
    EXPECT_EQ(helius_setting_, url);
    EXPECT_EQ(stored("HELIUS_RPC_URL"), masked);
}

// A database of an older version may hold the whole address in the row, its
// key in the clear (the row is masked when the agent opens the file): read
// before that, or should that fail, it is still answered masked.
TEST_F(KeyValueCommandsTest, TheHeliusRowIsAnsweredMaskedWhateverItHolds) {
    // The long key keeps its last four characters, 89ab, behind the dots. A row already masked
    // comes back unchanged, so masking twice does no harm, and an empty row stays an empty text.
    const struct {
        std::string row;
        std::string answer;
    } cases[] = {
        {"https://mainnet.helius-rpc.com/?api-key=6f1c2d3e-aaaa-bbbb-cccc-0123456789ab",
         "https://mainnet.helius-rpc.com/?api-key=••••89ab"},
        {"https://mainnet.helius-rpc.com/?api-key=••••89ab", "https://mainnet.helius-rpc.com/?api-key=••••89ab"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // As the older version wrote it.
        SQLite::Statement write(side(), "INSERT OR REPLACE INTO config (key, value, updated_at)\n"
                                        "VALUES (?1, ?2, strftime('%s', 'now'))");
        write.bind(1, "HELIUS_RPC_URL");
        write.bind(2, c.row);
        ASSERT_EQ(write.exec(), 1);
        EXPECT_EQ(stored("HELIUS_RPC_URL"), c.answer);
    }
}

TEST_F(KeyValueCommandsTest, WithoutThePoolEveryCommandSaysTheAppIsNotReady) {
    with_pool_ = false;
    // The arguments are ones the commands accept with a pool (an https address, periods in range),
    // so the error comes from the missing pool and not from a check of the arguments.
    const std::vector<std::pair<std::string, core::Json>> commands = {
        {"get_config", {{"key", "k"}}},
        {"update_config", {{"key", "k"}, {"value", "v"}}},
        {"save_helius_rpc_url", {{"rpcUrl", "https://rpc.example.com"}}},
        {"update_macd_config", {{"fastPeriod", 12}, {"slowPeriod", 26}, {"signalPeriod", 9}}},
        {"get_macd_config", core::Json::object()},
        {"get_database_stats_detailed", core::Json::object()},
        {"clear_all_database_data", core::Json::object()},
    };
    for (const auto& [name, args] : commands) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(name, args), "error: App not initialized");
    }
    EXPECT_EQ(call("get_tokens_by_mints", {{"mints", {"m"}}}), "error: Database not available");
    // The refusal comes before any side effect: the clients' setting is still unset and the clear
    // has not opened the loading dialog.
    EXPECT_FALSE(helius_setting_);
    EXPECT_TRUE(stages_.empty());
}

// Here the pool exists but its writer is stopped, so the failure arises at the write and carries
// the command's own prefix, unlike the plain text given without a pool.
TEST_F(KeyValueCommandsTest, AStoppedWriterIsReportedWithTheCommandsPrefix) {
    pool_->stop_write_worker_for_testing();
    EXPECT_EQ(update("theme", "dark"), "error: Failed to update config: Database pool not available");
    EXPECT_EQ(call("update_macd_config", {{"fastPeriod", 12}, {"slowPeriod", 26}, {"signalPeriod", 9}}),
              "error: Failed to save MACD config: Database pool not available");
    // Periods that were not saved must not be announced: neither the invalidation nor the event
    // may come before the write has succeeded.
    EXPECT_EQ(invalidations_, 0);
    EXPECT_TRUE(app_.events().empty());
}

}  // namespace
}  // namespace vexarin::manual::test
