// The finality wait against the loopback JSON-RPC provider in virtual time:
// what each status answer leads to, the polls' pacing and count, failed and
// unreadable polls, the time limit, and the settings it needs.
#include "swap/finality_wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "solana/base58.hpp"
#include "support/json_rpc_fake.hpp"
#include "swap/virtual_drive.hpp"

namespace vexarin::swap {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::JsonRpcFake;
using testing::RpcAnswer;

std::string signature_text() {
    std::vector<std::uint8_t> bytes(64);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return solana::encode_base58(bytes);
}

json statuses(json first) {
    return {{"context", {{"slot", 312456789}}}, {"value", json::array({std::move(first)})}};
}

json status(const char* confirmation, json err = nullptr) {
    return {{"confirmationStatus", confirmation}, {"confirmations", nullptr}, {"err", std::move(err)},
            {"slot", 312456700}, {"status", {{"Ok", nullptr}}}};
}

class FinalityWaitTest : public ::testing::Test {
protected:
    void SetUp() override { settings["HELIUS_RPC_URL"] = helius.url("/?api-key=s3cr3t"); }

    ChainRpcServices services() {
        ChainRpcServices s;
        s.http = http;
        s.load_settings = [this]() -> core::Result<SettingsValues> {
            if (settings_error) return core::Error{*settings_error};
            return settings;
        };
        s.clock = &clock;
        s.print = [this](std::string_view line) { lines.emplace_back(line); };
        return s;
    }

    core::Status wait(std::chrono::seconds timeout) {
        const ChainRpcServices s = services();
        start = clock.now();
        // Time moves when the wait pauses between polls, or when a poll waits
        // for an answer the provider holds back.
        return test::drive(io, clock, wait_for_transaction_finalized(signature_text(), timeout, s),
                           [this](core::VirtualClock& c) {
                               const auto next = c.next_deadline();
                               return next && (*next - c.now() == FINALITY_POLL_PAUSE || (held && held(*next)));
                           });
    }

    bool printed(std::string_view text) const {
        for (const auto& l : lines) {
            if (l == text) return true;
        }
        return false;
    }

    asio::io_context io;
    core::VirtualClock clock;
    core::VirtualClock::time_point start;
    JsonRpcFake helius;
    std::shared_ptr<const net::HttpClient> http = make_chain_rpc_http();
    SettingsValues settings;
    std::optional<std::string> settings_error;
    // Whether the earliest deadline is that of a request the provider holds.
    std::function<bool(core::VirtualClock::time_point next_deadline)> held;
    std::vector<std::string> lines;
};

TEST_F(FinalityWaitTest, PollsEveryThreeSecondsUntilFinalized) {
    helius.then("getSignatureStatuses", RpcAnswer::result(statuses(nullptr)));
    helius.then("getSignatureStatuses", RpcAnswer::result(statuses(status("processed"))));
    helius.then("getSignatureStatuses", RpcAnswer::result(statuses(status("confirmed"))));
    helius.then("getSignatureStatuses", RpcAnswer::result(statuses(status("finalized"))));
    auto done = wait(60s);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(clock.now() - start, 9s);

    const auto calls = helius.calls("getSignatureStatuses");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0]["params"], json::array({json::array({signature_text()}), {{"searchTransactionHistory", true}}}));
    EXPECT_EQ(calls[0]["id"], 1);
    EXPECT_EQ(calls[0]["jsonrpc"], "2.0");
    EXPECT_EQ(helius.requests()[0].body.rfind(R"({"id":1,"jsonrpc":"2.0","method":"getSignatureStatuses","params":)", 0), 0u);
    EXPECT_EQ(helius.requests()[0].query, "api-key=s3cr3t");

    const std::vector<std::string> expected = {
        "⏳ [TX-CONFIRMATION] Waiting for transaction to be finalized...",
        "   Signature: " + signature_text(),
        "   ⏳ Attempt 1 - Transaction not yet visible on blockchain",
        "   📊 Attempt 2 - Status: processed",
        "   📊 Attempt 3 - Status: confirmed",
        "   ⏳ Transaction CONFIRMED (waiting for finalized...)",
        "   📊 Attempt 4 - Status: finalized",
        "   ✅ Transaction FINALIZED! Safe to close ATA now.",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(FinalityWaitTest, WhatEachAnswerLeadsTo) {
    struct Case {
        const char* name;
        RpcAnswer answer;
        const char* error;  // nullptr: finalized at the first poll
        const char* line;   // printed for the poll, or nullptr for none
    };
    const json failed = {{"InstructionError", json::array({2, {{"Custom", 6001}}})}};
    const std::vector<Case> cases = {
        {"finalized", RpcAnswer::result(statuses(status("finalized"))), nullptr, "   📊 Attempt 1 - Status: finalized"},
        {"finalized although failed", RpcAnswer::result(statuses(status("finalized", failed))), nullptr,
         "   ✅ Transaction FINALIZED! Safe to close ATA now."},
        {"processed and failed", RpcAnswer::result(statuses(status("processed", failed))),
         R"(Transaction failed: {"InstructionError":[2,{"Custom":6001}]})", "   📊 Attempt 1 - Status: processed"},
        {"confirmed and failed", RpcAnswer::result(statuses(status("confirmed", failed))),
         R"(Transaction failed: {"InstructionError":[2,{"Custom":6001}]})",
         "   ⏳ Transaction CONFIRMED (waiting for finalized...)"},
        {"no status text, err not looked at", RpcAnswer::result(statuses({{"confirmationStatus", 3}, {"err", failed}})),
         "Timeout after 0 seconds - transaction not finalized", nullptr},
        {"null", RpcAnswer::result(statuses(nullptr)), "Timeout after 0 seconds - transaction not finalized",
         "   ⏳ Attempt 1 - Transaction not yet visible on blockchain"},
        {"empty value", RpcAnswer::result({{"value", json::array()}}), "Timeout after 0 seconds - transaction not finalized",
         nullptr},
        {"no result", RpcAnswer::error(-32005, "Node is behind"), "Timeout after 0 seconds - transaction not finalized",
         nullptr},
        {"not JSON", RpcAnswer::non_json("<html>", 502), "Timeout after 0 seconds - transaction not finalized", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        helius.then("getSignatureStatuses", c.answer);
        auto done = wait(0s);
        if (c.error == nullptr) {
            EXPECT_TRUE(done) << done.error();
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), c.error);
        }
        // The header, then only what the poll's answer prints.
        if (c.line != nullptr) {
            EXPECT_TRUE(printed(c.line)) << c.line;
        } else {
            EXPECT_EQ(lines.size(), 2u);
        }
        EXPECT_EQ(clock.now(), start) << "one poll, no pause";
    }
}

TEST_F(FinalityWaitTest, SixtySecondsAreTwentyOnePolls) {
    helius.answer("getSignatureStatuses", RpcAnswer::result(statuses(nullptr)));
    auto done = wait(60s);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Timeout after 60 seconds - transaction not finalized");
    EXPECT_EQ(helius.calls("getSignatureStatuses").size(), 21u);
    EXPECT_EQ(clock.now() - start, 60s);
    EXPECT_TRUE(printed("   ⏳ Attempt 21 - Transaction not yet visible on blockchain"));
}

TEST_F(FinalityWaitTest, AFailedPollIsPrintedAndTheNextOneGoesOut) {
    // The first poll gets no answer within its 10 s; the second sees finalized.
    helius.then("getSignatureStatuses", RpcAnswer::slow(statuses(status("finalized"))));
    helius.then("getSignatureStatuses", RpcAnswer::result(statuses(status("finalized"))));
    // Only the first poll's own limit may pass: the second poll, on its way
    // before the provider has seen it, must not be timed out.
    held = [this](core::VirtualClock::time_point next) {
        return next == start + SIGNATURE_STATUS_TIMEOUT && !helius.calls("getSignatureStatuses").empty();
    };
    auto done = wait(60s);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(printed("   ⚠️ Failed to check transaction status: request timed out after 10 s"));
    EXPECT_EQ(clock.now() - start, 13s);
    EXPECT_EQ(helius.calls("getSignatureStatuses").size(), 2u);
    for (const auto& l : lines) EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
}

// The provider's URL carries its key: a poll answered with a redirect to
// another origin is a failed poll, and nothing is sent there.
TEST_F(FinalityWaitTest, APollRedirectedToAnotherOriginIsAFailedPoll) {
    JsonRpcFake elsewhere;
    elsewhere.answer("getSignatureStatuses", RpcAnswer::result(statuses(status("finalized"))));
    helius.then("getSignatureStatuses", RpcAnswer::redirect(elsewhere.url("/?api-key=s3cr3t")));
    helius.then("getSignatureStatuses", RpcAnswer::result(statuses(status("finalized"))));
    auto done = wait(60s);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(printed("   ⚠️ Failed to check transaction status: redirect to another origin refused"));
    EXPECT_EQ(helius.calls("getSignatureStatuses").size(), 2u);
    EXPECT_EQ(elsewhere.call_count(), 0u);
}

TEST_F(FinalityWaitTest, WithoutTheProviderSettingNothingIsAsked) {
    settings.erase("HELIUS_RPC_URL");
    settings["QUICKNODE_RPC_URL"] = helius.url("/");
    auto done = wait(60s);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "HELIUS_RPC_URL not configured");

    settings_error = "Permission denied";
    done = wait(60s);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Failed to load config: Permission denied");
    EXPECT_EQ(helius.call_count(), 0u);

    // An empty value is used as it was read: the poll fails to send and the
    // wait runs out.
    settings_error.reset();
    settings["HELIUS_RPC_URL"] = "";
    done = wait(0s);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Timeout after 0 seconds - transaction not finalized");
    EXPECT_EQ(lines.back().rfind("   ⚠️ Failed to check transaction status: ", 0), 0u) << lines.back();
}

TEST_F(FinalityWaitTest, AnInvalidSignatureSendsNothing) {
    const ChainRpcServices s = services();
    auto done = test::drive(io, clock, wait_for_transaction_finalized("not/base58", 60s, s),
                            [](core::VirtualClock&) { return false; });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().rfind("Invalid signature: ", 0), 0u) << done.error();
    EXPECT_EQ(helius.call_count(), 0u);
}

}  // namespace
}  // namespace vexarin::swap
