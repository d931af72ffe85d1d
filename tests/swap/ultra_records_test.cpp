// The swap service's records: what the strict readers accept and refuse, and
// the written form the trade's details keep (every key, sorted, amounts as
// the service's texts).
#include "swap/ultra_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_data.hpp"

namespace vexarin::swap {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;

json required_order() {
    return {{"mode", "ultra"},       {"inputMint", "So11111111111111111111111111111111111111112"},
            {"outputMint", "Mint"},  {"inAmount", "10000000"},
            {"outAmount", "352104"}, {"otherAmountThreshold", "350344"},
            {"swapMode", "ExactIn"}, {"slippageBps", 50},
            {"feeBps", 100},         {"gasless", false},
            {"requestId", "req-1"}};
}

json with(json base, const json& patch) {
    base.merge_patch(patch);
    return base;
}

std::string text_with_key_twice(const std::string& key, const std::string& value) {
    std::string text = required_order().dump();
    text.insert(1, "\"" + key + "\":" + value + ",");
    return text;
}

TEST(UltraRecordsTest, TheOrderReaderAcceptsAndRefusesByTheFieldTable) {
    struct Case {
        const char* name;
        std::string body;
        const char* error;  // nullptr: reads
    };
    const std::vector<Case> cases = {
        {"the eleven required keys", required_order().dump(), nullptr},
        {"unknown keys of every type", with(required_order(), {{"routePlan", {{{"a", 1}}}}, {"x", true}}).dump(), nullptr},
        {"priceImpact as an integer", with(required_order(), {{"priceImpact", 3}}).dump(), nullptr},
        {"priceImpact quoted", with(required_order(), {{"priceImpact", "3.1"}}).dump(), "expected f64"},
        {"slippageBps with a fraction", with(required_order(), {{"slippageBps", 50.0}}).dump(), "expected u32"},
        {"feeBps negative", with(required_order(), {{"feeBps", -1}}).dump(), "u32"},
        {"feeBps beyond 32 bits", with(required_order(), {{"feeBps", 4294967296ULL}}).dump(), "u32"},
        {"feeBps quoted", with(required_order(), {{"feeBps", "100"}}).dump(), "expected u32"},
        {"errorCode 1", with(required_order(), {{"errorCode", 1}}).dump(), nullptr},
        {"gasless as a text", with(required_order(), {{"gasless", "false"}}).dump(), "expected a boolean"},
        {"inAmount as a number", with(required_order(), {{"inAmount", 10000000}}).dump(), "expected a string"},
        {"requestId missing", with(required_order(), {{"requestId", nullptr}}).dump(), "missing field `requestId`"},
        {"mode missing", [] { json j = required_order(); j.erase("mode"); return j.dump(); }(), "missing field `mode`"},
        {"gasless missing", [] { json j = required_order(); j.erase("gasless"); return j.dump(); }(),
         "missing field `gasless`"},
        {"a key twice", text_with_key_twice("feeBps", "7"), "duplicate field `feeBps`"},
        {"a string", "\"order\"", "expected struct JupiterOrderResponse"},
        {"a short array", "[\"ultra\",\"a\"]", "struct JupiterOrderResponse with 16 elements"},
        {"text after the value", required_order().dump() + " x", "parse"},
        {"not JSON", "<html>502</html>", "parse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_order_response(c.body);
        if (c.error == nullptr) {
            EXPECT_TRUE(read) << read.error();
        } else {
            ASSERT_FALSE(read);
            EXPECT_THAT(read.error(), HasSubstr(c.error));
        }
    }
}

TEST(UltraRecordsTest, ARequiredKeyGivenNullAndOptionalKeysGivenNull) {
    std::string text = required_order().dump();
    text.replace(text.find("\"req-1\""), 7, "null");
    auto refused = read_order_response(text);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), HasSubstr("expected a string"));

    std::string optional_nulls = required_order().dump();
    optional_nulls.insert(1, "\"errorCode\":null,\"errorMessage\":null,\"priceImpact\":null,");
    auto read = read_order_response(optional_nulls);
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->error_code);
    EXPECT_FALSE(read->error_message);
    EXPECT_FALSE(read->price_impact);
}

TEST(UltraRecordsTest, AnOrderOfRequiredKeysIsWrittenWithAllSixteenSorted) {
    auto read = read_order_response(with(required_order(), {{"priceImpact", 3}}).dump());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->price_impact, 3.0);
    const std::string written = core::dump_json(to_json(*read));
    EXPECT_EQ(written,
              R"({"errorCode":null,"errorMessage":null,"feeBps":100,"feeMint":null,"gasless":false,)"
              R"("inAmount":"10000000","inputMint":"So11111111111111111111111111111111111111112","mode":"ultra",)"
              R"("otherAmountThreshold":"350344","outAmount":"352104","outputMint":"Mint","priceImpact":3.0,)"
              R"("requestId":"req-1","slippageBps":50,"swapMode":"ExactIn","transaction":null})");
}

TEST(UltraRecordsTest, TheArrayFormReadsLikeTheObjectForm) {
    const json order = json::array({"ultra", "In", "Out", "1", "2", "3", "ExactIn", 50, 0.5, 100, nullptr, "AQ==",
                                    true, "req-9", nullptr, nullptr});
    auto read = read_order_response(order.dump());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->request_id, "req-9");
    EXPECT_EQ(read->transaction, "AQ==");
    EXPECT_TRUE(read->gasless);

    const json execution = json::array({"Success", "Sig", nullptr, 0, "1", "2", "3", "4", "77"});
    auto executed = read_execute_response(execution.dump());
    ASSERT_TRUE(executed) << executed.error();
    EXPECT_EQ(executed->slot, "77");
    auto short_array = read_execute_response(R"(["Success"])");
    ASSERT_FALSE(short_array);
    EXPECT_THAT(short_array.error(), HasSubstr("struct JupiterExecuteResponse with 9 elements"));
}

TEST(UltraRecordsTest, TheExecuteReaderAcceptsAndRefusesByTheFieldTable) {
    struct Case {
        const char* name;
        const char* body;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"status alone", R"({"status":"Success"})", nullptr},
        {"slot as a string", R"({"status":"Success","slot":"312456790"})", nullptr},
        {"slot as a number", R"({"status":"Success","slot":312456790})", "expected a string"},
        {"the service's negative failure code", R"({"status":"Failed","code":-1000})", nullptr},
        {"code with a fraction", R"({"status":"Failed","code":-1.5})", "i64"},
        {"status missing", R"({"signature":"x"})", "missing field `status`"},
        {"status twice", R"({"status":"Failed","status":"Success"})", "duplicate field `status`"},
        {"extra lists", R"({"status":"Success","swapEvents":[{"a":1}],"routes":[[1,2]]})", nullptr},
        {"a number", "42", "expected struct JupiterExecuteResponse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_execute_response(c.body);
        if (c.error == nullptr) {
            EXPECT_TRUE(read) << read.error();
        } else {
            ASSERT_FALSE(read);
            EXPECT_THAT(read.error(), HasSubstr(c.error));
        }
    }
}

// The service's failures carry negative codes: read as they are, and written back the same.
TEST(UltraRecordsTest, AFailedExecutionKeepsItsNegativeCode) {
    auto read = read_execute_response(R"({"status":"Failed","signature":"x","error":"Failed to land","code":-1000})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->code, -1000);
    EXPECT_EQ(read->error, "Failed to land");
    EXPECT_EQ(to_json(*read)["code"], -1000);
}

TEST(UltraRecordsTest, AnExecuteReplyIsWrittenWithNineKeysAndWithoutWhatItDidNotName) {
    auto read = read_execute_response(R"({"status":"Success","swapEvents":[{"a":1}],"totalInputAmount":"10"})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(core::dump_json(to_json(*read)),
              R"({"code":null,"error":null,"inputAmountResult":null,"outputAmountResult":null,"signature":null,)"
              R"("slot":null,"status":"Success","totalInputAmount":"10","totalOutputAmount":null})");
}

TEST(UltraRecordsTest, TheExecuteRequestIsCompactWithTheTransactionFirst) {
    EXPECT_EQ(execute_request_body({"AQID+/==", "req-\"7\""}),
              R"({"signedTransaction":"AQID+/==","requestId":"req-\"7\""})");
}

TEST(UltraRecordsTest, RecordedServiceRepliesRead) {
    auto order = read_order_response(testing::read_test_data("swap", "ultra_order.json"));
    ASSERT_TRUE(order) << order.error();
    EXPECT_EQ(order->fee_bps, 110u);
    EXPECT_TRUE(order->transaction);
    auto execution = read_execute_response(testing::read_test_data("swap", "ultra_execute.json"));
    ASSERT_TRUE(execution) << execution.error();
    EXPECT_EQ(execution->status, "Success");
    EXPECT_EQ(execution->output_amount_result, "35198003221");
}

}  // namespace
}  // namespace vexarin::swap
