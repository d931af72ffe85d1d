// The agent started as a process, attacked through its loopback server the
// way a hostile local program would, scaled down to finish in seconds: it must
// stay alive, keep answering a page's commands, keep its memory bounded and
// end cleanly on SIGTERM; outside text in its log stays escaped and short.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "solana/base58.hpp"
#include "wallet/key_cipher.hpp"
#include "support/agent_process.hpp"
#include "support/blocking_beast_client.hpp"
#include "support/raw_connection.hpp"
#include "support/sanitizer.hpp"

namespace vexarin::stress {
namespace {

namespace vt = vexarin::testing;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kConnectionCap = 256;

std::string own_origin(const vt::AgentProcess& agent) { return fmt::format("http://127.0.0.1:{}", agent.port()); }

vt::ClientRequest ipc_request(std::string_view command, std::string body, const std::string& secret) {
    return {.method = "POST",
            .target = "/ipc/" + std::string(command),
            .headers = {{"Content-Type", "application/json"}, {"X-Vexarin-Session", secret}},
            .body = std::move(body)};
}

// A request header announcing a body that never follows.
std::string header_only(const vt::AgentProcess& agent, std::string_view target, std::size_t length,
                        std::string_view secret = {}) {
    std::string text = fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                                   "Content-Length: {}\r\n",
                                   target, agent.port(), length);
    if (!secret.empty()) text += fmt::format("X-Vexarin-Session: {}\r\n", secret);
    return text + "\r\n";
}

// What a page holds: its secret, a kept-alive connection for its commands and
// its event socket.
class Page {
public:
    explicit Page(const vt::AgentProcess& agent) : agent_(agent), http_(agent.port()) {
        auto res = http_.send({.method = "POST",
                               .target = "/session",
                               .headers = {{"Content-Type", "application/json"}},
                               .body = core::dump_json(core::Json{{"code", agent.launch_code()}})});
        if (res.ok()) secret_ = core::get_string(core::parse_json(res->body).value_or({}), "secret").value_or("");
    }

    const std::string& secret() const { return secret_; }

    // A cheap command the page may send at any time answers at once.
    bool command_answers() {
        auto res = http_.send(ipc_request("strategy_status", "{}", secret_));
        return res.ok() && res->status == 200 && res->body.starts_with(R"({"ok":true,)");
    }

    ::testing::AssertionResult open_events() {
        if (auto ec = events_.connect(agent_.port(), "/events", {{"Origin", own_origin(agent_)}})) {
            return ::testing::AssertionFailure() << "connect: " << ec.message();
        }
        events_.send(core::dump_json(core::Json{{"type", "hello"}, {"secret", secret_}}));
        const auto welcome = events_.read();
        if (welcome.text != R"({"type":"welcome"})") return ::testing::AssertionFailure() << welcome.text;
        return ::testing::AssertionSuccess();
    }
    vt::BlockingWebSocket& events() { return events_; }

private:
    const vt::AgentProcess& agent_;
    vt::BlockingHttpConnection http_;
    vt::BlockingWebSocket events_;
    std::string secret_;
};

unsigned status_of(const std::string& response) {
    if (!response.starts_with("HTTP/1.1 ") || response.size() < 12) return 0;
    return static_cast<unsigned>(std::stoi(response.substr(9, 3)));
}

TEST(HostileClients, TheAgentKeepsServingThePageThroughEveryAttack) {
    vt::AgentOptions options;
    if (vt::kAddressSanitizer) options.env.push_back(vt::sanitizer_quarantine_option());
    vt::AgentProcess agent(options);
    ASSERT_TRUE(agent.started()) << agent.start_error();
    Page page(agent);
    ASSERT_FALSE(page.secret().empty());
    ASSERT_TRUE(page.command_answers());
    ASSERT_TRUE(page.open_events());
    ASSERT_FALSE(page.events().send(R"({"type":"listen","id":1,"event":"probe"})"));
    ASSERT_EQ(page.events().read().text, R"({"type":"ack","id":1})");
    const auto rss_before = agent.rss_kib();
    ASSERT_TRUE(rss_before);

    {
        SCOPED_TRACE("an event payload nested 150,000 levels deep, while a page listens");
        const std::string deep = R"({"event":"probe","payload":)" + std::string(150'000, '[') +
                                 std::string(150'000, ']') + "}";
        for (int i = 0; i < 3; ++i) {
            vt::BlockingHttpConnection attacker(agent.port());
            auto res = attacker.send(ipc_request("plugin:event|emit", deep, page.secret()));
            ASSERT_TRUE(res.ok()) << res.error();
            EXPECT_EQ(res->status, 400u);
            EXPECT_THAT(res->body, HasSubstr("nested deeper than 512 levels"));
        }
        EXPECT_TRUE(agent.alive());
        EXPECT_TRUE(page.command_answers());
        vt::BlockingHttpConnection sane(agent.port());
        auto res = sane.send(ipc_request("plugin:event|emit", R"({"event":"probe","payload":[[1]]})", page.secret()));
        ASSERT_TRUE(res.ok()) << res.error();
        EXPECT_EQ(res->body, R"({"ok":true,"value":null})");
        EXPECT_EQ(page.events().read().text, R"({"event":"probe","payload":[[1]],"type":"event"})");
    }

    {
        SCOPED_TRACE("bodies far beyond their route's limit are refused from the header");
        std::vector<vt::RawConnection> attackers;
        for (int i = 0; i < 8; ++i) {
            attackers.emplace_back(agent.port());
            EXPECT_TRUE(attackers.back().send(header_only(agent, "/session", 16u << 20)));
        }
        attackers.emplace_back(agent.port());
        attackers.back().send(header_only(agent, "/ipc/strategy_status", 2u << 20, page.secret()));
        attackers.emplace_back(agent.port());
        attackers.back().send(header_only(agent, "/ipc/strategy_status", 2u << 20));
        std::vector<unsigned> statuses;
        for (auto& a : attackers) statuses.push_back(status_of(a.read_until_closed(10s)));
        EXPECT_THAT(statuses, ::testing::ElementsAre(413, 413, 413, 413, 413, 413, 413, 413, 413, 401));
        EXPECT_TRUE(page.command_answers());
    }

    {
        SCOPED_TRACE("a NUL inside a body, and bytes that are not HTTP");
        vt::BlockingHttpConnection attacker(agent.port());
        auto res = attacker.send(ipc_request("strategy_status", std::string("{}\0garbage", 10), page.secret()));
        ASSERT_TRUE(res.ok()) << res.error();
        EXPECT_EQ(res->status, 400u);
        vt::RawConnection garbage(agent.port());
        garbage.send("\x16\x03\x01 not http at all\r\n\r\n");
        EXPECT_EQ(status_of(garbage.read_until_closed(10s)), 400u);
        EXPECT_TRUE(page.command_answers());
    }

    {
        SCOPED_TRACE("a page listening to ever more event names");
        constexpr int kListens = 1'100;
        for (int id = 2; id < 2 + kListens; ++id) {
            page.events().send(fmt::format(R"({{"type":"listen","id":{},"event":"name-{}"}})", id, id));
        }
        int acks = 0, refusals = 0;
        for (int i = 0; i < kListens; ++i) {
            const auto reply = page.events().read();
            ASSERT_FALSE(reply.error) << reply.error.message();
            const auto json = core::parse_json(reply.text).value_or({});
            const auto type = core::get_string(json, "type").value_or("");
            acks += type == "ack";
            refusals += type == "error";
        }
        EXPECT_EQ(acks, 1'023);  // with "probe", 1,024 names
        EXPECT_EQ(refusals, kListens - 1'023);
        EXPECT_TRUE(page.command_answers());
    }

    {
        SCOPED_TRACE("more idle connections than the cap");
        constexpr std::size_t kIdle = 300;
        std::vector<vt::RawConnection> idle;
        for (std::size_t i = 0; i < kIdle; ++i) idle.emplace_back(agent.port());
        // The last one is beyond the cap whatever else is open: it goes at once,
        // and every one accepted before it has been counted by then.
        EXPECT_TRUE(idle.back().closed_within(5s));
        std::size_t closed = 0;
        for (auto& c : idle) closed += c.closed_now();
        EXPECT_GE(closed, kIdle - kConnectionCap);
        EXPECT_LE(kIdle - closed, kConnectionCap);
        // The page's own connections, opened before, carry on meanwhile.
        EXPECT_TRUE(page.command_answers());
        EXPECT_TRUE(agent.alive());
    }
    {
        SCOPED_TRACE("once the idle ones are gone new connections are served again");
        // The agent learns of the closes as they arrive: until then a new
        // connection may still find the cap reached.
        const auto deadline = Clock::now() + 10s;
        bool served = false;
        while (!served && Clock::now() < deadline) {
            vt::BlockingHttpConnection fresh(agent.port());
            auto res = fresh.send(ipc_request("strategy_status", "{}", page.secret()));
            served = res.ok() && res->status == 200;
        }
        EXPECT_TRUE(served);
    }

    {
        SCOPED_TRACE("an event socket that never says hello");
        vt::BlockingWebSocket mute;
        ASSERT_FALSE(mute.connect(agent.port(), "/events", {{"Origin", own_origin(agent)}}));
        const auto start = Clock::now();
        EXPECT_TRUE(mute.read().error);
        EXPECT_LT(Clock::now() - start, 15s);
        EXPECT_TRUE(page.command_answers());
    }

    {
        SCOPED_TRACE("a command argument with a NUL byte and a 100 KB name, written into the log");
        const std::string hostile = std::string("Mint\0\x1b[2J\r\n[ERROR] forged", 25) + std::string(100'000, 'x');
        vt::BlockingHttpConnection attacker(agent.port());
        auto res = attacker.send(
            ipc_request("whitelist_token", core::dump_json(core::Json{{"mintAddress", hostile}}), page.secret()));
        ASSERT_TRUE(res.ok()) << res.error();
        EXPECT_EQ(res->body, R"({"ok":true,"value":false})");
        EXPECT_TRUE(page.command_answers());

        const std::string log = agent.log_text();
        EXPECT_THAT(log, HasSubstr("was not in clone blacklist"));
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < log.size(); ++i) {
            const auto byte = static_cast<unsigned char>(log[i]);
            if (log[i] == '\n') {
                EXPECT_LT(i - line_start, 4096u) << "a log line of " << (i - line_start) << " bytes";
                line_start = i + 1;
                continue;
            }
            ASSERT_FALSE(byte < 0x20 || byte == 0x7f) << "raw control byte " << int(byte) << " at " << i;
        }
        EXPECT_THAT(log, ::testing::Not(HasSubstr("\n[ERROR] forged")));
    }

    const auto rss_after = agent.rss_kib();
    ASSERT_TRUE(rss_after);
    // What the sanitizer keeps back on purpose comes on top.
    const std::size_t allowed_kib = (64 + (vt::kAddressSanitizer ? vt::kSanitizerQuarantineMib : 0)) * 1024;
    EXPECT_LT(*rss_after, *rss_before + allowed_kib) << "KiB before: " << *rss_before;
    EXPECT_TRUE(agent.alive());
    EXPECT_EQ(agent.terminate(), 0) << "wait status " << agent.wait_status().value_or(-1);
}

// A local program holding 280 silent connections (more than the agent's 256
// slots), each opened again on its next pass once the agent closed it: silent
// ones time out or push each other out of the slots kept for pages, and a
// page's new connections get their commands answered throughout.
TEST(HostileClients, SilentConnectionsHeldOpenLeaveThePageItsCommands) {
    vt::AgentProcess agent;
    ASSERT_TRUE(agent.started()) << agent.start_error();
    Page page(agent);
    ASSERT_FALSE(page.secret().empty());

    std::atomic<bool> stop{false};
    std::atomic<int> reopened{0};
    std::thread hog([&] {
        std::vector<std::unique_ptr<vt::RawConnection>> held;
        for (int i = 0; i < 280; ++i) held.push_back(std::make_unique<vt::RawConnection>(agent.port()));
        while (!stop.load()) {
            const auto next_pass = Clock::now() + 50ms;
            for (auto& c : held) {
                if (!c->closed_now()) continue;
                c = std::make_unique<vt::RawConnection>(agent.port());
                ++reopened;
            }
            // One pass in every 50 ms at most. The first connection's close
            // does not cut the wait short: the connections it pushes out
            // would then be opened again at once, in an endless storm that
            // only measures how fast two threads can trade a slot.
            std::this_thread::sleep_until(next_pass);
        }
    });

    // Commands for as long as the hog's connections take to time out once
    // (2 s of silence), and then some: one every 5 ms at most, each on a new
    // connection. Each of them takes a slot from a silent connection, which
    // the hog opens again on its next pass. A page's connection that has not
    // sent its request yet is as silent as the hog's, and 64 newer silent ones
    // push it out: the server cannot tell them apart before the first byte.
    // Each of the hog's passes stays well under 64 connections (its 24 over
    // the slots and about 10 the page's commands pushed out), but on a busy
    // machine with two cores the page's thread may be held between connecting
    // and writing for longer than a pass. So a rare command may find its
    // connection closed unanswered; every other one is answered.
    const auto start = Clock::now();
    int asked = 0, answered = 0, closed_unanswered = 0;
    std::string first_failure;
    Clock::duration slowest{};
    while ((asked < 40 || Clock::now() - start < 3s) && Clock::now() - start < 20s) {
        std::this_thread::sleep_until(start + asked * 5ms);
        const auto sent = Clock::now();
        vt::BlockingHttpConnection fresh(agent.port(), 5s);
        auto res = fresh.send(ipc_request("strategy_status", "{}", page.secret()));
        ++asked;
        if (res.ok() && res->status == 200) {
            ++answered;
        } else if (!res.ok() && (res.error() == "read: end of stream" ||
                                 res.error().find("Connection reset by peer") != std::string::npos)) {
            ++closed_unanswered;
        } else if (first_failure.empty()) {
            first_failure = res.ok() ? fmt::format("status {}: {}", res->status, res->body) : res.error();
        }
        slowest = std::max(slowest, Clock::now() - sent);
    }
    stop.store(true);
    hog.join();

    EXPECT_GE(reopened.load(), 280) << "the hog's connections must have ended and been taken again";
    EXPECT_EQ(answered + closed_unanswered, asked) << "first failure: " << first_failure;
    EXPECT_LE(closed_unanswered * 100, asked) << closed_unanswered << " of " << asked
                                              << " commands found their connection closed unanswered";
    EXPECT_LT(slowest, 2s) << "the slowest command took "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
    EXPECT_TRUE(agent.alive());
    EXPECT_EQ(agent.terminate(), 0) << "wait status " << agent.wait_status().value_or(-1);
}

TEST(HostileClients, OutOfFileDescriptorsTheAcceptLoopWaitsInsteadOfSpinning) {
    vt::AgentProcess agent({.open_files = 128});
    ASSERT_TRUE(agent.started()) << agent.start_error();

    // Far more connections than the agent has descriptors: the kernel holds
    // the rest in the listen queue, and accepting them fails meanwhile.
    std::vector<vt::RawConnection> idle;
    for (int i = 0; i < 250; ++i) idle.emplace_back(agent.port());
    const auto cpu_before = agent.cpu_seconds();
    const auto start = Clock::now();
    // The first connection was accepted; it ends when its request deadline passes.
    ASSERT_TRUE(idle.front().closed_within(20s));
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    const auto cpu_after = agent.cpu_seconds();
    ASSERT_TRUE(cpu_before && cpu_after);
    // A loop retrying at once burns a whole core; backing off costs next to
    // nothing. Under the sanitizer the connections it did take cost several
    // times more, about a quarter of a core: still far from a whole one.
    const double share = vt::kAddressSanitizer ? 0.5 : 0.25;
    EXPECT_LT(*cpu_after - *cpu_before, share * waited) << "over " << waited << " s";
    EXPECT_THAT(agent.log_text(), HasSubstr("Accepting a connection failed (Too many open files)"))
        << "the agent never ran out: the attack did not reach what it tests";

    idle.clear();
    Page page(agent);
    EXPECT_FALSE(page.secret().empty());
    EXPECT_TRUE(page.command_answers());
    EXPECT_EQ(agent.terminate(), 0) << "wait status " << agent.wait_status().value_or(-1);
}

TEST(HostileClients, SigtermAsSoonAsTheAddressIsPrintedRecordsTheShutdown) {
    vt::AgentProcess agent;
    ASSERT_TRUE(agent.started()) << agent.start_error();
    EXPECT_EQ(agent.terminate(), 0) << "wait status " << agent.wait_status().value_or(-1);
    EXPECT_TRUE(std::filesystem::exists(agent.config_dir() / "last_shutdown.txt"));
    EXPECT_TRUE(std::filesystem::exists(agent.config_dir() / "last_activity.txt"));
}

// Wrong passwords sent all at once: each derivation of the stored record takes
// 256 MiB, yet they run one at a time, the rest beyond a short queue is
// refused at once, the page keeps being served, the storm ends in bounded
// time and the right password still opens the wallet afterwards.
TEST(HostileClients, APasswordStormRunsOneDerivationAtATimeAndEndsInBoundedTime) {
    unsigned char seed[crypto_sign_SEEDBYTES] = {7, 7, 7};
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, seed);
    const std::string right = "the right password";
    auto record = wallet::PrivateKeyEncryption::encrypt(solana::encode_base58({sk, sizeof sk}), right,
                                                        wallet::KdfLimits::moderate());
    ASSERT_TRUE(record) << record.error();
    vt::AgentProcess agent(
        {.settings = "SOLANA_PRIVATE_KEY_ENCRYPTED=" + record->to_json_text() + "\nENCRYPTION_ENABLED=true\n"});
    ASSERT_TRUE(agent.started()) << agent.start_error();
    Page page(agent);
    ASSERT_TRUE(page.command_answers());
    const auto rss_before = agent.rss_kib();
    ASSERT_TRUE(rss_before);

    constexpr int kStorm = 16;
    const std::string wrong_answer =
        R"({"error":"Failed to decrypt wallet: Failed to decrypt private key: Invalid password","ok":false})";
    const std::string refused_answer =
        R"({"error":"Failed to decrypt wallet: Too many password attempts at once, try again","ok":false})";
    std::vector<std::string> answers(kStorm);
    std::mutex answered_mutex;
    std::condition_variable answered;
    int done = 0;
    const auto start = Clock::now();
    std::vector<std::thread> storm;
    for (int i = 0; i < kStorm; ++i) {
        storm.emplace_back([&, i] {
            vt::BlockingHttpConnection attacker(agent.port(), 120s);
            auto res = attacker.send(ipc_request(
                "unlock_wallet_with_password",
                core::dump_json(core::Json{{"password", fmt::format("wrong password {}", i)}}), page.secret()));
            std::lock_guard lock(answered_mutex);
            answers[i] = res.ok() ? res->body : "transport: " + res.error();
            ++done;
            answered.notify_all();
        });
    }
    // The page asks once the storm has begun, again after each answer (that
    // is while the next derivation runs) and at least every 2 s: its kept-alive
    // connection ends when it stays idle for the agent's request deadline (10 s),
    // which one derivation can outlast on a loaded machine.
    {
        std::unique_lock lock(answered_mutex);
        for (int seen = -1; done < kStorm && Clock::now() - start < 120s;) {
            seen = done;
            lock.unlock();
            EXPECT_TRUE(page.command_answers()) << "after " << seen << " answers";
            lock.lock();
            const auto next = std::min(start + 120s, Clock::now() + 2s);
            answered.wait_until(lock, next, [&] { return done != seen; });
        }
    }
    for (auto& t : storm) t.join();
    const auto took = Clock::now() - start;
    // The kernel's high-water mark: no moment of the storm goes unseen.
    const std::uint64_t peak = agent.peak_rss_kib().value_or(UINT64_MAX);

    int wrong = 0, refused = 0;
    for (const auto& a : answers) {
        wrong += a == wrong_answer;
        refused += a == refused_answer;
        EXPECT_TRUE(a == wrong_answer || a == refused_answer) << a;
    }
    EXPECT_EQ(wrong + refused, kStorm);
    EXPECT_GE(refused, 1) << "the storm never filled the queue: the attack did not reach what it tests";
    EXPECT_LT(took, 90s);
    // Never two derivations at once: the peak stays within one derivation's
    // memory (and the runtime's own growth) over the start.
    EXPECT_LT(peak, *rss_before + 400 * 1024) << "KiB before: " << *rss_before;
    EXPECT_THAT(agent.log_text(), HasSubstr("wrong passwords in a row"));
    EXPECT_TRUE(agent.alive());

    // The right password still opens the wallet once the retry delay has passed.
    vt::BlockingHttpConnection owner(agent.port(), 120s);
    auto res = owner.send(ipc_request("unlock_wallet_with_password", core::dump_json(core::Json{{"password", right}}),
                                      page.secret()));
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->body, R"({"ok":true,"value":")" + solana::encode_base58({pk, sizeof pk}) + "\"}");
    const std::string log = agent.log_text();
    for (int i = 0; i < kStorm; ++i) EXPECT_THAT(log, ::testing::Not(HasSubstr(fmt::format("wrong password {}", i))));
    EXPECT_THAT(log, ::testing::Not(HasSubstr(right)));
    EXPECT_EQ(agent.terminate(), 0) << "wait status " << agent.wait_status().value_or(-1);
}

}  // namespace
}  // namespace vexarin::stress
