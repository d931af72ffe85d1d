// The executed amounts of a real sale read from the swap's result: the token's
// stored scale (9 without metadata), the strict integer texts, the figures as
// they come out, and the finite figures that are stored instead.
#include "database_pool/pool.hpp"
#include "feed/metadata_jobs.hpp"
#include "trading/sell_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "database_pool/pool_fixture.hpp"
#include "database_pool/token_write_operations.hpp"
#include "strategy/strategy_fixture.hpp"

namespace vexarin::trading {
namespace {

using nlohmann::json;

constexpr const char* kMint = "7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr";

// Both amounts are json rather than strings, so a test can also put a bare number where the reader
// wants a text. The order object stays empty.
json swap_result(json input, json output) {
    return {{"details", {{"execution", {{"inputAmountResult", std::move(input)}, {"outputAmountResult", std::move(output)}}},
                         {"order", json::object()}}},
            {"signature", "sig"}};
}

class SellDataTest : public database_pool::test::PoolTest {
protected:
    // Runs the coroutine to its end before returning, so a temporary passed as result outlives
    // every use of it. With the default empty lookup, a stored metadata row is the one place left
    // for the scale to come from.
    core::Result<SellData> extract(const json& result, double invested = 1.5, DecimalsLookup lookup = {}) {
        return run(extract_jupiter_sell_data(result, kMint, *pool_, invested, std::move(lookup)));
    }
    void store_decimals(std::uint8_t decimals) {
        model::TokenMetadata metadata;
        metadata.mint = kMint;
        metadata.uri = "https://ipfs.io/ipfs/frog";
        metadata.decimals = decimals;
        ASSERT_TRUE(run(pool_->request(feed::jobs::InsertTokenMetadata{metadata})));
    }
};

TEST_F(SellDataTest, TheExecutedAmountsInTheTokensOwnScale) {
    // The capture has to stand before the extraction, whose report it collects.
    strategy::test::ConsoleCapture console;
    store_decimals(6);
    // At 6 decimals 1500000 units are 1.5 tokens, and 2000000000 at SOL's 9 decimals are 2 SOL.
    // The price is 2 / 1.5 = 1.333..., the profit 2 - 1.5 = 0.5 SOL, and 0.5 / 1.5 gives 33.33 %.
    auto data = extract(swap_result("1500000", "2000000000"));
    ASSERT_TRUE(data) << data.error();
    EXPECT_DOUBLE_EQ(data->tokens_sold, 1.5);
    EXPECT_DOUBLE_EQ(data->sol_received, 2.0);
    EXPECT_NEAR(data->sell_price, 1.333333333333, 1e-12);
    EXPECT_DOUBLE_EQ(data->pnl_sol, 0.5);
    EXPECT_NEAR(data->pnl_pct, 33.33, 0.005);
    const std::vector<std::string> expected = {
        "📊 [JUPITER-DATA] REAL execution:",
        "   Tokens sold: 1.500000",
        "   SOL received: 2.000000000",
        "   Real sell price: 1.333333333333 SOL/token",
        "   Real P&L: 0.500000000 SOL (33.33%)",
    };
    // Compares the whole list, so an extra, missing or reordered line fails as well as a changed
    // figure.
    EXPECT_EQ(console.lines(), expected);
}

// The scale of a sale is never a guess: a 6-decimal token read on 9 would
// book a thousandth of the tokens sold at a thousand times the price.
TEST_F(SellDataTest, WithoutKnownDecimalsTheLookupDecidesAndNothingIsGuessed) {
    struct Case {
        const char* name;
        bool row;  // a metadata row as the feed writes it, without decimals
        // Two layers: the outer optional says whether a lookup is passed at all, the inner result
        // is what that lookup answers, a scale or an error.
        std::optional<core::Result<std::uint8_t>> lookup;
        std::optional<double> tokens;  // nothing: "Token decimals unknown for {mint}"
    };
    const std::vector<Case> cases = {
        {"no row, no lookup", false, std::nullopt, std::nullopt},
        {"a row without decimals, no lookup", true, std::nullopt, std::nullopt},
        {"the lookup knows 6", true, core::Result<std::uint8_t>(6), 1.5},
        {"the lookup knows nothing", false, core::Result<std::uint8_t>(core::Error{"no source"}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one mint and one database, so the row of the case before has to go, and
        // then the pool's remembered answers with it; otherwise a case could be decided by its
        // predecessor's state.
        side().exec("DELETE FROM tokens_metadata");
        database_pool::test::forget_cached_answers(*pool_);
        if (c.row) {
            model::TokenMetadata metadata;
            metadata.mint = kMint;
            metadata.uri = "https://ipfs.io/ipfs/frog";
            ASSERT_TRUE(run(pool_->request(feed::jobs::InsertTokenMetadata{metadata})));
        }
        // Stays empty in the cases without a lookup, which is how the extraction is told there is
        // none.
        DecimalsLookup lookup;
        if (c.lookup) {
            // The answer is copied into the closure, and the coroutine body reads it from there,
            // so the closure must live until the task has finished.
            lookup = [answer = *c.lookup](std::string) -> core::Task<core::Result<std::uint8_t>> { co_return answer; };
        }
        auto data = extract(swap_result("1500000", "2000000000"), 1.5, lookup);
        if (c.tokens) {
            ASSERT_TRUE(data) << data.error();
            EXPECT_DOUBLE_EQ(data->tokens_sold, *c.tokens);
        } else {
            ASSERT_FALSE(data);
            EXPECT_EQ(data.error(), std::string("Token decimals unknown for ") + kMint);
        }
    }
}

// No scale is stored and no lookup is given here, yet none of the expected errors speaks of
// decimals: both amounts must be found and parsed before the scale is asked for.
TEST_F(SellDataTest, TheResultMustCarryBothAmountsAsIntegerTexts) {
    struct Case {
        const char* name;
        json result;
        const char* error;
    };
    // nlohmann turns a brace list into an object when each element is a pair that starts with a
    // string; the nested braces rely on this. A number in place of a text gives the same error as
    // a missing amount.
    const std::vector<Case> cases = {
        {"no details", {{"signature", "sig"}}, "No details in Jupiter response"},
        {"no execution", {{"details", {{"order", json::object()}}}}, "No execution in Jupiter response"},
        {"an input that is a number", swap_result(1500000, "2000000000"), "No inputAmountResult"},
        {"no output", {{"details", {{"execution", {{"inputAmountResult", "1"}}}}}}, "No outputAmountResult"},
        // Both are looked for before either is read.
        {"a bad input and no output", {{"details", {{"execution", {{"inputAmountResult", "x"}}}}}}, "No outputAmountResult"},
        {"a negative input", swap_result("-42", "1"), "Failed to parse inputAmountResult: invalid digit found in string"},
        {"a fraction", swap_result("4.2", "1"), "Failed to parse inputAmountResult: invalid digit found in string"},
        {"an empty input", swap_result("", "1"), "Failed to parse inputAmountResult: cannot parse integer from empty string"},
        {"a trailing blank", swap_result("42 ", "1"), "Failed to parse inputAmountResult: invalid digit found in string"},
        {"a lone plus", swap_result("+", "1"), "Failed to parse inputAmountResult: invalid digit found in string"},
        {"2^64", swap_result("18446744073709551616", "1"),
         "Failed to parse inputAmountResult: number too large to fit in target type"},
        {"a bad output", swap_result("42", "-1"), "Failed to parse outputAmountResult: invalid digit found in string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = extract(c.result);
        ASSERT_FALSE(data);
        EXPECT_EQ(data.error(), c.error);
    }
}

TEST_F(SellDataTest, IntegerTextsReadAsUnsigned64BitValues) {
    EXPECT_EQ(*parse_amount_text("+42"), 42u);
    EXPECT_EQ(*parse_amount_text("0042"), 42u);
    // The largest value that fits, one below the 2^64 refused in the test above.
    EXPECT_EQ(*parse_amount_text("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    // Twenty nines already exceed 64 bits before the x is reached, but the bad digit is reported
    // rather than the overflow.
    EXPECT_EQ(parse_amount_text("99999999999999999999x").error(), "invalid digit found in string");
}

TEST_F(SellDataTest, ASaleOfNothingOrAgainstNothingKeepsItsFiguresAsTheyComeOut) {
    // The scale must be known, or the extraction would end in an error before any figure is
    // computed.
    store_decimals(9);
    // 2 SOL over 0 tokens divides to infinity, and the extraction still succeeds; 0 over 0 below
    // gives NaN.
    auto no_tokens = extract(swap_result("0", "2000000000"));
    ASSERT_TRUE(no_tokens);
    EXPECT_TRUE(std::isinf(no_tokens->sell_price));
    auto nothing = extract(swap_result("0", "0"));
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(std::isnan(nothing->sell_price));
    // One token sold for 0 SOL with 0 invested: the profit is 0, and 0 / 0 makes the percentage
    // NaN.
    auto nothing_invested = extract(swap_result("1000000000", "0"), 0.0);
    ASSERT_TRUE(nothing_invested);
    EXPECT_TRUE(std::isnan(nothing_invested->pnl_pct));
}

TEST(FiniteSellData, FiguresThatCannotBeStoredFallBackToTheCachePrice) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        SellData data;
        double sell_price;
        double pnl_pct;
    };
    // Price and percentage fall back independently. The price is replaced when it is not finite,
    // and also when no tokens were sold even if it is a finite 0; the percentage only when it is
    // not finite.
    const std::vector<Case> cases = {
        {"as executed", {1.5, 2.0, 4.0 / 3.0, 0.5, 33.0}, 4.0 / 3.0, 33.0},
        {"no tokens sold", {0.0, 2.0, inf, 0.5, 33.0}, 1.2, 33.0},
        {"nothing at all", {0.0, 0.0, nan, -1.5, -100.0}, 1.2, -100.0},
        {"nothing invested", {1.0, 1.0, 1.0, 1.0, inf}, 1.0, 20.0},
        // Tokens sold for no SOL (a route whose rent took all it brought):
        // sold at 0, which is what happened.
        {"tokens sold for nothing", {1.0, 0.0, 0.0, 0.0, nan}, 0.0, 20.0},
        {"a price of 0 for no tokens", {0.0, 0.0, 0.0, 0.0, nan}, 1.2, 20.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fallbacks 1.2 and 20 appear in no case's own data, so a result shows which source it
        // came from.
        const SellData d = finite_sell_data(c.data, 1.2, 20.0);
        EXPECT_DOUBLE_EQ(d.sell_price, c.sell_price);
        EXPECT_DOUBLE_EQ(d.pnl_pct, c.pnl_pct);
        EXPECT_TRUE(std::isfinite(d.tokens_sold) && std::isfinite(d.sol_received) && std::isfinite(d.pnl_sol));
    }
}

}  // namespace
}  // namespace vexarin::trading
