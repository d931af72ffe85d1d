/*
 * Feeds hand-built buy and sell JSON responses to the profit-and-loss calculation and checks the
 * amounts, the error texts and the printed summary. Two builders wrap a raw JSON fragment in the
 * nested shape the extractors expect, so a test varies just the amount. The extractors are checked
 * alone first; the combined calculation follows, for its numbers, its stdout text and the error
 * that wins when several apply. Stdout capture is global to the process, so it is ended before any
 * assertion that could leave the test early.
 */
#include "balances/pnl_calculator.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vexarin::balances::pnl_calculator {
namespace {

// The argument is pasted in as raw JSON, so a string amount must bring its own quotes: without
// them the document holds a JSON number, which the extractor refuses.
std::string buy_doc(const std::string& amount_json) {
    return R"({"details":{"execution":{"totalInputAmount":)" + amount_json + "}}}";
}
std::string sell_doc(const std::string& amount_json) {
    return R"({"details":{"execution":{"outputAmountResult":)" + amount_json + "}}}";
}

TEST(ExtractSol, ReadsUnsignedDigitStringsOnly) {
    EXPECT_EQ(*extract_sol_spent(buy_doc(R"("1500000000")")), 1.5);
    EXPECT_EQ(*extract_sol_spent(buy_doc(R"("+1500000000")")), 1.5);
    EXPECT_EQ(*extract_sol_spent(buy_doc(R"("18446744073709551615")")), 18446744073709551615.0 / 1e9);
    EXPECT_EQ(*extract_sol_received(sell_doc(R"("1")")), 1e-9);

    // The first entry has the right digits but is a JSON number, and 18446744073709551616 is 2^64,
    // one more than an unsigned 64-bit integer holds.
    for (const char* bad : {"1500000000", R"("-1500000000")", R"("1.5")", R"("")", R"(" 1")",
                            R"("18446744073709551616")", "null", R"(["1"])"}) {
        auto r = extract_sol_spent(buy_doc(bad));
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error(), "Buy execution missing totalInputAmount") << bad;
    }
    auto r = extract_sol_received(sell_doc("2000"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Sell execution missing outputAmountResult");
}

TEST(ExtractSol, ShapeErrors) {
    const struct {
        const char* doc;
        const char* error;
    } cases[] = {
        {R"(["details"])", "Buy response missing details.execution"},
        {R"({"details":{}})", "Buy response missing details.execution"},
        {R"({"details":"x"})", "Buy response missing details.execution"},
        {R"({"other":1})", "Buy response missing details.execution"},
        {R"({"details":{"execution":"1500000000"}})", "Buy execution missing totalInputAmount"},
        {R"({"details":{"execution":{}}})", "Buy execution missing totalInputAmount"},
    };
    // An execution that is present but is a string gets past the details.execution check, so the
    // error names the amount instead.
    for (const auto& c : cases) {
        auto r = extract_sol_spent(c.doc);
        ASSERT_FALSE(r.ok()) << c.doc;
        EXPECT_EQ(r.error(), c.error) << c.doc;
    }
    auto broken = extract_sol_received("{not json");
    ASSERT_FALSE(broken.ok());
    // rfind with position 0 matches at the start alone, so this is a prefix test; the parser's own
    // wording may change, but some must follow.
    EXPECT_EQ(broken.error().rfind("Failed to parse sell response: ", 0), 0u) << broken.error();
    EXPECT_GT(broken.error().size(), std::string("Failed to parse sell response: ").size());
}

TEST(CalculateExactPnl, NetOfFeesAndPrintsSummary) {
    testing::internal::CaptureStdout();
    auto r = calculate_exact_pnl(buy_doc(R"("1000000000")"), sell_doc(R"("1250000000")"));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok()) << r.error();
    // 1.25 − 1 = 0.25 and 0.25 / 1 × 100 = 25 are exact in binary, so plain equality holds.
    EXPECT_EQ(r->pnl_sol, 0.25);
    EXPECT_EQ(r->pnl_pct, 25.0);
    EXPECT_EQ(out,
              "📊 [PNL-CALC] SOL spent: 1 (incl. buy fees), SOL received: 1.25 (after sell fees)\n"
              "📊 [PNL-CALC] Net P&L: 0.25 SOL (25.00%)\n");
}

TEST(CalculateExactPnl, NothingSpentGivesZeroPercent) {
    testing::internal::CaptureStdout();
    // With 0 spent the percentage would divide by zero; it is reported as 0 although one lamport
    // was gained.
    auto r = calculate_exact_pnl(buy_doc(R"("0")"), sell_doc(R"("1")"));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->pnl_sol, 1e-9);
    EXPECT_EQ(r->pnl_pct, 0.0);
    EXPECT_NE(out.find("Net P&L: 0.000000001 SOL (0.00%)"), std::string::npos) << out;
}

TEST(CalculateExactPnl, FirstFailingStepDecides) {
    const std::string good_buy = buy_doc(R"("1000000000")");
    const std::string good_sell = sell_doc(R"("900000000")");
    const struct {
        std::string buy, sell, prefix;
    } cases[] = {
        // Both broken: the buy parse error wins.
        {"nope", "also nope", "Failed to parse buy response: "},
        // Broken sell text is found before any amount is read.
        {buy_doc("123"), "{", "Failed to parse sell response: "},
        {R"({"details":{}})", R"({"details":{}})", "Buy response missing details.execution"},
        {good_buy, R"({"details":{}})", "Sell response missing details.execution"},
        {good_buy, sell_doc("900000000"), "Sell execution missing outputAmountResult"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        auto r = calculate_exact_pnl(c.buy, c.sell);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_FALSE(r.ok()) << c.prefix;
        EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
        EXPECT_EQ(out, "");  // nothing printed on failure
    }
    testing::internal::CaptureStdout();
    auto loss = calculate_exact_pnl(good_buy, good_sell);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loss.ok());
    // 0.9 and −0.1 have no exact binary form, so the loss needs a tolerance.
    EXPECT_NEAR(loss->pnl_sol, -0.1, 1e-12);
    EXPECT_NEAR(loss->pnl_pct, -10.0, 1e-9);
}

}  // namespace
}  // namespace vexarin::balances::pnl_calculator
