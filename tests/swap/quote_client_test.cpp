// The quote API client against the loopback aggregator: the request each
// operation sends (URL, query values, body), every way a reply is judged, the
// lines it prints, and that no URL beyond scheme and host reaches a line or
// an error.
#include "support/chain_ids.hpp"
#include "swap/amount_units.hpp"
#include "swap/quote_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/async_test_util.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "support/json_rpc_fake.hpp"
#include "support/quote_api_fake.hpp"
#include "support/test_data.hpp"

namespace vexarin::swap {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::HttpResponse;
using testing::QuoteApiFake;
using Route = testing::QuoteApiFake::Route;

// Exercises QuoteClient over loopback HTTP. A test queues replies with fake.then where the default
// good reply is not wanted, runs one client coroutine to its end through run, and then checks the
// requests the fake kept, the lines passed to the print callback, and the captured log. client()
// builds a new client each time, but they all print into the same lines, so tests that look for
// lines case by case clear it first. Failures come back as error text in the result and are
// compared whole or by their beginning.
constexpr const char* kMint = "7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr";
constexpr const char* kWallet = "4Nd1mBQtrMJVYVfKf2PJy9NZUZdTAsp7D4xWLs4gDB4T";

// Each call gets its own io_context, and io.run() returns once no work is left, so the outcome is
// filled in by then. An exception from the task is rethrown here and fails the test instead of
// being lost.
template <typename T>
T run(core::Task<T> task) {
    asio::io_context io;
    auto outcome = core::test::spawn(io, std::move(task));
    io.run();
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

class QuoteClientTest : public ::testing::Test {
protected:
    // An empty base stands for the fake's address. The callback captures the fixture, so the
    // client must not outlive it.
    QuoteClient client(std::string base = {}, std::chrono::milliseconds timeout = QUOTE_REQUEST_TIMEOUT) {
        return QuoteClient(base.empty() ? fake.base_url() : base,
                           [this](std::string_view line) { lines.emplace_back(line); }, timeout);
    }
    // Looks for the fragment anywhere in any line collected so far, including lines of earlier
    // runs that were not cleared.
    bool printed(std::string_view fragment) const {
        for (const auto& l : lines) {
            if (l.find(fragment) != std::string::npos) return true;
        }
        return false;
    }
    // Whether a line that is `first` is followed by one that starts with
    // `next`: a printed block goes line by line.
    bool printed_after(std::string_view first, std::string_view next) const {
        // Written as i + 1 < size() because size() - 1 would wrap around on an empty list. The
        // first line must match whole, the next one by its beginning.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i] == first && lines[i + 1].starts_with(next)) return true;
        }
        return false;
    }
    // Parses the stored reply without asking the fake, so the request counts in the swap tests
    // hold nothing but what the call under test sent.
    JupiterQuote fixture_quote() {
        auto q = read_quote(testing::read_test_data("swap", "quote_buy.json"));
        EXPECT_TRUE(q);
        return *q;
    }

    QuoteApiFake fake;
    std::vector<std::string> lines;
};

TEST(SolToLamports, CutsTowardZeroAndClamps) {
    struct Case {
        double sol;
        std::uint64_t lamports;
    };
    // Half a lamport (0.0000000005 SOL) is cut to 0, as are negatives and NaN. 1e10 SOL is 1e19
    // lamports and still fits below 2^64, about 1.8e19; 1e11 SOL would be 1e20 and is clamped to
    // the maximum. The bounds matter because converting an out-of-range double to an integer is
    // undefined in C++.
    const std::vector<Case> cases = {
        {0.1, 100'000'000},
        {1.001, 1'000'999'999},  // the product lies just below the whole number
        {0.000000001, 1},
        {0.0000000005, 0},
        {-1.0, 0},
        {std::nan(""), 0},
        {1e10, 10'000'000'000'000'000'000u},
        {1e11, std::numeric_limits<std::uint64_t>::max()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sol);
        EXPECT_EQ(lamports_of(c.sol), c.lamports);
    }
}

TEST_F(QuoteClientTest, ABuyQuoteAsksForTheTokenWithWrappedSol) {
    // The capture has to exist before client() is called, since the client logs its timeout line
    // when it is built.
    core::LogCapture log;
    // The temporary client lives until the end of the full expression, so it is still there while
    // run drives the coroutine. Storing the task and running it in a later statement would leave
    // it with a destroyed client.
    auto quote = run(client().get_buy_quote(kMint, 0.1, 100));
    ASSERT_TRUE(quote) << quote.error();
    EXPECT_EQ(quote->out_amount, "3520915371");

    const auto requests = fake.requests(Route::quote);
    // An assertion that stops the test, because the next line indexes the first request.
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    // Compared as one string, so the order of the parameters is fixed too. The amount is in
    // lamports: 0.1 SOL becomes 100000000.
    EXPECT_EQ(r.query, std::string("inputMint=") + std::string(testing::chain::kWrappedSolMint) + "&outputMint=" + kMint +
                           "&amount=100000000&slippageBps=100");
    EXPECT_EQ(r.header("User-Agent"), "Vexarin/1.0");

    EXPECT_TRUE(printed("🎯 [JUPITER][BUY] FUNCTION ENTRY - token_mint=" + std::string(kMint) +
                        ", sol_amount=0.1, slippage_bps=100"));
    EXPECT_TRUE(printed("🚀 [JUPITER][BUY] Calling URL: " + fake.base_url()));
    EXPECT_TRUE(printed("🚀 [JUPITER][BUY] Response status: 200 OK"));
    // The reply is printed as an indented block, so the line right after the heading is the
    // opening brace alone.
    EXPECT_TRUE(printed_after("📥 [JUPITER][BUY][QUOTE] Full response:", "{"));
    EXPECT_TRUE(printed("✅ [JUPITER][BUY] Quote received: in=100000000 out=3520915371 impact=0.0012345%"));
    // The 15 seconds come from QUOTE_REQUEST_TIMEOUT, the default of client(). A changed default
    // changes this line as well.
    EXPECT_TRUE(log.contains("🔧 [JUPITER] Client initialized with 15s timeout"));
    EXPECT_TRUE(log.contains("🎯 [JUPITER][BUY] FUNCTION ENTRY"));
    // Only scheme and host of the address, never its path or query.
    for (const auto& l : lines) EXPECT_EQ(l.find("slippageBps="), std::string::npos) << l;
    for (const auto& rec : log.records()) EXPECT_EQ(rec.message.find("/swap/v1"), std::string::npos) << rec.message;
}

TEST_F(QuoteClientTest, ASellQuoteSwapsTheMintsAndLogsItsUrlOnly) {
    core::LogCapture log;
    // The sell amount is already in the token's smallest units and goes into the query unchanged,
    // unlike the buy's SOL amount.
    auto quote = run(client().get_sell_quote(kMint, 3'520'915'371u, 250));
    ASSERT_TRUE(quote) << quote.error();
    const auto requests = fake.requests(Route::quote);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, std::string("inputMint=") + kMint + "&outputMint=" + std::string(testing::chain::kWrappedSolMint) +
                                     "&amount=3520915371&slippageBps=250");
    EXPECT_TRUE(log.contains("🚀 [JUPITER][SELL] Calling: " + fake.base_url()));
    // A sell differs from a buy here: its address goes to the log alone, and it has no entry line
    // among the printed ones.
    EXPECT_FALSE(printed("Calling"));
    EXPECT_FALSE(printed("FUNCTION ENTRY"));
    EXPECT_TRUE(printed("🚀 [JUPITER][SELL] Response status: 200 OK"));
    EXPECT_TRUE(printed("✅ [JUPITER][SELL] Quote received:"));
}

TEST_F(QuoteClientTest, EveryFailedQuoteIsAnErrorText) {
    struct Case {
        const char* name;
        HttpResponse reply;
        std::string error;   // the whole text, or its beginning when `prefix`
        bool prefix;
        const char* line;    // printed for the buy
    };
    // An empty body still leaves the trailing ": " in the text. The reply with a missing key does
    // carry inputMint, so the first field reported missing is inAmount. A null line means that
    // nothing printed is checked for that case.
    const std::vector<Case> cases = {
        {"rate limited", HttpResponse::text("slow down", 429), "Jupiter API error 429 Too Many Requests: slow down",
         false, "❌ [JUPITER][BUY] API error 429 Too Many Requests: slow down"},
        {"rate limited, empty body", HttpResponse::text("", 429), "Jupiter API error 429 Too Many Requests: ", false,
         "❌ [JUPITER][BUY] API error 429 Too Many Requests: "},
        {"no route", HttpResponse::json({{"error", "Could not find any route"}, {"errorCode", "COULD_NOT_FIND_ANY_ROUTE"}}, 400),
         R"(Jupiter API error 400 Bad Request: {"error":"Could not find any route","errorCode":"COULD_NOT_FIND_ANY_ROUTE"})",
         false, "❌ [JUPITER][BUY] API error 400 Bad Request:"},
        {"a key missing", HttpResponse::json({{"inputMint", "x"}}), "JSON parse error: missing field `inAmount` at line 1",
         true, "❌ [JUPITER][BUY] JSON parse error: missing field `inAmount`"},
        {"not JSON", HttpResponse::text("<html>oops</html>", 200), "JSON parse error: expected value at line 1 column 1",
         false, "❌ [JUPITER][BUY] JSON parse error:"},
        {"connection closed", HttpResponse::close_without_answer(), "HTTP request failed: ", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool buy : {true, false}) {
            lines.clear();
            // The reply is queued anew for each direction, as every pass sends one request of its
            // own.
            fake.then(Route::quote, c.reply);
            auto quote = buy ? run(client().get_buy_quote(kMint, 0.5, 100)) : run(client().get_sell_quote(kMint, 7, 100));
            ASSERT_FALSE(quote);
            if (c.prefix) {
                // rfind with position 0 can match only at the start, so a result of 0 means the
                // text begins with the expected one. Used where the rest varies, such as the
                // column of a parse error.
                EXPECT_EQ(quote.error().rfind(c.error, 0), 0u) << quote.error();
            } else {
                EXPECT_EQ(quote.error(), c.error);
            }
            if (c.line != nullptr) {
                std::string line = c.line;
                // Turns the buy's line into the sell's: "[BUY]" is five characters, so
                // "[JUPITER][BUY] API error" becomes "[JUPITER][SELL] API error". Each non-null
                // line in the table must contain "[BUY]", otherwise replace throws on npos.
                if (!buy) line.replace(line.find("[BUY]"), 5, "[SELL]");
                EXPECT_TRUE(printed(line)) << line;
            }
        }
    }
    // A failed send of a sell prints nothing; it is only logged.
    lines.clear();
    core::LogCapture log;
    auto refused = run(client(testing::JsonRpcFake::refused_url()).get_sell_quote(kMint, 1, 100));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("HTTP request failed: ", 0), 0u) << refused.error();
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(log.contains("❌ [JUPITER][SELL] HTTP request failed: "));
}

// The aggregator's address may carry a key of the user's: a quote or swap
// request answered with a redirect to another origin ends there.
TEST_F(QuoteClientTest, NoRequestFollowsARedirectToAnotherOrigin) {
    // A second fake listens at its own address, which makes it another origin. The redirects name
    // its real quote and swap paths, so a client that followed one would show up in its request
    // count.
    QuoteApiFake elsewhere;
    fake.then(Route::quote, HttpResponse::redirect(elsewhere.base_url() + "/swap/v1/quote?inputMint=x"));
    fake.then(Route::swap, HttpResponse::redirect(elsewhere.base_url() + "/swap/v1/swap"));

    auto quote = run(client().get_buy_quote(kMint, 0.5, 100));
    ASSERT_FALSE(quote);
    EXPECT_EQ(quote.error(), "HTTP request failed: redirect to another origin refused");
    auto built = run(client().build_swap_transaction(fixture_quote(), kWallet, true));
    ASSERT_FALSE(built);
    EXPECT_NE(built.error().find("redirect to another origin refused"), std::string::npos) << built.error();
    // One quote and one swap: neither call was sent again after the refusal.
    EXPECT_EQ(fake.request_count(), 2u);
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(QuoteClientTest, ASlowAnswerEndsInTheRequestTimeLimit) {
    // The reply is held back for a minute against a limit of 200 ms, so the limit ends the wait
    // long before an answer could.
    fake.then(Route::quote, HttpResponse::text(testing::read_test_data("swap", "quote_buy.json")).after(1min));
    auto quote = run(client({}, 200ms).get_buy_quote(kMint, 0.1, 100));
    ASSERT_FALSE(quote);
    EXPECT_EQ(quote.error().rfind("HTTP request failed: request timed out", 0), 0u) << quote.error();
}

TEST_F(QuoteClientTest, AddressesAreCheckedBeforeAnythingIsSent) {
    // The wrapped-SOL mint cut short is base58 but no 32-byte address.
    const std::string cut_short(testing::chain::kWrappedSolMint.substr(0, 33));
    // Each value fails differently: nothing at all, characters outside the base58 alphabet, too
    // few bytes, and "1111", which is valid base58 but decodes to just four zero bytes instead of
    // 32.
    for (const std::string& mint : {std::string(), std::string("not-base58!"), cut_short, std::string("1111")}) {
        SCOPED_TRACE(mint);
        auto buy = run(client().get_buy_quote(mint, 0.1, 100));
        ASSERT_FALSE(buy);
        EXPECT_EQ(buy.error().rfind("Invalid token mint: ", 0), 0u) << buy.error();
        auto sell = run(client().get_sell_quote(mint, 1, 100));
        ASSERT_FALSE(sell);
    }
    // "&" and "=" are not base58 characters, so the wallet is refused by the same kind of check as
    // the mints.
    auto built = run(client().build_swap_transaction(fixture_quote(), "wallet&x=1", true));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().rfind("Invalid user public key: ", 0), 0u) << built.error();
    // Counts over the whole test: four mints, each tried as buy and sell, and the swap, all
    // without a single request.
    EXPECT_EQ(fake.request_count(), 0u);
}

// The user's API key of the aggregator goes in the header of the quote and
// the swap request alike, never in the address or a printed line.
TEST_F(QuoteClientTest, TheApiKeyTravelsInTheHeader) {
    const std::string key = "k-quote-test-key";
    // Kept in a variable because the key is set on this one object. A fresh client() for the
    // second call would not have it.
    QuoteClient keyed = client();
    keyed.set_api_key(key);
    ASSERT_TRUE(run(keyed.get_buy_quote(kMint, 0.1, 100)));
    ASSERT_TRUE(run(keyed.build_swap_transaction(fixture_quote(), kWallet, true)));
    for (const Route route : {Route::quote, Route::swap}) {
        const auto requests = fake.requests(route);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].header("x-api-key"), key);
        EXPECT_EQ(requests[0].target.find(key), std::string::npos);
    }
    for (const auto& l : lines) EXPECT_EQ(l.find(key), std::string::npos) << l;
}

TEST_F(QuoteClientTest, TheSwapRequestCarriesTheQuoteAndSixKeys) {
    const JupiterQuote quote = fixture_quote();
    auto built = run(client().build_swap_transaction(quote, kWallet, true));
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->prioritization_fee_lamports, 5000u);

    const auto requests = fake.requests(Route::swap);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    const std::string& text = requests[0].body;
    const json body = json::parse(text);
    // Together with the six lookups below, the size rules out any further key in the body.
    EXPECT_EQ(body.size(), 6u);
    // The quote must go back as a whole, so it is compared as a JSON value with the quote that was
    // passed in.
    EXPECT_EQ(body["quoteResponse"], quote_value(quote));
    EXPECT_EQ(body["userPublicKey"], kWallet);
    EXPECT_EQ(body["wrapAndUnwrapSol"], true);
    EXPECT_EQ(body["useSharedAccounts"], false);
    EXPECT_EQ(body["dynamicComputeUnitLimit"], true);
    EXPECT_EQ(body["dynamicComputeUnitPrice"], true);
    // Keys in ascending byte order, in the text as sent.
    std::vector<std::size_t> at;
    // Positions are taken from the raw text, because the parsed object sorts its keys itself and
    // would hide the order they were sent in.
    for (const char* key : {"\"dynamicComputeUnitLimit\"", "\"dynamicComputeUnitPrice\"", "\"quoteResponse\"",
                            "\"useSharedAccounts\"", "\"userPublicKey\"", "\"wrapAndUnwrapSol\""}) {
        at.push_back(text.find(key));
        ASSERT_NE(at.back(), std::string::npos) << key;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
    // Also fixes the compact form, with no spaces after colons or commas, and that the quote's own
    // keys begin with contextSlot.
    EXPECT_EQ(text.rfind(R"({"dynamicComputeUnitLimit":true,"dynamicComputeUnitPrice":true,"quoteResponse":{"contextSlot":)", 0), 0u);

    EXPECT_TRUE(printed("🚀 [JUPITER][REQUEST][SWAP] URL=" + fake.base_url()));
    EXPECT_TRUE(printed_after("📤 [JUPITER][REQUEST][SWAP] Payload:", "{"));
    // The printed payload is indented for reading, while the body sent above is compact: the same
    // key has two leading spaces and a space after the colon here.
    EXPECT_TRUE(printed_after("{", "  \"dynamicComputeUnitLimit\": true,"));
    EXPECT_TRUE(printed("📥 [JUPITER][RESPONSE][SWAP] Status: 200 OK"));
    EXPECT_TRUE(printed("✅ [JUPITER][PARSE][SWAP] transaction_len=112 prioritization_fee=Some(5000)"));
    EXPECT_TRUE(printed("📜 [JUPITER][SWAP] Transaction preview: AQAAAA"));
}

TEST_F(QuoteClientTest, SwapRepliesAreJudgedAfterTheyArePrinted) {
    struct Case {
        const char* name;
        HttpResponse reply;
        const char* error;  // nullptr: a reply
        std::vector<std::string> printed;
    };
    // The two lengths lie on either side of the preview's limit of 200 characters: 150 is shown
    // whole without dots, 1000 is cut to 200 and ends in "...".
    const std::string tx150(150, 'A');
    const std::string tx1000(1000, 'B');
    const std::vector<Case> cases = {
        {"500", HttpResponse::text("upstream failed", 500), "Jupiter swap API error 500 Internal Server Error: upstream failed",
         {"📥 [JUPITER][RESPONSE][SWAP] Status: 500 Internal Server Error", "📥 [JUPITER][RESPONSE][SWAP] Body:", "upstream failed",
          "❌ JUPITER API ERROR - Swap Status 500 Internal Server Error: upstream failed"}},
        {"no transaction", HttpResponse::json({{"lastValidBlockHeight", 1}}),
         "Failed to parse Jupiter swap response: missing field `swapTransaction` at line 1",
         {"❌ JUPITER ERROR - Failed to parse swap response: missing field `swapTransaction`"}},
        {"closed", HttpResponse::close_without_answer(), "Network error: ",
         {"❌ JUPITER NETWORK ERROR - Failed to call swap API: "}},
        {"150 characters, no fee", HttpResponse::json({{"swapTransaction", tx150}}), nullptr,
         {"✅ [JUPITER][PARSE][SWAP] transaction_len=150 prioritization_fee=None",
          "📜 [JUPITER][SWAP] Transaction preview: " + tx150}},
        {"1000 characters", HttpResponse::json({{"swapTransaction", tx1000}}), nullptr,
         {"📜 [JUPITER][SWAP] Transaction preview: " + std::string(200, 'B') + "..."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        fake.then(Route::swap, c.reply);
        auto built = run(client().build_swap_transaction(fixture_quote(), kWallet, false));
        if (c.error == nullptr) {
            EXPECT_TRUE(built) << built.error();
        } else {
            ASSERT_FALSE(built);
            // Compared by beginning, since a parse error goes on with its column and a network
            // error with its cause.
            EXPECT_EQ(built.error().rfind(c.error, 0), 0u) << built.error();
        }
        // Checks presence, not order. The order is checked separately below for a failed reply.
        for (const auto& p : c.printed) EXPECT_TRUE(printed(p)) << p;
    }
    // The status and the body come before the judgement.
    fake.then(Route::swap, HttpResponse::text("bad", 500));
    lines.clear();
    (void)run(client().build_swap_transaction(fixture_quote(), kWallet, false));
    // Needed before the lines are counted from the end: with fewer than four, size() - 4 would
    // wrap around and index out of range.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[lines.size() - 4].rfind("📥 [JUPITER][RESPONSE][SWAP] Status:", 0), 0u);
    EXPECT_EQ(lines[lines.size() - 3].rfind("📥 [JUPITER][RESPONSE][SWAP] Body:", 0), 0u);
    // The body stands on a line of its own under its heading, so the last four lines are status,
    // heading, body and error.
    EXPECT_EQ(lines[lines.size() - 2], "bad");
    EXPECT_EQ(lines.back().rfind("❌ JUPITER API ERROR", 0), 0u);
    // The preview line of 1000 characters, checked whole: no more than 200.
    fake.then(Route::swap, HttpResponse::json({{"swapTransaction", tx1000}}));
    lines.clear();
    (void)run(client().build_swap_transaction(fixture_quote(), kWallet, false));
    // Equality on the last line also fixes that nothing is printed after the preview of a
    // successful reply.
    EXPECT_EQ(lines.back(), "📜 [JUPITER][SWAP] Transaction preview: " + std::string(200, 'B') + "...");
}

}  // namespace
}  // namespace vexarin::swap
