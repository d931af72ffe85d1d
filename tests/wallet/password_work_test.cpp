// Password work is bounded: one key derivation at a time (a held derivation
// keeps the rest waiting in order, a bounded number of them, the others
// refused), a growing delay after wrong passwords in a row (virtual time),
// and a keypair whose halves do not belong together is never stored.
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "solana/base58.hpp"
#include "wallet/password_gate.hpp"
#include "wallet_fixture.hpp"

namespace vexarin::wallet::test {
namespace {

using namespace std::chrono_literals;
using core::Json;

const std::string kPassword = "password-one";
const std::string kWrong = "password-bad";

// The first settings load of a key operation (inside its derivation's job on
// the blocking pool) stops until released: the held derivation.
struct HeldLoad {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int most_inside = 0;
    int loads = 0;
    bool hold_first = true;
    bool released = false;

    KeySettings around(KeySettings real) {
        auto load = real.load;
        real.load = [this, load]() {
            {
                std::unique_lock lock(mutex);
                most_inside = std::max(most_inside, ++inside);
                const bool held = hold_first && loads++ == 0;
                changed.notify_all();
                if (held) changed.wait(lock, [&] { return released; });
            }
            auto map = load();
            std::lock_guard lock(mutex);
            --inside;
            return map;
        };
        return real;
    }
    void wait_until_inside() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inside > 0; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

using PasswordWork = WalletCommandsTest;

TEST_F(PasswordWork, OneDerivationAtATimeAndABoundedQueue) {
    ASSERT_EQ(save(make_test_key(50).keypair_base58, kPassword), "Private key encrypted and saved successfully");
    HeldLoad held;
    services_->storage.settings = held.around(services_->storage.settings);
    router();

    constexpr std::size_t kRefused = 3;
    const std::size_t calls = 1 + PasswordGate::kDefaultMaxWaiting + kRefused;
    std::vector<shell::CommandReply> replies;
    for (std::size_t i = 0; i < calls; ++i) {
        shell::CommandRequest request;
        request.command = "verify_encryption_password";
        request.args = Json{{"password", kPassword}};
        router_.handle(std::move(request), [&replies](shell::CommandReply r) { replies.push_back(std::move(r)); });
    }
    core::VirtualClock::run_ready(io_);
    held.wait_until_inside();
    while (replies.size() < kRefused) {
        io_.restart();
        io_.run_one();
    }
    core::VirtualClock::run_ready(io_);

    // While the first derivation is held, only the calls beyond the queue
    // have their answer, and no second derivation has begun.
    ASSERT_EQ(replies.size(), kRefused);
    for (const auto& reply : replies) {
        EXPECT_EQ(testing::reply_json(reply), "error: Failed to verify password: " + std::string(kTooManyPasswordAttempts));
    }
    EXPECT_EQ(services_->storage.gate->waiting(), PasswordGate::kDefaultMaxWaiting);

    held.release();
    while (replies.size() < calls) {
        io_.restart();
        io_.run_one();
    }
    for (std::size_t i = kRefused; i < calls; ++i) EXPECT_EQ(testing::reply_json(replies[i]), true) << i;
    EXPECT_EQ(held.most_inside, 1);
    EXPECT_EQ(held.loads, static_cast<int>(calls - kRefused));
    EXPECT_FALSE(services_->storage.gate->busy());
}

TEST(PasswordRetryDelay, GrowsAfterTheSecondWrongPasswordUpToAMinute) {
    const std::pair<unsigned, core::Clock::duration> table[] = {
        {0, 0s}, {1, 0s}, {2, 0s}, {3, 1s}, {4, 2s}, {5, 4s}, {8, 32s}, {9, 60s}, {40, 60s}, {1000, 60s}};
    for (const auto& [wrong, delay] : table) EXPECT_EQ(password_retry_delay(wrong), delay) << wrong;
}

// Through the commands: each attempt after the third wrong password in a row
// begins only when the delay has passed on the gate's clock; a right one ends
// the delays.
TEST_F(PasswordWork, WrongPasswordsInARowDelayTheNextAttempt) {
    ASSERT_EQ(save(make_test_key(51).keypair_base58, kPassword), "Private key encrypted and saved successfully");
    const auto verify = [&](const std::string& password) {
        const auto before = clock_.now();
        const Json answer = call("verify_encryption_password", {{"password", password}});
        return std::pair{answer, clock_.now() - before};
    };
    core::LogCapture log;
    const std::pair<std::string, core::Clock::duration> attempts[] = {
        {kWrong, 0s}, {kWrong, 0s}, {kWrong, 0s},  // the third sets the first delay
        {kWrong, 1s}, {kWrong, 2s}, {kPassword, 4s},
        {kWrong, 0s},  // counted afresh after the right one
    };
    for (const auto& [password, waited] : attempts) {
        const auto [answer, took] = verify(password);
        EXPECT_EQ(answer, password == kPassword);
        EXPECT_EQ(took, waited);
    }
    EXPECT_EQ(services_->storage.gate->wrong_in_a_row(), 1u);
    std::size_t lines = 0;
    for (const auto& record : log.records()) {
        if (record.message.find("wrong passwords in a row") != std::string::npos) ++lines;
        EXPECT_EQ(record.message.find(kWrong), std::string::npos);
    }
    EXPECT_EQ(lines, 3u);  // one per wrong password that brought a delay

    // Unlocking and the other key commands count too.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(call("unlock_wallet_with_password", {{"password", kWrong}}),
                  "error: Failed to decrypt wallet: Failed to decrypt private key: Invalid password");
    }
    EXPECT_EQ(services_->storage.gate->wrong_in_a_row(), 4u);
    EXPECT_EQ(verify(kPassword).second, 2s);
}

// A keypair whose public half is some other key's would sign what verifies
// against nothing: it is refused when saved, in either text form, and
// nothing is stored.
TEST_F(PasswordWork, AKeypairWhoseHalvesDoNotMatchIsNeverStored) {
    const TestKey mine = make_test_key(52);
    const TestKey theirs = make_test_key(53);
    auto mine_bytes = solana::decode_base58(mine.keypair_base58);
    auto their_bytes = solana::decode_base58(theirs.keypair_base58);
    ASSERT_TRUE(mine_bytes && their_bytes);
    std::vector<std::uint8_t> mixed(mine_bytes->begin(), mine_bytes->begin() + 32);
    mixed.insert(mixed.end(), their_bytes->begin() + 32, their_bytes->end());
    std::string mixed_json = "[";
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed_json += (i ? "," : "") + std::to_string(mixed[i]);
    mixed_json += "]";

    const std::string refusal =
        "error: Failed to save encrypted private key: Invalid keypair: the public half is not the secret key's own";
    for (const std::string& text : {solana::encode_base58(mixed), mixed_json}) {
        EXPECT_EQ(save(text, kPassword), refusal);
        EXPECT_FALSE(std::filesystem::exists(settings_file()));
    }
    // Over a stored key too: the stored one stays.
    ASSERT_EQ(save(mine.keypair_base58, kPassword), "Private key encrypted and saved successfully");
    const std::string stored = settings_text();
    EXPECT_EQ(save(solana::encode_base58(mixed), kPassword), refusal);
    EXPECT_EQ(settings_text(), stored);
    // The matching forms are still taken.
    EXPECT_EQ(save(mine.secret_json, kPassword), "Private key encrypted and saved successfully");
}

}  // namespace
}  // namespace vexarin::wallet::test
