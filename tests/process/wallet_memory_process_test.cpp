// Once the wallet is locked, no copy of the key's text is left anywhere in
// the agent's memory, whichever way the key came in: saved through the key
// command, or migrated from the legacy plain setting. The test reads the
// agent's memory the way an attacker with the user's rights plus ptrace
// capability would; the agent is not dumpable, so without that capability
// there is nothing to read and the test is skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "solana/base58.hpp"
#include "support/agent_process.hpp"
#include "support/blocking_beast_client.hpp"
#include "support/sanitizer.hpp"

#if defined(VEXARIN_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace vexarin::testing {
namespace {

using core::Json;

constexpr const char* kPassword = "correct horse battery";

// A keypair of its own (64 bytes, base58), so no other text of the agent can
// look like it.
std::string key_text() {
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (unsigned i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(0xA5 ^ (i * 13));
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, seed);
    return solana::encode_base58({sk, sizeof sk});
}

struct Scan {
    bool readable = false;  // at least one region could be read
    std::size_t copies = 0;
};

struct Range {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool holds(std::uint64_t from, std::uint64_t to) const { return begin <= from && to <= end; }
};

// The address sanitizer's shadow memory: one byte for every eight of the
// program, telling which of them may be used; never the program's data. It
// is a readable mapping of about 15 TB, nearly all of it never touched, that
// no scan gets through. The agent is built as this program is, so its shadow
// sits where this program's does.
Range sanitizer_shadow() {
#if defined(VEXARIN_ADDRESS_SANITIZER)
    std::size_t scale = 0;
    std::size_t offset = 0;
    __asan_get_shadow_mapping(&scale, &offset);
    constexpr std::uint64_t kUserSpaceEnd = std::uint64_t{1} << 47;
    // Mapped in whole pages, from the page below the first shadow byte.
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t end = offset + (kUserSpaceEnd >> scale);
    return {offset / page * page - page, (end + page - 1) / page * page};
#else
    return {};
#endif
}

// Every readable region of the process searched for `needle` (also across
// the boundary of two reads).
Scan scan_memory(pid_t pid, const std::string& needle) {
    const Range shadow = sanitizer_shadow();
    Scan scan;
    const std::string dir = "/proc/" + std::to_string(pid);
    const int mem = ::open((dir + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return scan;
    std::ifstream maps(dir + "/maps");
    std::vector<char> buffer(1 << 20);
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        if (perms.empty() || perms[0] != 'r' || line.find("[vvar") != std::string::npos) continue;
        const auto dash = range.find('-');
        std::uint64_t at = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (shadow.holds(at, end)) continue;
        std::string carry;
        while (at < end) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
            const ssize_t got = ::pread(mem, buffer.data(), want, static_cast<off_t>(at));
            if (got <= 0) break;
            scan.readable = true;
            std::string window = carry;
            window.append(buffer.data(), static_cast<std::size_t>(got));
            for (std::size_t p = window.find(needle); p != std::string::npos; p = window.find(needle, p + 1)) {
                ++scan.copies;
            }
            carry = window.size() >= needle.size() ? window.substr(window.size() - needle.size() + 1) : window;
            at += static_cast<std::uint64_t>(got);
        }
    }
    ::close(mem);
    return scan;
}

bool ok(const Json& answer) { return answer.is_object() && answer.value("ok", false); }

TEST(WalletMemoryProcessTest, NoCopyOfTheKeyTextIsLeftAfterTheWalletIsLocked) {
    ASSERT_EQ(sodium_init() >= 0, true);
    const std::string key = key_text();
    struct Case {
        const char* name;
        bool legacy;  // the key is in the settings file as a plain legacy key
    };
    for (const Case c : {Case{"saved through the key command", false}, Case{"migrated from the legacy setting", true}}) {
        SCOPED_TRACE(c.name);
        AgentProcess agent({.settings = c.legacy ? "SOLANA_PRIVATE_KEY=" + key + "\n" : std::string()});
        ASSERT_TRUE(agent.started()) << agent.start_error();
        const std::string secret = open_agent_session(agent);
        ASSERT_FALSE(secret.empty());

        if (c.legacy) {
            const Json status = invoke_agent(agent, secret, "get_encryption_status", Json::object());
            ASSERT_TRUE(ok(status)) << status.dump();
            EXPECT_EQ(status["value"]["migration_needed"], true) << status.dump();
            const Json migrated = invoke_agent(agent, secret, "migrate_to_encrypted_storage", {{"password", kPassword}});
            ASSERT_TRUE(ok(migrated)) << migrated.dump();
        } else {
            const Json saved =
                invoke_agent(agent, secret, "save_encrypted_private_key", {{"privateKey", key}, {"password", kPassword}});
            ASSERT_TRUE(ok(saved)) << saved.dump();
        }
        const Json unlocked = invoke_agent(agent, secret, "unlock_wallet_with_password", {{"password", kPassword}});
        ASSERT_TRUE(ok(unlocked)) << unlocked.dump();
        const Json locked = invoke_agent(agent, secret, "lock_wallet", Json::object());
        ASSERT_TRUE(ok(locked)) << locked.dump();

        const Scan scan = scan_memory(agent.pid(), key);
        if (!scan.readable) {
            EXPECT_EQ(agent.terminate(), 0);
            GTEST_SKIP() << "the agent's memory cannot be read here (no ptrace capability)";
        }
        EXPECT_EQ(scan.copies, 0u) << "copies of the key text in the agent's memory after lock_wallet";
        EXPECT_EQ(agent.terminate(), 0);
    }
}

// A key handed to the agent in its environment is never used from there, so
// it does not stay readable in /proc/<pid>/environ (which shows the block the
// process started with, whatever unsetenv did) for the whole run, and the log
// says it was dropped. A parent may hand the name over more than once: every
// entry goes, not only the one getenv finds.
TEST(WalletMemoryProcessTest, ALegacyKeyInTheEnvironmentIsWipedAtStart) {
    ASSERT_EQ(sodium_init() >= 0, true);
    const std::string key = key_text();
    // A second text of its own: the other half of the same keypair would be found inside the first.
    const std::string second = "second-" + key.substr(0, 40);
    for (const std::vector<std::string>& env :
         {std::vector<std::string>{"SOLANA_PRIVATE_KEY=" + key},
          std::vector<std::string>{"SOLANA_PRIVATE_KEY=" + key, "SOLANA_PRIVATE_KEY=" + second}}) {
        SCOPED_TRACE(env.size());
        AgentProcess agent({.env = env});
        ASSERT_TRUE(agent.started()) << agent.start_error();
        std::ifstream environ("/proc/" + std::to_string(agent.pid()) + "/environ", std::ios::binary);
        const std::string block((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        if (block.empty()) {
            EXPECT_EQ(agent.terminate(), 0);
            GTEST_SKIP() << "the agent's environment cannot be read here";
        }
        EXPECT_EQ(block.find(key), std::string::npos) << "the key text is still in the agent's environment";
        EXPECT_EQ(block.find(second), std::string::npos) << "a second entry is still in the agent's environment";
        EXPECT_NE(block.find("HOME="), std::string::npos) << "the rest of the environment is kept";
        EXPECT_TRUE(agent.log_shows_within("SOLANA_PRIVATE_KEY in the environment was wiped", std::chrono::seconds(5)));
        EXPECT_EQ(agent.log_text().find(key), std::string::npos);
        EXPECT_EQ(agent.terminate(), 0);
    }
}

}  // namespace
}  // namespace vexarin::testing
