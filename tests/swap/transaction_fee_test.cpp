// The network fee a landed transaction paid, read back from the loopback
// JSON-RPC provider (getTransaction's meta.fee): the fee to the lamport, a
// transaction the provider does not list yet asked again after a pause,
// every answer that leaves the fee unknown refused, and what is booked then.
#include "swap/transaction_fee.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"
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
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(7 + i);
    return solana::encode_base58(bytes);
}

json landed(json fee) { return {{"slot", 312456790}, {"meta", {{"err", nullptr}, {"fee", std::move(fee)}}}, {"transaction", json::object()}}; }

class TransactionFeeTest : public ::testing::Test {
protected:
    void SetUp() override { settings["HELIUS_RPC_URL"] = helius.url("/?api-key=s3cr3t"); }

    ChainRpcServices services() {
        ChainRpcServices s;
        s.http = http;
        s.load_settings = [this]() -> core::Result<SettingsValues> { return settings; };
        s.clock = &clock;
        return s;
    }

    core::Result<std::uint64_t> read(std::string signature = signature_text()) {
        const ChainRpcServices s = services();
        return test::drive(io, clock, read_transaction_fee(std::move(signature), s), [](core::VirtualClock& c) {
            const auto next = c.next_deadline();
            return next && *next - c.now() == TRANSACTION_FEE_PAUSE;
        });
    }

    asio::io_context io;
    core::VirtualClock clock;
    JsonRpcFake helius;
    std::shared_ptr<const net::HttpClient> http = make_chain_rpc_http();
    SettingsValues settings;
};

TEST_F(TransactionFeeTest, TheFeeTheChainRecordedToTheLamport) {
    helius.then("getTransaction", RpcAnswer::result(landed(5'000)));
    auto fee = read();
    ASSERT_TRUE(fee) << fee.error();
    EXPECT_EQ(*fee, 5'000u);
    const auto calls = helius.calls("getTransaction");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["params"],
              json::array({signature_text(),
                           {{"commitment", "confirmed"}, {"encoding", "json"}, {"maxSupportedTransactionVersion", 0}}}));
}

TEST_F(TransactionFeeTest, ATransactionNotListedYetIsAskedAgainAfterAPause) {
    const auto start = clock.now();
    helius.then("getTransaction", RpcAnswer::result(nullptr));
    helius.then("getTransaction", RpcAnswer::result(landed(105'000)));
    auto fee = read();
    ASSERT_TRUE(fee) << fee.error();
    EXPECT_EQ(*fee, 105'000u);
    EXPECT_EQ(clock.now() - start, TRANSACTION_FEE_PAUSE);

    helius.answer("getTransaction", RpcAnswer::result(nullptr));
    auto never = read();
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error(), "Transaction not found");
    EXPECT_EQ(helius.calls("getTransaction").size(), 2u + TRANSACTION_FEE_ATTEMPTS);
}

TEST_F(TransactionFeeTest, EveryAnswerThatLeavesTheFeeUnknownIsAnError) {
    struct Case {
        const char* name;
        RpcAnswer answer;
        std::string error;  // the start of the error
    };
    const std::vector<Case> cases = {
        {"an RPC error", RpcAnswer::error(-32602, "Invalid param"), "RPC error: "},
        {"no fee", RpcAnswer::result({{"meta", {{"err", nullptr}}}}), "No fee in the transaction"},
        {"a fee that is no integer", RpcAnswer::result(landed("5000")), "No fee in the transaction"},
        {"not JSON", RpcAnswer::non_json(), "Failed to parse response: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helius.then("getTransaction", c.answer);
        auto fee = read();
        ASSERT_FALSE(fee);
        EXPECT_EQ(fee.error().rfind(c.error, 0), 0u) << fee.error();
    }
    const std::size_t asked = helius.calls("getTransaction").size();
    auto invalid = read("not/base58");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().rfind("Invalid signature: ", 0), 0u);
    settings.erase("HELIUS_RPC_URL");
    auto unconfigured = read();
    ASSERT_FALSE(unconfigured);
    EXPECT_EQ(unconfigured.error(), "HELIUS_RPC_URL not configured");
    EXPECT_EQ(helius.calls("getTransaction").size(), asked);
}

// The provider's error may quote the URL it was asked at: what of the URL
// may be its key is cut out before the error goes on.
TEST_F(TransactionFeeTest, AnRpcErrorQuotingTheProvidersKeyHasItCutOut) {
    settings["HELIUS_RPC_URL"] = helius.url("/?api-key=helius-key-0042");
    helius.then("getTransaction", RpcAnswer::error(-32401, "invalid api key helius-key-0042"));
    auto fee = read();
    ASSERT_FALSE(fee);
    EXPECT_EQ(fee.error(), R"(RPC error: {"code":-32401,"message":"invalid api key [key]"})");
}

}  // namespace
}  // namespace vexarin::swap
