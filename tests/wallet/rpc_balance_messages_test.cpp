// The chain balance reader's two JSON-RPC calls: their bodies key by key and
// what is read from the providers' answers.
#include "wallet/rpc_balance_messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json.hpp"
#include "support/test_data.hpp"

namespace vexarin::wallet {
namespace {

constexpr const char* kKey = "4Nd1mBQtrMJVYVfKf2PJy9NZUZdTAsp7D4xWLs4gDB4T";
constexpr const char* kMint = "3U2eQ2dEeZ62z9c66ZFuhBjaYqJs4uaTxKC4rn5MdRXA";
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

core::Json parse(const std::string& text) {
    auto parsed = core::parse_json(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : core::Json();
}

TEST(RpcBalanceMessages, RequestBodiesCarryExactlyTheirFourKeysInOrder) {
    // The whole text: the keys ascend, nothing else (no commitment) is sent.
    EXPECT_EQ(core::dump_json(sol_balance_request(kKey)),
              std::string(R"({"id":1,"jsonrpc":"2.0","method":"getBalance","params":[")") + kKey + R"("]})");
    EXPECT_EQ(core::dump_json(token_holding_request(kKey, kMint)),
              std::string(R"({"id":2,"jsonrpc":"2.0","method":"getTokenAccountsByOwner","params":[")") + kKey +
                  R"(",{"mint":")" + kMint + R"("},{"encoding":"jsonParsed"}]})");
}

TEST(RpcBalanceMessages, LamportsAreAnUnsignedIntegerUnderResultValue) {
    struct Case {
        const char* answer;
        LamportsFault fault;
        std::uint64_t lamports;
    };
    const Case cases[] = {
        {R"({"result":{"context":{"slot":1},"value":1500000000}})", LamportsFault::none, 1'500'000'000},
        {R"({"result":{"value":0}})", LamportsFault::none, 0},
        {R"({"result":{"value":18446744073709551615}})", LamportsFault::none, kMax},
        {R"({"result":{"value":18446744073709551616}})", LamportsFault::invalid_value, 0},
        {R"({"result":{"value":1.5}})", LamportsFault::invalid_value, 0},
        {R"({"result":{"value":1500000000.0}})", LamportsFault::invalid_value, 0},
        {R"({"result":{"value":-1}})", LamportsFault::invalid_value, 0},
        {R"({"result":{"value":"1500000000"}})", LamportsFault::invalid_value, 0},
        {R"({"result":{"value":null}})", LamportsFault::invalid_value, 0},
        {R"({"result":{"context":{"slot":1}}})", LamportsFault::no_value, 0},
        {R"({"result":42})", LamportsFault::no_value, 0},
        {R"({"jsonrpc":"2.0","id":1})", LamportsFault::no_result, 0},
        // An error member wins over anything else the answer holds.
        {R"({"error":{"code":-32602,"message":"Invalid param"},"result":{"value":5}})", LamportsFault::rpc_error, 0},
        {R"({"error":null})", LamportsFault::rpc_error, 0},
    };
    for (const auto& c : cases) {
        const LamportsReading r = read_lamports(parse(c.answer));
        EXPECT_EQ(r.fault, c.fault) << c.answer;
        EXPECT_EQ(r.lamports, c.lamports) << c.answer;
    }
    EXPECT_EQ(read_lamports(parse(testing::read_test_data("rpc", "get_balance.json"))).lamports, 1'500'000'000u);
}

TEST(RpcBalanceMessages, UiAmountsBecomeWholeTokensCutTowardZero) {
    struct Case {
        double ui;
        std::uint64_t whole;
    };
    const Case cases[] = {
        {12.9, 12},
        {0.5, 0},
        {0.0, 0},
        {-3.7, 0},
        {std::nan(""), 0},
        {1e19, 10'000'000'000'000'000'000u},
        {18446744073709551616.0, kMax},
        {1e300, kMax},
        {std::numeric_limits<double>::infinity(), kMax},
    };
    for (const auto& c : cases) EXPECT_EQ(whole_tokens(c.ui), c.whole) << c.ui;
}

TEST(RpcBalanceMessages, TheHoldingSumsEveryAccountsUiAmount) {
    // 12.9 + 0.5 + null: 12 whole tokens (each amount is cut on its own).
    EXPECT_EQ(token_holding(parse(testing::read_test_data("rpc", "get_token_accounts_by_owner.json"))), 12u);

    auto accounts = [](const std::string& amounts) {
        std::string value = "[";
        for (std::size_t start = 0; start < amounts.size();) {
            const auto end = std::min(amounts.find(',', start), amounts.size());
            if (value.size() > 1) value += ",";
            value += R"({"account":{"data":{"parsed":{"info":{"tokenAmount":{"uiAmount":)" +
                     amounts.substr(start, end - start) + "}}}}}}";
            start = end + 1;
        }
        return parse(R"({"result":{"value":)" + value + "]}}");
    };
    EXPECT_EQ(token_holding(accounts("")), 0u);
    EXPECT_EQ(token_holding(accounts(R"(1.9,"7",null,true,3)")), 4u) << "only numbers count";
    EXPECT_EQ(token_holding(accounts("1e19,1e19")), kMax) << "the sum saturates";
    EXPECT_EQ(token_holding(parse(R"({"result":{"value":[{"account":{}}]}})")), 0u);
    EXPECT_EQ(token_holding(parse(R"({"result":{"value":{}}})")), std::nullopt);
    EXPECT_EQ(token_holding(parse(R"({"error":{"code":-1}})")), std::nullopt);
}

}  // namespace
}  // namespace vexarin::wallet
