// The transaction fetch against the loopback JSON-RPC provider in virtual
// time: the request it sends, an answer at once, the one retry after the
// pause, every way an attempt can miss, the limit of each request and the
// bound of the whole fetch, and the key kept out of every line.
#include "swap/transaction_fetch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "swap/chain_rpc.hpp"
#include "support/json_rpc_fake.hpp"
#include "swap/chain_transaction.hpp"
#include "swap/fetch_drive.hpp"
#include "swap/virtual_drive.hpp"

namespace vexarin::swap {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::JsonRpcFake;
using testing::RpcAnswer;

constexpr const char* kKey = "k3y/with+odd&chars";

class TransactionFetchTest : public ::testing::Test {
protected:
    void SetUp() override { capture.emplace(); }

    std::size_t logged(std::string_view fragment) const { return test::logged_count(*capture, fragment); }

    // Time moves only when the fetch waits on the clock alone: in its pause,
    // or on a request the provider holds (`held`, numbered from 1) - never
    // while an answer is on its way.
    core::Result<core::Json> fetch(std::string signature = test::signature_of(1)) { return fetch_from(helius, signature); }

    core::Result<core::Json> fetch_from(JsonRpcFake& provider, std::string signature = test::signature_of(1)) {
        TransactionFetchServices s;
        s.http = make_chain_rpc_http();
        s.endpoint = test::endpoint_of(provider);
        s.clock = &clock;
        start = clock.now();
        return test::drive(io, clock, fetch_transaction_from_helius(s, kKey, signature),
                           [&](core::VirtualClock&) { return test::fetch_waits_on_clock_only(*capture, provider, held); });
    }

    std::optional<core::LogCapture> capture;
    asio::io_context io;
    core::VirtualClock clock;
    core::VirtualClock::time_point start;
    JsonRpcFake helius;
    std::set<std::size_t> held;
};

const json kTransaction = test::chain_swap({.signature = test::signature_of(1),
                                           .wallet = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU",
                                           .mint = "7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr",
                                           .lamports_before = 1'500'000'000,
                                           .lamports_after = 1'000'000'000,
                                           .wallet_units_after = 1'000'000'000'000});

TEST_F(TransactionFetchTest, AConfirmedTransactionComesBackAfterOneRequestAndNoPause) {
    helius.answer("getTransaction", RpcAnswer::result(kTransaction));
    auto tx = fetch();
    ASSERT_TRUE(tx) << tx.error();
    EXPECT_EQ(*tx, kTransaction);
    EXPECT_EQ(clock.now(), start);

    const auto calls = helius.calls("getTransaction");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(helius.requests()[0].body,
              R"({"id":1,"jsonrpc":"2.0","method":"getTransaction","params":[")" + test::signature_of(1) +
                  R"(",{"commitment":"confirmed","encoding":"jsonParsed","maxSupportedTransactionVersion":0}]})");
    EXPECT_EQ(helius.requests()[0].path, "/");
    EXPECT_EQ(helius.requests()[0].query_param("api-key"), kKey);
    EXPECT_EQ(logged("Transaction confirmed immediately (attempt 1/2)"), 1u);
}

struct RetryCase {
    const char* name;
    RpcAnswer first;
    RpcAnswer second;
    bool found;
    const char* first_line;   // logged for the first attempt's miss; empty: none
    const char* second_line;  // logged for the second's
};

TEST_F(TransactionFetchTest, AMissedFirstAttemptIsFollowedByThePauseAndOneLastAttempt) {
    const RetryCase cases[] = {
        {"unknown yet, then confirmed", RpcAnswer::result(nullptr), RpcAnswer::result(kTransaction), true, "", ""},
        {"no answer, then confirmed", RpcAnswer::no_answer(), RpcAnswer::result(kTransaction), true,
         "⚠️ [HELIUS-FETCH] Request failed on attempt 1/2: ", ""},
        {"not JSON, then confirmed", RpcAnswer::non_json(), RpcAnswer::result(kTransaction), true,
         "⚠️ [HELIUS-FETCH] Failed to parse response on attempt 1/2: ", ""},
        {"unknown twice", RpcAnswer::result(nullptr), RpcAnswer::result(nullptr), false, "",
         "❌ [HELIUS-FETCH] Transaction still not confirmed after 10 seconds"},
        {"an error status with a JSON body, twice", RpcAnswer::document({{"jsonrpc", "2.0"}, {"error", {{"code", -32005}}}}),
         RpcAnswer::status(429, R"({"jsonrpc":"2.0","error":{"code":429,"message":"busy"}})"), false, "",
         "❌ [HELIUS-FETCH] Transaction still not confirmed after 10 seconds"},
        {"unknown, then not JSON", RpcAnswer::result(nullptr), RpcAnswer::non_json(), false, "",
         "❌ [HELIUS-FETCH] Failed to parse response on attempt 2/2: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsonRpcFake provider;
        provider.then("getTransaction", c.first);
        provider.then("getTransaction", c.second);
        capture.emplace();
        auto tx = fetch_from(provider);
        EXPECT_EQ(provider.calls("getTransaction").size(), 2u);
        EXPECT_EQ(clock.now() - start, TRANSACTION_RETRY_PAUSE);
        if (c.found) {
            ASSERT_TRUE(tx) << tx.error();
            EXPECT_EQ(*tx, kTransaction);
        } else {
            ASSERT_FALSE(tx);
            EXPECT_EQ(tx.error(), TRANSACTION_NOT_CONFIRMED);
        }
        if (*c.first_line) {
            EXPECT_EQ(logged(c.first_line), 1u);
        }
        if (*c.second_line) {
            EXPECT_EQ(logged(c.second_line), 1u);
        }
    }
}

TEST_F(TransactionFetchTest, EachRequestHasItsLimitAndTheWholeFetchItsBound) {
    // The first answer is held past its limit; the second, asked after the
    // pause, is cut by the bound of the whole fetch before its own limit.
    helius.then("getTransaction", RpcAnswer::slow(kTransaction));
    helius.then("getTransaction", RpcAnswer::slow(kTransaction));
    held = {1, 2};
    auto tx = fetch();
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error(), TRANSACTION_NOT_CONFIRMED);
    EXPECT_EQ(clock.now() - start, TRANSACTION_FETCH_BOUND);
    EXPECT_EQ(helius.calls("getTransaction").size(), 2u);
    EXPECT_EQ(logged("Request failed on attempt 1/2: request timed out after 10 s"), 1u);
    EXPECT_EQ(logged("No answer within 25 s - fetch abandoned"), 1u);
}

TEST_F(TransactionFetchTest, ASecondRequestHeldPastItsLimitEndsTheFetch) {
    helius.then("getTransaction", RpcAnswer::result(nullptr));
    helius.then("getTransaction", RpcAnswer::slow(kTransaction));
    held = {2};
    auto tx = fetch();
    ASSERT_FALSE(tx);
    EXPECT_EQ(clock.now() - start, TRANSACTION_RETRY_PAUSE + TRANSACTION_REQUEST_LIMIT);
    EXPECT_EQ(logged("❌ [HELIUS-FETCH] Request failed on attempt 2/2: request timed out after 10 s"), 1u);
}

TEST_F(TransactionFetchTest, ATextThatIsNoSignatureIsNeverSent) {
    auto tx = fetch("not-a-signature");
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error().rfind("Invalid signature: ", 0), 0u) << tx.error();
    EXPECT_EQ(helius.call_count(), 0u);
}

TEST_F(TransactionFetchTest, TheKeyReachesNoLine) {
    helius.then("getTransaction", RpcAnswer::no_answer());
    helius.then("getTransaction", RpcAnswer::no_answer());
    auto tx = fetch();
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error().find("k3y"), std::string::npos);
    for (const auto& r : capture->records()) EXPECT_EQ(r.message.find("k3y"), std::string::npos) << r.message;
}

}  // namespace
}  // namespace vexarin::swap
