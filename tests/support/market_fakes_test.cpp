// The loopback market's swap service, quote API and JSON-RPC provider: their
// answers follow the market's own prices, as an agent that prices a buy
// through them sees it, and its ledger moves with every swap that lands, to
// the lamport, as an agent that books a real trade must find it.
#include "support/market_fakes.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <future>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "solana/instruction.hpp"
#include "solana/keys.hpp"
#include "solana/secret_bytes.hpp"
#include "solana/transaction.hpp"
#include "support/blocking_beast_client.hpp"
#include "support/loopback_feed.hpp"
#include "swap/own_swap_reading.hpp"

namespace vexarin::testing {
namespace {

using core::Json;

// Kept as a std::string so the tests can join it into request targets with + and compare it with
// JSON text directly.
const std::string kSol(chain::kWrappedSolMint);
// A wallet whose key these tests do not hold. It can ask for orders, quotes and balances, or go
// straight into a ledger, which takes wallets as plain text and checks no signature; whatever must
// be signed and executed uses a wallet from keypair() instead.
constexpr const char* kWallet = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
// A well-formed address that none of the markets here list as a token, so the tests can expect no
// route, an empty search, a getTokenSupply error and a null account for it.
constexpr const char* kUnlisted = "7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr";

std::uint16_t port_of(const std::string& url) {
    const auto colon = url.find(':', url.find("//"));
    return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

// One request; the status and the body as JSON (null when it is not JSON).
struct Answer {
    // Stays 0 when no response came at all, so a check of the status tells a broken connection
    // from an HTTP error.
    unsigned status = 0;
    Json body;
};

// Opens a new connection for every request, so an execute whose answer is held back does not block
// the other calls of the same test.
Answer send(std::uint16_t port, ClientRequest request) {
    BlockingHttpConnection http(port);
    auto res = http.send(request);
    if (!res) return {};
    auto parsed = core::parse_json(res->body);
    // A body that does not parse keeps its HTTP status and gets a null Json, so tests can still
    // check the status of an error answer.
    return {res->status, parsed ? std::move(*parsed) : Json()};
}

// Only the port of base_url is used: the connection is made by port, and a path or query in
// base_url is dropped. The target must therefore carry the whole path.
Answer get(const std::string& base_url, const std::string& target) {
    return send(port_of(base_url), {.method = "GET", .target = target});
}

// As in get(), base_url gives nothing but the port. The body goes out as dumped JSON with its
// content type.
Answer post(const std::string& base_url, const std::string& target, const Json& body) {
    return send(port_of(base_url),
                {.method = "POST", .target = target, .headers = {{"Content-Type", "application/json"}},
                 .body = core::dump_json(body)});
}

// Sends one JSON-RPC 2.0 call. The id is fixed at 7, and tests that compare a whole answer or its
// id rely on that number; params is the positional array the method takes.
Answer rpc(MarketFakes& market, const std::string& method, Json params) {
    return post(market.rpc_url(), "/?api-key=loopback-market",
                {{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", std::move(params)}});
}

// The aggregator writes amounts as decimal strings, which keeps all 64 bits where a JSON number
// read as a double would lose precision above 2^53. Text that is not a number makes stoull throw,
// which fails the test.
std::uint64_t u64(const Json& text) { return std::stoull(text.get<std::string>()); }

// The seed is the one byte repeated over its whole length, so the same number gives the same
// wallet in each run and different numbers give different wallets. Sodium is initialised first
// because deriving the key uses it.
solana::Keypair keypair(std::uint8_t seed) {
    solana::ensure_sodium();
    std::array<std::uint8_t, solana::kSeedSize> bytes{};
    bytes.fill(seed);
    return std::move(solana::Keypair::from_seed(bytes)).value();
}

// The order's transaction signed by `signer`, as an agent sends it to execute.
std::string signed_by(const Json& order, const solana::Keypair& signer) {
    // Decodes the order, adds the signature and encodes it again, so the message stays the one the
    // order issued, which the execute compares with its own. The checks are EXPECT_ because
    // ASSERT_ cannot be used in a function that returns a value.
    auto tx = solana::decode_transaction_base64(order["transaction"].get<std::string>());
    EXPECT_TRUE(tx.ok());
    EXPECT_TRUE(solana::sign_transaction(*tx, signer).ok());
    return *solana::encode_transaction_base64(*tx);
}

// The execute request as the agent writes it: signedTransaction first.
Answer execute(const std::string& base, const std::string& signed_transaction, const Json& request_id) {
    // The body is put together by hand because a dumped JSON object need not keep this key order.
    // Base64 text needs no escaping, and request_id.dump() brings its own quotes.
    return send(port_of(base), {.method = "POST",
                                .target = "/ultra/v1/execute",
                                .headers = {{"Content-Type", "application/json"}},
                                .body = R"({"signedTransaction":")" + signed_transaction + R"(","requestId":)" +
                                        request_id.dump() + "}"});
}

// The amount is in base units of the input mint: lamports when kSol goes in, the token's own units
// when the token does. With referral_bps above 0 the taker also serves as the referral account; at
// 0 no referral is sent, and the service's own fee applies.
std::string order_target(const std::string& input, const std::string& output, std::uint64_t amount,
                         const std::string& taker, int referral_bps = 0) {
    std::string target = "/ultra/v1/order?inputMint=" + input + "&outputMint=" + output +
                         "&amount=" + std::to_string(amount) + "&taker=" + taker;
    if (referral_bps > 0) target += "&referralAccount=" + taker + "&referralFee=" + std::to_string(referral_bps);
    return target;
}

// Checks the arithmetic alone, with no server behind it. The other tests compute their expected
// amounts with these same functions, so an error here would otherwise pass unseen in both the
// answer and the expectation.
TEST(MarketFakesTest, SwapArithmeticPricesAtThePriceLessTheImpactAndRefusesWhatCannotBePriced) {
    // 0.1 SOL at 3e-8 SOL a token: 3,333,333.33 tokens of 6 decimals before
    // the impact of 0.1 SOL on a 30 SOL pool (0.332 %).
    const double impact = market::price_impact_percent(0.1);
    // The impact is the swap's share of the pool after it joins: 0.1 / (30 + 0.1) is 0.3322 %. For
    // 1 SOL it would be 1 / 31, or 3.226 %.
    EXPECT_NEAR(impact, 0.1 / 30.1 * 100, 1e-12);
    // 100,000,000 lamports are 0.1 SOL. Divided by 3e-8 that is 3,333,333.33 tokens, or about
    // 3.3333e12 base units, and about 3.3223e12 after the impact. The tolerance of one unit below
    // covers rounding to a whole unit.
    const auto tokens = market::swap_out_amount(true, 100'000'000, 3e-8);
    ASSERT_TRUE(tokens);
    EXPECT_NEAR(static_cast<double>(*tokens), 3'333'333.333333e6 * (1 - impact / 100), 1.0);
    // Those tokens sold at the same price bring back the 0.1 SOL less the
    // impact of each way.
    const auto lamports = market::swap_out_amount(false, *tokens, 3e-8);
    ASSERT_TRUE(lamports);
    // The upper bound shows that a round trip loses something. The lower bound holds because two
    // losses of about 0.332 % multiply: (1 - x)(1 - x) stays above 1 - 2x, here about 99,335,548
    // lamports, and the extra 2 allow for the two roundings.
    EXPECT_LT(*lamports, 100'000'000u);
    EXPECT_GT(*lamports, 100'000'000u * (1 - 2 * impact / 100) - 2);

    struct Case {
        const char* what;
        bool buy;
        std::uint64_t in;
        double price;
    };
    // The last case overflows even after the impact: 1,000 SOL at 1e-12 are 1e15 tokens or 1e21
    // units, of which 30 / 1,030 remain, about 2.9e19, still above the 64-bit limit of about
    // 1.8e19. A smaller excess would be hidden by the impact and would give an amount.
    for (const Case& c : {Case{"a zero price", true, 1'000, 0.0}, Case{"a negative price", true, 1'000, -1e-8},
                          Case{"a price that is not a number", false, 1'000, std::nan("")},
                          Case{"an infinite price", true, 1'000, INFINITY},
                          Case{"tokens beyond 64 bits", true, 1'000'000'000'000, 1e-12}}) {
        EXPECT_FALSE(market::swap_out_amount(c.buy, c.in, c.price)) << c.what;
    }
    // A swap of nothing moves nothing: 0 / 30 is exactly 0, so no tolerance is needed.
    EXPECT_EQ(market::price_impact_percent(0), 0.0);
}

TEST(MarketFakesTest, OrdersAndQuotesOfAListedTokenAreAtItsCurrentPriceAndExecuteReportsTheOrder) {
    // With 0 trades a second the price stands still, so the one read of price_of() below holds for
    // all the orders and quotes of this test.
    MarketFakes market({.tokens = 3, .trades_per_second = 0, .seed = 5});
    const FakeToken& token = market.feed().tokens()[1];
    const double price = *market.feed().price_of(token.mint);
    const std::string base = market.aggregator_url();

    // This first order is only inspected, not executed, so a taker without a key here will do.
    const Answer buy =
        get(base, "/ultra/v1/order?inputMint=" + std::string(kSol) + "&outputMint=" + token.mint +
                      "&amount=10000000&taker=" + kWallet);
    ASSERT_EQ(buy.status, 200u) << buy.body.dump();
    EXPECT_EQ(buy.body["inputMint"], kSol);
    EXPECT_EQ(buy.body["outputMint"], token.mint);
    EXPECT_EQ(buy.body["inAmount"], "10000000");
    // Without a referral the service takes its own fee off what the swap gives.
    const std::uint64_t bought_at_price = *market::swap_out_amount(true, 10'000'000, price);
    // The fee of 50 basis points is rounded up to a whole unit, which adding 9,999 before the
    // division by 10,000 does. For 1,000,001 units, 50,000,050 + 9,999 gives a fee of 5,001, where
    // plain division would give 5,000.
    EXPECT_EQ(u64(buy.body["outAmount"]), bought_at_price - (bought_at_price * market::kServiceFeeBps + 9'999) / 10'000);
    // 10,000,000 lamports are 0.01 SOL, so the impact is 0.01 / 30.01, about 0.0333 %.
    EXPECT_NEAR(buy.body["priceImpact"].get<double>(), market::price_impact_percent(0.01), 1e-12);
    EXPECT_EQ(buy.body["feeBps"], market::kServiceFeeBps);
    auto tx = solana::decode_transaction_base64(buy.body["transaction"].get<std::string>());
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(tx->message.account_keys[0].to_base58(), kWallet) << "the taker pays";

    // A sale with a referral fee: the fee comes off what it brings.
    const Answer sale = get(base, "/ultra/v1/order?inputMint=" + token.mint + "&outputMint=" + kSol +
                                      "&amount=5000000000&taker=" + kWallet + "&referralAccount=" + kWallet +
                                      "&referralFee=100");
    ASSERT_EQ(sale.status, 200u) << sale.body.dump();
    const std::uint64_t at_price = *market::swap_out_amount(false, 5'000'000'000, price);
    // 100 basis points are one hundredth, rounded up as well: of 12,345 lamports the fee is 12,444
    // / 100 = 124, and 12,221 are left. The referral fee takes the place of the service's own 50
    // points instead of adding to them, as feeBps below shows.
    EXPECT_EQ(u64(sale.body["outAmount"]), at_price - (at_price + 99) / 100) << sale.body.dump();
    EXPECT_EQ(sale.body["feeBps"], 100);

    // The wallet's signed buy lands and reports that order's amounts under the
    // transaction's own signature; then the sale of part of what it bought.
    const solana::Keypair signer = keypair(3);
    const std::string taker = signer.public_key().to_base58();
    // Ordered anew for a wallet that can sign, since an order's transaction is bound to the taker
    // it was asked for.
    const Answer order_buy = get(base, order_target(kSol, token.mint, 10'000'000, taker));
    const std::string signed_buy = signed_by(order_buy.body, signer);
    const Answer bought = execute(base, signed_buy, order_buy.body["requestId"]);
    ASSERT_EQ(bought.status, 200u);
    EXPECT_EQ(bought.body["status"], "Success") << bought.body.dump();
    EXPECT_EQ(bought.body["inputAmountResult"], "10000000");
    EXPECT_EQ(bought.body["outputAmountResult"], order_buy.body["outAmount"]);
    EXPECT_EQ(bought.body["signature"], first_signature(signed_buy));
    // Depends on the buy above having landed: the ledger refuses a sale of more tokens than the
    // wallet holds.
    const Answer order_sale = get(base, order_target(token.mint, kSol, 5'000'000'000, taker, 100));
    const Answer sold = execute(base, signed_by(order_sale.body, signer), order_sale.body["requestId"]);
    EXPECT_EQ(sold.body["status"], "Success") << sold.body.dump();
    EXPECT_EQ(sold.body["inputAmountResult"], "5000000000");
    EXPECT_EQ(sold.body["outputAmountResult"], order_sale.body["outAmount"]);
    EXPECT_NE(sold.body["signature"], bought.body["signature"]);
    // An execute that the service refused, or found malformed, would show here; both executes so
    // far were well formed.
    EXPECT_TRUE(market.swap_service().execute_faults().empty());
    // A request id that no order was issued under is an HTTP 400, not a "Failed" in a 200 answer,
    // even though the signed transaction itself belongs to a real order.
    EXPECT_EQ(execute(base, signed_buy, "req-999").status, 400u);

    // The quote API under the same address prices the same buy at the same
    // price, without the service's fee, with the slippage asked for.
    const Answer quote = get(base, "/swap/v1/quote?inputMint=" + std::string(kSol) + "&outputMint=" + token.mint +
                                       "&amount=10000000&slippageBps=500");
    ASSERT_EQ(quote.status, 200u) << quote.body.dump();
    // The full amount at the price: the quote takes off no 50 basis points as the order above did.
    EXPECT_EQ(u64(quote.body["outAmount"]), bought_at_price);
    // 500 basis points are 5 %, and the integer division rounds down: an output of 1,001 units has
    // a threshold of 950.
    EXPECT_EQ(u64(quote.body["otherAmountThreshold"]), u64(quote.body["outAmount"]) * 95 / 100);
    EXPECT_EQ(quote.body["slippageBps"], 500);
    EXPECT_EQ(quote.body["routePlan"][0]["swapInfo"]["outAmount"], quote.body["outAmount"]);

    // Neither prices what the market does not list, nor a swap without SOL on one side.
    for (const std::string& target :
         {"/ultra/v1/order?inputMint=" + std::string(kSol) + "&outputMint=" + kUnlisted + "&amount=10000000&taker=" + kWallet,
          "/swap/v1/quote?inputMint=" + std::string(kSol) + "&outputMint=" + kUnlisted + "&amount=10000000",
          "/swap/v1/quote?inputMint=" + token.mint + "&outputMint=" + market.feed().tokens()[0].mint + "&amount=1000",
          "/swap/v1/quote?inputMint=" + std::string(kSol) + "&outputMint=" + token.mint + "&amount=0"}) {
        // All four targets get the same refusal: an unlisted mint on either service, a swap of one
        // token for another with no SOL side, and a listed token with an amount of 0.
        const Answer refused = get(base, target);
        EXPECT_EQ(refused.status, 400u) << target;
        EXPECT_EQ(refused.body["error"], "Could not find any route") << target;
    }
}

// The price an answer uses is the newest the feed sent: after a session
// moved the prices, a quote follows the token's last trade.
// The chain's blocks as a node counts them: an order's blockhash is valid
// through 150 blocks past the height at which it was issued (isBlockhashValid
// and its landing agree), the latest blockhash always, any other never; with
// slow blocks that is longer on the clock, never longer in blocks.
TEST(MarketFakesTest, AnOrdersBlockhashLetsItLandFor150BlocksAsTheChainCountsThem) {
    MarketFakes market({.tokens = 2, .trades_per_second = 0, .seed = 5});
    const std::string mint = market.feed().tokens()[0].mint;
    const std::string base = market.aggregator_url();
    // The market reads the clock while the test moves it, possibly on other threads, hence the
    // atomic. The lambda shares ownership because this variable is destroyed before the market,
    // which still holds the clock function then.
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    // Blocks are counted from the clock's value at this call, which is 0. From then on the height
    // is the start plus the milliseconds divided by 1,200, so the test decides to the block when
    // an order expires.
    market.run_blocks(std::chrono::milliseconds(1200), [now] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now->load()));
    });
    // Asks the provider whether a blockhash is still valid, and checks with every call that the
    // answer also carries the slot as a node's does.
    const auto valid = [&](const std::string& blockhash) {
        const Answer answer = rpc(market, "isBlockhashValid", Json::array({blockhash, {{"commitment", "confirmed"}}}));
        EXPECT_TRUE(answer.body["result"]["context"]["slot"].is_number_unsigned()) << answer.body.dump();
        return answer.body["result"]["value"].get<bool>();
    };
    // The heights below are compared with this one, so the test does not depend on the number the
    // chain starts at.
    const std::uint64_t start = rpc(market, "getBlockHeight", Json::array()).body["result"].get<std::uint64_t>();
    EXPECT_EQ(start, market.block_height());
    const Answer latest = rpc(market, "getLatestBlockhash", Json::array());
    EXPECT_EQ(latest.body["result"]["value"]["lastValidBlockHeight"], start + 150);

    const solana::Keypair signer = keypair(3);
    const std::string taker = signer.public_key().to_base58();
    // Both orders are issued before the clock moves, at the same height, so they expire together.
    // The first is executed on the last valid block and the second one block later, which tests
    // both sides of the limit.
    const Answer first = get(base, order_target(kSol, mint, 10'000'000, taker));
    const Answer second = get(base, order_target(kSol, mint, 10'000'000, taker));
    auto issued = solana::decode_transaction_base64(first.body["transaction"].get<std::string>());
    ASSERT_TRUE(issued.ok());
    const std::string blockhash = issued->message.recent_blockhash.to_base58();
    EXPECT_TRUE(valid(blockhash));
    EXPECT_FALSE(valid("J7rBdM6AecPDEZp8aPq5iPSNKVkU5Q76F3oAV4eW5wsW")) << "a blockhash the chain never had";
    // 150 blocks of 1.2 s: still valid at 180 s (more than two minutes) …
    now->store(180'000);
    // 180,000 ms / 1,200 ms are exactly 150 blocks, the last height that still counts as valid.
    EXPECT_EQ(market.block_height(), start + 150);
    EXPECT_TRUE(valid(blockhash));
    const Answer landed = execute(base, signed_by(first.body, signer), first.body["requestId"]);
    EXPECT_EQ(landed.body["status"], "Success") << landed.body.dump();
    // … and no more one block later: what is signed over it lands nowhere.
    now->store(181'200);
    // 181,200 ms / 1,200 ms are 151 blocks, one past the limit.
    EXPECT_FALSE(valid(blockhash));
    const Answer refused = execute(base, signed_by(second.body, signer), second.body["requestId"]);
    EXPECT_EQ(refused.body["status"], "Failed") << refused.body.dump();
    EXPECT_EQ(refused.body["error"], "Blockhash not found");
    // Only the first order landed; the expired one left no swap behind.
    EXPECT_EQ(market.ledger().swaps().size(), 1u);
    // The hash fetched at the start is still the market's latest, so it stays valid at 151 blocks
    // although the lastValidBlockHeight it came with has been passed.
    EXPECT_TRUE(valid(latest.body["result"]["value"]["blockhash"].get<std::string>()));
}

TEST(MarketFakesTest, AQuoteFollowsTheNewestTradeTheFeedSent) {
    // 1,000 trades a second for 50.5 ms: the session's 50 trades.
    MarketFakes market({.tokens = 2, .trades_per_second = 1000, .seconds = 0.0505, .seed = 9});
    // Starts from the listing prices, so a token that happens to get no trade in the session still
    // has an expected price in the checks below.
    std::map<std::string, double> last_price;
    for (const FakeToken& token : market.feed().tokens()) last_price[token.mint] = *market.feed().price_of(token.mint);
    // A copy of the prices before any trade, for checking at the end that the session did move at
    // least one.
    const std::map<std::string, double> created = last_price;
    {
        BlockingWebSocket socket;
        ASSERT_FALSE(socket.connect(port_of(market.feed().feed_url()), "/"));
        ASSERT_FALSE(socket.send(std::string(LoopbackFeed::kSubscription)));
        // Waiting here before reading means price_of() has taken its final value by the time it is
        // compared; with trades still under way the two could differ.
        market.feed().wait();  // every trade of the session is sent
        // Two create messages, one for each token, and the 50 trades. Reading fewer would leave
        // the expected prices behind the feed's.
        for (int frame = 0; frame < 2 + 50; ++frame) {
            auto message = socket.read();
            ASSERT_FALSE(message.error) << frame << ": " << message.error.message();
            auto parsed = core::parse_json(message.text);
            ASSERT_TRUE(parsed.ok());
            // Messages are read in the order sent, so a later trade overwrites an earlier one and
            // the last price of each mint remains. Creates are skipped because the map already
            // holds the prices the tokens started with.
            if ((*parsed)["txType"] != "create") last_price[(*parsed)["mint"]] = (*parsed)["price"].get<double>();
        }
    }
    bool moved = false;
    for (const auto& [mint, price] : last_price) {
        // Compared exactly, without a tolerance: the price in the message and the one the market
        // prices with must be the same double, or the amounts below would differ by units.
        EXPECT_EQ(*market.feed().price_of(mint), price) << mint;
        moved = moved || price != created.at(mint);
        const Answer quote = get(market.aggregator_url(), "/swap/v1/quote?inputMint=" + std::string(kSol) +
                                                              "&outputMint=" + mint + "&amount=20000000");
        EXPECT_EQ(u64(quote.body["outAmount"]), *market::swap_out_amount(true, 20'000'000, price)) << mint;
    }
    // Guards against an empty pass: if no price had moved, quotes frozen at the listing prices
    // would satisfy the checks above too.
    EXPECT_TRUE(moved) << "the session traded";
}

TEST(MarketFakesTest, TheProviderAnswersTheBalanceDecimalsAndASimulatedFeeThatMatchesTheSwapBuild) {
    // The second argument is the starting balance in SOL; 2.5 SOL are the 2,500,000,000 lamports
    // checked below, for any wallet that has not swapped yet.
    MarketFakes market({.tokens = 2, .trades_per_second = 0, .seed = 5}, 2.5);
    const std::string mint = market.feed().tokens()[0].mint;

    const Answer balance = rpc(market, "getBalance", Json::array({kWallet}));
    EXPECT_EQ(balance.body["id"], 7);
    EXPECT_EQ(balance.body["result"]["value"], 2'500'000'000u);
    EXPECT_EQ(market.wallet_balance_lamports(), 2'500'000'000u);

    const Answer supply = rpc(market, "getTokenSupply", Json::array({mint}));
    EXPECT_EQ(supply.body["result"]["value"]["decimals"], market::kTokenDecimals);
    const Answer not_a_mint = rpc(market, "getTokenSupply", Json::array({kUnlisted}));
    // -32602 is JSON-RPC's code for invalid params. As the protocol asks, an answer with an error
    // carries no result.
    EXPECT_EQ(not_a_mint.body["error"]["code"], -32602) << not_a_mint.body.dump();
    EXPECT_FALSE(not_a_mint.body.contains("result"));

    // The swap built for a wallet is paid for by it; its simulation costs the
    // signature fee and the priority fee the build reported.
    const Answer built = post(market.aggregator_url(), "/swap/v1/swap",
                              {{"quoteResponse", Json::object()}, {"userPublicKey", kWallet}, {"wrapAndUnwrapSol", true}});
    // The build accepts an empty quoteResponse, so this test needs no quote first.
    ASSERT_EQ(built.status, 200u) << built.body.dump();
    auto tx = solana::decode_transaction_base64(built.body["swapTransaction"].get<std::string>());
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(tx->message.account_keys[0].to_base58(), kWallet);
    // Taken from the build and not from the constant, so the checks below hold the simulation to
    // what the agent was told.
    const std::uint64_t priority = built.body["prioritizationFeeLamports"].get<std::uint64_t>();
    const Answer simulated = rpc(market, "simulateTransaction", Json::array({built.body["swapTransaction"]}));
    const Json& value = simulated.body["result"]["value"];
    EXPECT_TRUE(value["err"].is_null());
    // The simulated fee is the sum of both parts: with a priority fee of 100,000 lamports it is
    // 105,000. An agent that adds the signature fee on top of this number would count it twice.
    EXPECT_EQ(value["fee"].get<std::uint64_t>(), market::kSignatureFeeLamports + priority);
    EXPECT_EQ(value["prioritizationFee"].get<std::uint64_t>(), priority);
    // A userPublicKey that is no address cannot be made the payer, so the build is refused and not
    // answered with an unusable transaction.
    EXPECT_EQ(post(market.aggregator_url(), "/swap/v1/swap", {{"userPublicKey", "not a key"}}).status, 400u);

    // The priority estimate, per compute unit, gives the same priority fee
    // over the build's compute units.
    const Answer estimate = rpc(market, "getPriorityFeeEstimate", Json::array({Json::object()}));
    const double micro_lamports = estimate.body["result"]["priorityFeeEstimate"].get<double>();
    // The estimate is in micro-lamports per compute unit, so it is multiplied by the units and
    // divided by 1e6. For 100,000 lamports over 185,000 units it is about 540,540.5, and rounding
    // it to a whole number moves the product by less than the tolerance of one lamport.
    EXPECT_NEAR(micro_lamports * static_cast<double>(built.body["computeUnitLimit"].get<std::uint64_t>()) / 1e6,
                static_cast<double>(priority), 1.0);
    // The fee for a message is the signature fee alone; the priority fee is not in it.
    EXPECT_EQ(rpc(market, "getFeeForMessage", Json::array({"AQ=="})).body["result"]["value"],
              market::kSignatureFeeLamports);
    EXPECT_TRUE(solana::PublicKey::from_base58(
                    rpc(market, "getLatestBlockhash", Json::array()).body["result"]["value"]["blockhash"].get<std::string>())
                    .ok());
    // Neither the swap build nor its simulation touches the ledger, so the wallet still has no
    // token account.
    EXPECT_EQ(rpc(market, "getTokenAccountsByOwner", Json::array({kWallet})).body["result"]["value"], Json::array());
}

// The ledger alone: what each swap and close moves, and that a refused one
// moves nothing.
TEST(MarketLedgerTest, SwapsMoveTheInputTheFeeAndTheOutputAndARefusalMovesNothing) {
    // The ledger takes mints, wallets and signatures as plain text and decodes none of them, so
    // made-up names are enough in its tests.
    constexpr const char* kMint = "MintAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAApump";
    MarketLedger ledger(1'000'000'000);
    EXPECT_EQ(ledger.lamports(kWallet), 1'000'000'000u) << "an unseen wallet holds the starting balance";

    // Works straight on the ledger, with the caller choosing both amounts: the ledger checks what
    // the wallet can pay but knows no prices.
    auto buy = ledger.execute({.signature = "sig-buy", .wallet = kWallet, .buy = true, .mint = kMint,
                               .decimals = 6, .in_amount = 100'000'000, .out_amount = 3'500'000'000});
    ASSERT_TRUE(buy) << buy.error();
    EXPECT_EQ(buy->fee_lamports, kNetworkFeeLamports);
    EXPECT_EQ(buy->lamports_before, 1'000'000'000u);
    // 1,000,000,000 less the 100,000,000 swapped and the 5,000 of the fee is 899,995,000; the
    // first buy of a mint also opens its token account, whose rent leaves the wallet with it.
    EXPECT_EQ(buy->lamports_after, 899'995'000u - kTokenAccountRent) << "the token account's deposit as well";
    EXPECT_EQ(buy->rent_lamports, kTokenAccountRent);
    EXPECT_FALSE(buy->account_before);
    EXPECT_EQ(ledger.token_units(kWallet, kMint), 3'500'000'000u);

    auto sale = ledger.execute({.signature = "sig-sale", .wallet = kWallet, .buy = false, .mint = kMint,
                                .decimals = 6, .in_amount = 1'000'000'000, .out_amount = 30'000'000});
    ASSERT_TRUE(sale) << sale.error();
    // A sale pays its fee from the same balance its proceeds go to, and no rent, as the account is
    // already open.
    EXPECT_EQ(ledger.lamports(kWallet), 899'995'000u - kTokenAccountRent - 5'000 + 30'000'000);
    EXPECT_EQ(ledger.token_units(kWallet, kMint), 2'500'000'000u);
    EXPECT_TRUE(sale->account_before);
    EXPECT_EQ(sale->rent_lamports, 0u);
    EXPECT_EQ(sale->units_before, 3'500'000'000u);
    EXPECT_EQ(sale->units_after, 2'500'000'000u);
    EXPECT_EQ(ledger.fees_paid(kWallet), 10'000u);

    // The same signature lands once: asked again, the first swap answers.
    auto again = ledger.execute({.signature = "sig-sale", .wallet = kWallet, .buy = false, .mint = kMint,
                                 .decimals = 6, .in_amount = 2'000'000'000, .out_amount = 1});
    ASSERT_TRUE(again);
    // The repeated signature gives back the first swap with its 1,000,000,000 units; the different
    // amounts of the second call are ignored and nothing moves.
    EXPECT_EQ(again->order.in_amount, 1'000'000'000u);
    EXPECT_EQ(ledger.swaps().size(), 2u);

    // The state before the refusals, compared with the state after them to show that none of them
    // moved anything or took a fee.
    const std::uint64_t lamports = ledger.lamports(kWallet);
    // `error` is a part of the expected message, looked for with find(), so the ledger may say
    // more around it.
    struct Refused {
        const char* what;
        SwapOrder order;
        const char* error;
    };
    // The orders are written positionally: signature, wallet, buy, mint, decimals, input, output.
    // The first asks for one lamport too many: the input is the balance less the 5,000 of the fee
    // plus 1, so input and fee together exceed the balance by exactly 1. No rent comes into it,
    // because the account of this mint is already open.
    const std::vector<Refused> refusals = {
        {"a buy one lamport short of its fee",
         {"r1", kWallet, true, kMint, 6, lamports - kNetworkFeeLamports + 1, 10}, "Insufficient funds"},
        {"a sale of more tokens than held", {"r2", kWallet, false, kMint, 6, 2'500'000'001, 10}, "Insufficient token balance"},
        {"a sale by a wallet that holds none", {"r3", "Stranger", false, kMint, 6, 1, 10}, "Insufficient token balance"},
        {"a sale of another mint", {"r4", kWallet, false, "OtherMint", 6, 1, 10}, "Insufficient token balance"},
        {"nothing to swap", {"r5", kWallet, true, kMint, 6, 0, 0}, "Nothing to swap"},
    };
    for (const Refused& r : refusals) {
        auto refused = ledger.execute(r.order);
        ASSERT_FALSE(refused) << r.what;
        EXPECT_NE(refused.error().find(r.error), std::string::npos) << r.what << ": " << refused.error();
    }
    EXPECT_EQ(ledger.lamports(kWallet), lamports);
    EXPECT_EQ(ledger.token_units(kWallet, kMint), 2'500'000'000u);
    EXPECT_EQ(ledger.fees_paid(kWallet), 10'000u);
    EXPECT_EQ(ledger.swaps().size(), 2u);
    // Looking up a wallet while refusing its order must not create an account for it, or the
    // provider would list an account no swap ever opened.
    EXPECT_FALSE(ledger.has_token_account("Stranger", kMint)) << "a refusal leaves no trace";

    // Everything spent on one buy: a sale then lacks its fee though it has tokens.
    ASSERT_TRUE(ledger.execute({"all-in", kWallet, true, kMint, 6, lamports - kNetworkFeeLamports, 7}));
    // The exact opposite of the first refusal: an input of the balance less the fee is accepted
    // and leaves 0.
    EXPECT_EQ(ledger.lamports(kWallet), 0u);
    // The wallet holds the 7 units, but from a balance of 0 it cannot pay the fee of 5,000
    // lamports, and the 1,000 lamports the sale would bring do not cover it either.
    auto no_fee = ledger.execute({"no-fee", kWallet, false, kMint, 6, 7, 1'000});
    ASSERT_FALSE(no_fee);
    EXPECT_NE(no_fee.error().find("fee"), std::string::npos) << no_fee.error();
}

TEST(MarketLedgerTest, AnEmptyTokenAccountClosesForItsFeeAndAHeldOneDoesNot) {
    constexpr const char* kMint = "MintBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBpump";
    MarketLedger ledger(50'000'000);
    // 10,000,000 lamports buy 4,000 tokens of 9 decimals, which are the 4,000,000,000,000 units
    // the refusal below names.
    ASSERT_TRUE(ledger.execute({"b", kWallet, true, kMint, 9, 10'000'000, 4'000'000'000'000}));
    // Refused while the account holds tokens. The refusal costs no fee, as the count of three fees
    // at the end shows.
    auto held = ledger.close_account("c1", kWallet, kMint);
    ASSERT_FALSE(held);
    EXPECT_NE(held.error().find("still holds 4000000000000 units (9 decimals)"), std::string::npos) << held.error();

    ASSERT_TRUE(ledger.execute({"s", kWallet, false, kMint, 9, 4'000'000'000'000, 9'000'000}));
    ASSERT_EQ(ledger.token_accounts(kWallet).size(), 1u) << "an emptied account stays until closed";
    EXPECT_EQ(ledger.token_accounts(kWallet)[0].units, 0u);
    EXPECT_EQ(ledger.token_accounts(kWallet)[0].decimals, 9);
    // Taken after the sale and before the close, so the difference below is the close alone.
    const std::uint64_t before = ledger.lamports(kWallet);
    auto closed = ledger.close_account("c2", kWallet, kMint);
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(closed->lamports_before, before);
    // Closing gives back the rent the first buy paid and costs one fee, so it brings the wallet
    // the rent less 5,000 lamports.
    EXPECT_EQ(ledger.lamports(kWallet), before + kTokenAccountRent - kNetworkFeeLamports) << "the deposit comes back";
    EXPECT_EQ(closed->rent_lamports, kTokenAccountRent);
    // The whole life of the account: the rent paid by the buy and returned by the close cancel
    // out, so 50,000,000 - 10,000,000 + 9,000,000 - 15,000 = 48,985,000 lamports remain.
    EXPECT_EQ(ledger.lamports(kWallet), 50'000'000u - 10'000'000 + 9'000'000 - 3 * kNetworkFeeLamports);
    EXPECT_EQ(ledger.fees_paid(kWallet), 3 * kNetworkFeeLamports);
    EXPECT_TRUE(ledger.token_accounts(kWallet).empty());
    // A close is known by its signature just as a swap is: the same one again returns the first
    // result, while a new signature finds no account to close.
    EXPECT_TRUE(ledger.close_account("c2", kWallet, kMint)) << "the same close again is the first one";
    EXPECT_FALSE(ledger.close_account("c3", kWallet, kMint)) << "no account left";
    // Neither the refused close nor the repeated one is recorded.
    EXPECT_EQ(ledger.closes().size(), 1u);
}

// Once the ledger funds pools' per-user accounts, a wallet's first swap
// through a pool that lands without an error (a buy, or a sale of tokens it
// was sent) pays the account's rent for good; its later swaps there, a
// failed one and a pool it already has pay none.
TEST(MarketLedgerTest, AWalletsFirstSwapThroughAPoolFundsItsPerUserAccountForGood) {
    // Two mints, so two pools: one the wallet buys through and one whose tokens it only receives
    // and then sells.
    constexpr const char* kMint = "MintDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDpump";
    constexpr const char* kSent = "MintEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEpump";
    MarketLedger ledger(1'000'000'000);
    // Also opens the wallet's token account of kMint. The steps below therefore pay no token
    // account rent, and any rent they show is that of the pool's per-user account.
    ASSERT_TRUE(ledger.execute({"before", kWallet, true, kMint, 6, 1'000'000, 10}));
    EXPECT_FALSE(ledger.swap("before")->user_account) << "off until asked for";
    // Not retroactive: the swap above went through the same pool without opening the per-user
    // account, so the first successful swap from here on still pays for it.
    ledger.fund_user_pool_accounts();
    // Gives the wallet tokens without a swap, so its first swap through that pool is a sale.
    ledger.transfer_tokens_in(kWallet, kSent, 500, 6);
    // `before` is whether the per-user account existed when the swap came, and `rent` what the
    // swap paid for it.
    struct Step {
        const char* name;
        SwapOrder order;
        bool before;
        std::uint64_t rent;
    };
    // The order matters, as each step runs on the state the ones before it left. The failed swap
    // comes first to show that it opens nothing, so that "b1" still finds no account and pays;
    // "s1" then finds the one "b1" opened.
    const std::vector<Step> steps = {
        {"a failed first swap opens nothing", {"f", kWallet, true, kMint, 6, 1'000'000, 10, true}, false, 0},
        {"the first swap through the pool", {"b1", kWallet, true, kMint, 6, 1'000'000, 10}, false, kPoolUserAccountRent},
        {"the next one", {"s1", kWallet, false, kMint, 6, 10, 900'000}, true, 0},
        {"a first sale through another pool", {"s2", kWallet, false, kSent, 6, 500, 2'000}, false, kPoolUserAccountRent},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::uint64_t before = ledger.lamports(kWallet);
        auto done = ledger.execute(step.order);
        ASSERT_TRUE(done) << done.error();
        // Set on all the steps, the failed one included, since it says that such accounts are in
        // use and not that this swap opened one.
        EXPECT_TRUE(done->user_account);
        EXPECT_EQ(done->user_account_before, step.before);
        EXPECT_EQ(done->user_account_rent, step.rent);
        // What the swap itself moves in SOL: nothing when it failed, minus the input for a buy,
        // plus the output for a sale.
        const std::int64_t sol = done->failed ? 0
                                 : step.order.buy ? -static_cast<std::int64_t>(step.order.in_amount)
                                                  : static_cast<std::int64_t>(step.order.out_amount);
        // Signed, because most steps lower the balance. "s1" gives 900,000 - 5,000 = +895,000,
        // while "f" gives -5,000, the fee alone.
        EXPECT_EQ(static_cast<std::int64_t>(ledger.lamports(kWallet)) - static_cast<std::int64_t>(before),
                  sol - static_cast<std::int64_t>(kNetworkFeeLamports + step.rent))
            << "the rent leaves the wallet with the swap";
        EXPECT_EQ(done->lamports_after, ledger.lamports(kWallet));
    }
}

// A wallet's wrapped-SOL account as the chain shows it: a native token
// account (its lamports the rent and the SOL in it) that every order opens
// idempotently and closes back, so the first swap that lands without an error
// gives the wallet that SOL and the rent, and its transaction shows the
// account closed. Read as the agent reads it, the swap's SOL is the order's.
TEST(MarketFakesTest, AWalletsWrappedSolAccountIsListedAsNativeAndTheNextSwapThatLandsClosesItBack) {
    // The wallet starts with 1 SOL unwrapped, which the wrapped SOL added below is on top of.
    MarketFakes market({.tokens = 1, .trades_per_second = 0, .seed = 5}, 1.0);
    const std::string mint = market.feed().tokens()[0].mint;
    const std::string wallet = keypair(11).public_key().to_base58();
    const std::string account = market::token_account_address(wallet, kSol);
    // Two calls add up: 300,000,000 and 200,000,000 lamports give one account holding 500,000,000.
    market.ledger().hold_wrapped_sol(wallet, 300'000'000);
    market.ledger().hold_wrapped_sol(wallet, 200'000'000);
    EXPECT_EQ(market.ledger().wrapped_sol(wallet), std::optional<std::uint64_t>(500'000'000));
    // Neither the wrapped amount nor the account's rent is taken from the wallet's own balance.
    EXPECT_EQ(market.ledger().lamports(wallet), 1'000'000'000u) << "received already wrapped";

    // Asked by the mint of wrapped SOL, as for any token; the account sits at the wallet's
    // ordinary associated address of that mint.
    const Answer listed =
        rpc(market, "getTokenAccountsByOwner", Json::array({wallet, {{"mint", kSol}}, {{"encoding", "jsonParsed"}}}));
    ASSERT_EQ(listed.body["result"]["value"].size(), 1u) << listed.body.dump();
    const Json& held = listed.body["result"]["value"][0];
    EXPECT_EQ(held["pubkey"], account);
    // A native account keeps its SOL as lamports beside the rent, so the two numbers differ: the
    // lamports include the rent, the token amount below does not.
    EXPECT_EQ(held["account"]["lamports"], kTokenAccountRent + 500'000'000);
    EXPECT_EQ(held["account"]["data"]["parsed"]["info"]["isNative"], true);
    EXPECT_EQ(held["account"]["data"]["parsed"]["info"]["tokenAmount"]["amount"], "500000000");
    EXPECT_EQ(held["account"]["data"]["parsed"]["info"]["rentExemptReserve"]["amount"], std::to_string(kTokenAccountRent));
    const Answer info = rpc(market, "getAccountInfo", Json::array({account, {{"encoding", "jsonParsed"}}}));
    EXPECT_EQ(info.body["result"]["value"]["data"]["parsed"]["info"]["owner"], wallet) << info.body.dump();

    // A swap that fails on chain runs no close: the account stays.
    ASSERT_TRUE(market.ledger().execute({"failed", wallet, true, mint, 6, 100'000'000, 10, true}));
    // Empty because the failed swap closed no wrapped account, even though the wallet had one at
    // that moment.
    EXPECT_FALSE(market.ledger().swap("failed")->wrapped_before);
    EXPECT_EQ(market.ledger().wrapped_sol(wallet), std::optional<std::uint64_t>(500'000'000));

    auto bought = market.ledger().execute({"bought", wallet, true, mint, 6, 100'000'000, 3'000'000});
    ASSERT_TRUE(bought) << bought.error();
    EXPECT_EQ(bought->wrapped_before, std::optional<std::uint64_t>(500'000'000));
    EXPECT_FALSE(market.ledger().wrapped_sol(wallet));
    // The two rents are different ones: the first is paid for the account of the bought token, the
    // second returned by the wrapped account. They cancel, and the balance rises by 500,000,000 -
    // 100,000,000 - 5,000 = 399,995,000 lamports although this was a buy.
    EXPECT_EQ(bought->lamports_after, bought->lamports_before - 100'000'000 - kNetworkFeeLamports - kTokenAccountRent +
                                          kTokenAccountRent + 500'000'000)
        << "the account's rent and SOL come back with the swap";
    EXPECT_TRUE(rpc(market, "getAccountInfo", Json::array({account, {{"encoding", "jsonParsed"}}}))
                    .body["result"]["value"]
                    .is_null());

    // Fetched with the options the agent's own reader needs, as its result is handed to that
    // reader below.
    const Answer fetched = rpc(market, "getTransaction",
                               Json::array({"bought", {{"commitment", "confirmed"}, {"encoding", "jsonParsed"},
                                                       {"maxSupportedTransactionVersion", 0}}}));
    const Json& meta = fetched.body["result"]["meta"];
    bool closed = false;
    // Balances of tokens, balances of lamports and account keys are tied together by accountIndex,
    // so the entry for wrapped SOL leads to the address and to the lamports before and after.
    for (const Json& entry : meta["preTokenBalances"]) {
        if (entry["mint"] != kSol) continue;
        const std::size_t at = entry["accountIndex"];
        EXPECT_EQ(entry["owner"], wallet);
        EXPECT_EQ(entry["uiTokenAmount"]["amount"], "500000000");
        EXPECT_EQ(fetched.body["result"]["transaction"]["message"]["accountKeys"][at]["pubkey"], account);
        EXPECT_EQ(meta["preBalances"][at], kTokenAccountRent + 500'000'000);
        // An account with 0 lamports no longer exists on the chain; this is how the transaction
        // shows the close.
        EXPECT_EQ(meta["postBalances"][at], 0u);
        closed = true;
    }
    // Without this, a transaction that lists no wrapped-SOL entry would skip all the checks in the
    // loop and pass.
    EXPECT_TRUE(closed) << fetched.body.dump();
    auto own = swap::read_own_swap(fetched.body["result"], "bought", wallet, mint);
    ASSERT_TRUE(own) << own.error();
    // The raw balance rose by 399,995,000 lamports, which read naively would look like a gain.
    // With the fee and the deposits taken out, the cost of the buy is again the 100,000,000 of the
    // order.
    EXPECT_EQ(swap::trade_lamports(swap::SwapSide::buy, own->lamports_before, own->lamports_after, own->fee_lamports,
                                   own->deposits),
              100'000'000u);
}

TEST(MarketLedgerTest, AWaitEndsWhenTheSwapsLandAndNotBefore) {
    MarketLedger ledger(1'000'000'000);
    // A limit of 0 makes the wait a plain check: no swap has landed, so it returns false at once.
    EXPECT_FALSE(ledger.wait_for_swaps(1, std::chrono::milliseconds(0)));
    // Lands the swaps on another thread, so the wait below may start before, between or after them
    // and has to end in each case.
    std::thread landing([&] {
        (void)ledger.execute({"one", kWallet, true, "M", 6, 1'000, 5});
        (void)ledger.execute({"two", kWallet, true, "M", 6, 1'000, 5});
    });
    EXPECT_TRUE(ledger.wait_for_swaps(2, std::chrono::seconds(10)));
    // The condition reads the ledger it waits on, so the wait has to allow such calls from inside
    // it. The two swaps of 5 units each make 10.
    EXPECT_TRUE(ledger.wait_until([&] { return ledger.token_units(kWallet, "M") == 10; }, std::chrono::seconds(10)));
    EXPECT_FALSE(ledger.wait_until([&] { return ledger.token_units(kWallet, "M") == 11; }, std::chrono::milliseconds(0)));
    // The thread uses the ledger by reference and must end before the ledger goes. The checks
    // above are EXPECT_ so that a failed one still gets here; leaving the test with a joinable
    // thread would terminate the program.
    landing.join();
}

// A real swap against the market, end to end: the order signed by the
// wallet, the execute, and what the provider then says of the wallet, its
// token account and the transaction, for a 9-decimal token.
TEST(MarketFakesTest, AnExecutedSwapMovesTheLedgerAndTheProviderAnswersFromIt) {
    // nine_decimal_tokens holds positions in tokens(): only the second token has 9 decimals here,
    // and the first keeps 6 for comparison.
    MarketFakes market({.tokens = 3, .trades_per_second = 0, .seed = 5, .nine_decimal_tokens = {1}}, 1.0);
    const FakeToken& token = market.feed().tokens()[1];
    ASSERT_EQ(token.decimals, 9);
    ASSERT_EQ(market.feed().tokens()[0].decimals, 6);
    const double price = *market.feed().price_of(token.mint);
    const std::string base = market.aggregator_url();
    const solana::Keypair signer = keypair(9);
    const std::string wallet = signer.public_key().to_base58();

    // The token's decimals wherever an answer counts them.
    EXPECT_EQ(rpc(market, "getTokenSupply", Json::array({token.mint})).body["result"]["value"]["decimals"], 9);
    // 1e18 units of 9 decimals are 1,000,000,000 whole tokens.
    EXPECT_EQ(rpc(market, "getTokenSupply", Json::array({token.mint})).body["result"]["value"]["amount"],
              "1000000000000000000");
    EXPECT_EQ(rpc(market, "getTokenSupply", Json::array({market.feed().tokens()[0].mint})).body["result"]["value"]["decimals"], 6);
    const Answer search = get(base, "/ultra/v1/search?query=" + token.mint);
    ASSERT_EQ(search.body.size(), 1u) << search.body.dump();
    EXPECT_EQ(search.body[0]["id"], token.mint);
    EXPECT_EQ(search.body[0]["decimals"], 9);
    // An unknown mint is an empty result for the search, where the provider's getTokenSupply
    // answers an error.
    EXPECT_EQ(get(base, "/ultra/v1/search?query=" + std::string(kUnlisted)).body, Json::array());

    // A buy of 0.1 SOL with the referral fee: 9-decimal units at the price.
    const Answer order = get(base, order_target(kSol, token.mint, 100'000'000, wallet, 100));
    ASSERT_EQ(order.status, 200u) << order.body.dump();
    const std::uint64_t at_price = *market::swap_out_amount(true, 100'000'000, price, 9);
    EXPECT_EQ(u64(order.body["outAmount"]), at_price - (at_price + 99) / 100);
    // A second calculation that does not go through swap_out_amount(): the whole tokens at the
    // price, less the impact. A mix-up of 6 and 9 decimals would be off by a factor of 1,000, far
    // beyond the tolerance of one token.
    EXPECT_NEAR(static_cast<double>(at_price) / 1e9, 0.1 / price * (1 - market::price_impact_percent(0.1) / 100), 1.0);
    const std::uint64_t units = u64(order.body["outAmount"]);
    const std::string signed_buy = signed_by(order.body, signer);
    const Answer bought = execute(base, signed_buy, order.body["requestId"]);
    ASSERT_EQ(bought.body["status"], "Success") << bought.body.dump();
    const std::string signature = bought.body["signature"];
    EXPECT_EQ(signature, first_signature(signed_buy)) << "the id the wallet knows before it sends";
    EXPECT_EQ(bought.body["totalInputAmount"], "100000000");
    EXPECT_EQ(u64(bought.body["totalOutputAmount"]), units);

    // 1,000,000,000 - 100,000,000 - 5,000 less the rent of the new token account. The ledger takes
    // the signature fee alone; no priority fee is charged for a swap.
    const std::uint64_t after_buy = 1'000'000'000 - 100'000'000 - market::kSignatureFeeLamports - kTokenAccountRent;
    EXPECT_EQ(market.ledger().lamports(wallet), after_buy);
    EXPECT_EQ(market.ledger().token_units(wallet, token.mint), units);
    ASSERT_EQ(market.ledger().swaps().size(), 1u);
    EXPECT_EQ(market.ledger().swaps()[0].order.signature, signature);
    EXPECT_EQ(rpc(market, "getBalance", Json::array({wallet})).body["result"]["value"], after_buy);
    // Wallets are kept apart: one that has made no swap still has the starting balance.
    EXPECT_EQ(rpc(market, "getBalance", Json::array({kWallet})).body["result"]["value"], 1'000'000'000u);

    // Executed again (a retry): nothing lands twice.
    EXPECT_EQ(execute(base, signed_buy, order.body["requestId"]).body["signature"], signature);
    // The retry found the swap already landed under that signature, so the wallet is charged
    // neither the input nor a second fee.
    EXPECT_EQ(market.ledger().lamports(wallet), after_buy);
    EXPECT_EQ(market.ledger().swaps().size(), 1u);

    const Answer accounts = rpc(market, "getTokenAccountsByOwner",
                                Json::array({wallet, {{"mint", token.mint}}, {{"encoding", "jsonParsed"}}}));
    ASSERT_EQ(accounts.body["result"]["value"].size(), 1u) << accounts.body.dump();
    const Json& account = accounts.body["result"]["value"][0];
    EXPECT_EQ(account["pubkey"], market::token_account_address(wallet, token.mint));
    const Json& amount = account["account"]["data"]["parsed"]["info"]["tokenAmount"];
    EXPECT_EQ(amount["amount"], std::to_string(units));
    EXPECT_EQ(amount["decimals"], 9);
    // The same amount in three forms: base units as text, and whole tokens as a number and as
    // text. The units divided by 1e9 must match both of the latter.
    EXPECT_DOUBLE_EQ(amount["uiAmount"].get<double>(), static_cast<double>(units) / 1e9);
    EXPECT_EQ(std::stod(amount["uiAmountString"].get<std::string>()), static_cast<double>(units) / 1e9);
    EXPECT_EQ(rpc(market, "getTokenAccountsByOwner", Json::array({wallet, {{"mint", kUnlisted}}})).body["result"]["value"],
              Json::array());

    // Statuses come back in the order the signatures were asked, with null in the place of one the
    // chain does not know, so positions still match the request.
    const Answer statuses = rpc(market, "getSignatureStatuses",
                                Json::array({Json::array({signature, "1111111111111111111111111111111111111111111111111111111111111111"}),
                                             {{"searchTransactionHistory", true}}}));
    const Json& status = statuses.body["result"]["value"];
    ASSERT_EQ(status.size(), 2u) << statuses.body.dump();
    EXPECT_EQ(status[0]["confirmationStatus"], "finalized");
    EXPECT_TRUE(status[0]["err"].is_null());
    EXPECT_TRUE(status[1].is_null()) << "an unknown signature";

    // The transaction as the agent reads a swap of its own from the chain.
    const Answer fetched = rpc(market, "getTransaction",
                               Json::array({signature, {{"commitment", "confirmed"}, {"encoding", "jsonParsed"},
                                                        {"maxSupportedTransactionVersion", 0}}}));
    // The agent's own reader is run on the fake's answer, so the fake is held to the shape the
    // real code reads and not just to fields this test picks.
    auto own = swap::read_own_swap(fetched.body["result"], signature, wallet, token.mint);
    ASSERT_TRUE(own) << own.error() << fetched.body.dump();
    EXPECT_FALSE(own->failed);
    EXPECT_EQ(own->fee_lamports, market::kSignatureFeeLamports);
    EXPECT_DOUBLE_EQ(own->sol_before, 1.0);
    EXPECT_DOUBLE_EQ(own->sol_after, static_cast<double>(after_buy) / 1e9);
    // The swap opened the account, so there was nothing to read before it, which counts as 0
    // tokens.
    EXPECT_EQ(own->tokens.before, 0.0);
    EXPECT_DOUBLE_EQ(own->tokens.after, static_cast<double>(units) / 1e9);
    EXPECT_TRUE(rpc(market, "getTransaction", Json::array({"1111111111111111111111111111111111111111111111111111111111111111"}))
                    .body["result"]
                    .is_null());

    // The account cannot close while it holds tokens; after the sale of all
    // of them it closes for its fee and is gone.
    const auto close_call = [&] {
        // Builds and signs a new close with each call, because it is sent twice: once while the
        // account still holds tokens and once when it is empty. The wallet is passed twice to the
        // instruction, as the one that receives the deposit and as the owner that may close.
        auto owner = signer.public_key();
        auto account_key = solana::PublicKey::from_base58(market::token_account_address(wallet, token.mint));
        const std::string blockhash = rpc(market, "getLatestBlockhash", Json::array()).body["result"]["value"]["blockhash"];
        auto message = solana::compile_legacy_message({solana::close_account_instruction(*account_key, owner, owner)},
                                                      owner, *solana::Hash::from_base58(blockhash));
        // Starts with no signatures; sign_transaction puts the wallet's in its place.
        solana::Transaction tx{{}, *message};
        EXPECT_TRUE(solana::sign_transaction(tx, signer).ok());
        return Json::array({*solana::encode_transaction_base64(tx), {{"encoding", "base64"}, {"maxRetries", 3},
                                                                      {"preflightCommitment", "confirmed"},
                                                                      {"skipPreflight", false}}});
    };
    const Answer refused_close = rpc(market, "sendTransaction", close_call());
    // 0xb is 11, the SPL Token program's error for closing a non-native account whose balance is
    // not zero.
    EXPECT_NE(refused_close.body["error"]["message"].get<std::string>().find("0xb"), std::string::npos)
        << refused_close.body.dump();
    // A close refused before it is sent costs no fee.
    EXPECT_EQ(market.ledger().lamports(wallet), after_buy);

    // Sells every unit, which is what makes the close further down possible.
    const Answer sale_order = get(base, order_target(token.mint, kSol, units, wallet, 100));
    const Answer sold = execute(base, signed_by(sale_order.body, signer), sale_order.body["requestId"]);
    ASSERT_EQ(sold.body["status"], "Success") << sold.body.dump();
    const std::uint64_t proceeds = u64(sold.body["outputAmountResult"]);
    const std::uint64_t after_sale = after_buy - market::kSignatureFeeLamports + proceeds;
    EXPECT_EQ(market.ledger().lamports(wallet), after_sale);
    const Answer emptied = rpc(market, "getTokenAccountsByOwner",
                               Json::array({wallet, {{"mint", token.mint}}, {{"encoding", "jsonParsed"}}}));
    // An emptied account is still listed, since only a close removes it.
    ASSERT_EQ(emptied.body["result"]["value"].size(), 1u);
    EXPECT_EQ(emptied.body["result"]["value"][0]["account"]["data"]["parsed"]["info"]["tokenAmount"]["uiAmount"], 0.0)
        << "an empty account reads as 0, so the agent may close it";

    const Answer closed = rpc(market, "sendTransaction", close_call());
    ASSERT_TRUE(closed.body["result"].is_string()) << closed.body.dump();
    // The rent paid by the buy comes back with the close, less the fee of that transaction.
    EXPECT_EQ(market.ledger().lamports(wallet), after_sale - market::kSignatureFeeLamports + kTokenAccountRent);
    // The buy, the sale and the close. The repeated execute and the refused close added nothing.
    EXPECT_EQ(market.ledger().fees_paid(wallet), 3 * market::kSignatureFeeLamports);
    EXPECT_EQ(rpc(market, "getTokenAccountsByOwner", Json::array({wallet})).body["result"]["value"], Json::array());
    // The status lookup knows closes as well as swaps, so an agent can confirm its close in the
    // same way.
    EXPECT_EQ(rpc(market, "getSignatureStatuses", Json::array({Json::array({closed.body["result"]})}))
                  .body["result"]["value"][0]["confirmationStatus"],
              "finalized");
    ASSERT_EQ(market.ledger().swaps().size(), 2u);
    // For a sale the tokens are the input and the lamports the output. These two accessors give
    // each by its kind, whichever way the swap went.
    EXPECT_EQ(market.ledger().swaps()[1].token_units(), units);
    EXPECT_EQ(market.ledger().swaps()[1].sol_lamports(), proceeds);
    EXPECT_TRUE(market.swap_service().execute_faults().empty());
}

TEST(MarketFakesTest, ASwapTheWalletCannotPayOrDidNotSignFailsAndMovesNothing) {
    // The balance is 50,000,000 lamports, the exact input of the first order below.
    MarketFakes market({.tokens = 2, .trades_per_second = 0, .seed = 5}, 0.05);
    const std::string mint = market.feed().tokens()[0].mint;
    const std::string base = market.aggregator_url();
    const solana::Keypair signer = keypair(4);
    const std::string wallet = signer.public_key().to_base58();

    // 0.05 SOL exactly: nothing is left for the fee.
    const Answer all = get(base, order_target(kSol, mint, 50'000'000, wallet));
    // The input and the fee need 50,005,000 lamports, so the wallet is 5,000 short even before the
    // rent of a token account.
    const Answer short_of_fee = execute(base, signed_by(all.body, signer), all.body["requestId"]);
    // The service answers 200 even for a failed swap; the outcome is in the body's status and
    // code, so a client that looks at HTTP alone would take this for a success.
    ASSERT_EQ(short_of_fee.status, 200u);
    EXPECT_EQ(short_of_fee.body["status"], "Failed");
    EXPECT_NE(short_of_fee.body.value("error", "").find("Insufficient funds"), std::string::npos) << short_of_fee.body.dump();
    EXPECT_EQ(short_of_fee.body["code"], -1000) << "failed to land";
    EXPECT_FALSE(short_of_fee.body.contains("signature"));

    // Signed by another key, or not at all: the market lands nothing.
    const Answer some = get(base, order_target(kSol, mint, 10'000'000, wallet));
    auto stranger = solana::decode_transaction_base64(some.body["transaction"].get<std::string>());
    ASSERT_TRUE(stranger.ok());
    // A genuine signature over the right message, but made with another wallet's key. It has the
    // right form, so only verifying it against the taker's key can reject it.
    stranger->signatures[0] = keypair(5).sign(*solana::encode_message(stranger->message));
    // The second entry is the order's transaction just as it was issued, without the wallet's
    // signature.
    for (const std::string& wrong : {*solana::encode_transaction_base64(*stranger), some.body["transaction"].get<std::string>()}) {
        const Answer refused = execute(base, wrong, some.body["requestId"]);
        EXPECT_EQ(refused.body["status"], "Failed");
        EXPECT_NE(refused.body.value("error", "").find("signature does not verify"), std::string::npos)
            << refused.body.dump();
        // Differs from the -1000 above: here the transaction itself was rejected, while -1000 says
        // that a properly signed one did not land.
        EXPECT_EQ(refused.body["code"], -2) << "invalid signed transaction";
    }
    EXPECT_EQ(market.ledger().lamports(wallet), 50'000'000u);
    EXPECT_TRUE(market.ledger().swaps().empty());
    EXPECT_EQ(market.ledger().fees_paid(wallet), 0u);
}

// The late mode: the swap lands on the ledger at once, its answer only when
// the test lets it go, as a swap whose answer comes after the agent's limit.
TEST(MarketFakesTest, AHeldExecuteAnswerLandsItsSwapAtOnceAndAnswersOnRelease) {
    MarketFakes market({.tokens = 1, .trades_per_second = 0, .seed = 5});
    const std::string mint = market.feed().tokens()[0].mint;
    const std::string base = market.aggregator_url();
    const solana::Keypair signer = keypair(6);
    const std::string wallet = signer.public_key().to_base58();

    // Set before the execute; the order itself is answered as usual, as only execute answers are
    // held.
    market.hold_execute_answers();
    const Answer order = get(base, order_target(kSol, mint, 10'000'000, wallet));
    const std::string signed_buy = signed_by(order.body, signer);
    // Runs on its own thread because this execute does not return until the answer is released.
    // std::launch::async matters: under the default policy the call could be deferred until get(),
    // and the swap would never land.
    auto answer = std::async(std::launch::async, [&] { return execute(base, signed_buy, order.body["requestId"]); });
    // The point where the two threads meet: once the swap is on the ledger, the answer must still
    // be waiting.
    ASSERT_TRUE(market.ledger().wait_for_swaps(1, std::chrono::seconds(10)));
    EXPECT_EQ(market.ledger().swaps()[0].order.signature, first_signature(signed_buy));
    EXPECT_EQ(rpc(market, "getSignatureStatuses", Json::array({Json::array({first_signature(signed_buy)})}))
                  .body["result"]["value"][0]["confirmationStatus"],
              "finalized")
        << "the chain knows the swap while its answer waits";
    EXPECT_EQ(market.held_execute_answers(), 1u);
    // A wait of 0 seconds only polls: timeout means that the call is still running.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    market.release_execute_answers();
    const Answer released = answer.get();
    EXPECT_EQ(released.body["status"], "Success") << released.body.dump();
    EXPECT_EQ(released.body["signature"], first_signature(signed_buy));
    // Releasing lets the held answers go and also sets the count back.
    EXPECT_EQ(market.held_execute_answers(), 0u);

    // Released, the market answers at once again.
    const Answer next = get(base, order_target(kSol, mint, 10'000'000, wallet));
    EXPECT_EQ(execute(base, signed_by(next.body, signer), next.body["requestId"]).body["status"], "Success");
    EXPECT_EQ(market.ledger().swaps().size(), 2u);
}

// Twisted answers, one execute each: a swap that lands answered HTTP 500, and
// a "Failed" one with the service's negative code that lands nothing; then
// the usual answer again.
TEST(MarketFakesTest, TwistedExecuteAnswersLandOrNotAsTheySay) {
    MarketFakes market({.tokens = 1, .trades_per_second = 0, .seed = 5});
    const std::string mint = market.feed().tokens()[0].mint;
    const std::string base = market.aggregator_url();
    const solana::Keypair signer = keypair(7);
    const std::string wallet = signer.public_key().to_base58();
    // Taken from a queue, one for each execute: the first gets the 500, the second the failure,
    // and the third finds the queue empty and is answered as usual.
    market.twist_next_executes({MarketFakes::ExecuteTwist::landed_answered_500, MarketFakes::ExecuteTwist::failed_to_land});

    const Answer first = get(base, order_target(kSol, mint, 10'000'000, wallet));
    const std::string landed = signed_by(first.body, signer);
    const Answer error = execute(base, landed, first.body["requestId"]);
    EXPECT_EQ(error.status, 500u);
    ASSERT_EQ(market.ledger().swaps().size(), 1u) << "landed all the same";
    // The 500 answer tells the client nothing about the swap. What it has left is the signature of
    // the transaction it signed, and that is the one the ledger knows.
    EXPECT_EQ(market.ledger().swaps()[0].order.signature, first_signature(landed));

    const Answer second = get(base, order_target(kSol, mint, 10'000'000, wallet));
    const std::string lost = signed_by(second.body, signer);
    const Answer failed = execute(base, lost, second.body["requestId"]);
    EXPECT_EQ(failed.status, 200u);
    EXPECT_EQ(failed.body["status"], "Failed");
    EXPECT_EQ(failed.body["code"], -1000);
    // This failure names a signature, unlike the one for a wallet that cannot pay. A client must
    // not take the presence of a signature for proof that the swap landed.
    EXPECT_EQ(failed.body["signature"], first_signature(lost));
    EXPECT_EQ(market.ledger().swaps().size(), 1u) << "nothing landed";
    // The chain does not know the signature, which agrees with the failed answer.
    EXPECT_EQ(rpc(market, "getSignatureStatuses", Json::array({Json::array({first_signature(lost)})}))
                  .body["result"]["value"][0],
              nullptr);

    const Answer third = get(base, order_target(kSol, mint, 10'000'000, wallet));
    EXPECT_EQ(execute(base, signed_by(third.body, signer), third.body["requestId"]).body["status"], "Success");
    EXPECT_EQ(market.ledger().swaps().size(), 2u);
}

// The accounts a message names, its own and those of its lookup tables as
// the provider serves them (getMultipleAccounts, base64, the chain's layout:
// a 56-byte header, then the addresses); empty when a table is not served.
std::vector<std::string> resolved_accounts(MarketFakes& market, const solana::Message& m) {
    // An empty result always means failure, since a message that decodes to anything usable has at
    // least its fee payer. order_route() relies on this.
    std::vector<std::string> out;
    for (const auto& key : m.account_keys) out.push_back(key.to_base58());
    Json tables = Json::array();
    for (const auto& lookup : m.address_table_lookups) tables.push_back(lookup.account_key.to_base58());
    // All tables are asked for in one call, and the accounts come back in the order asked, so
    // held[t] below belongs to the message's lookup t.
    const Json served = rpc(market, "getMultipleAccounts", Json::array({tables, {{"encoding", "base64"}}})).body;
    std::vector<std::vector<std::string>> held;
    for (const Json& account : served["result"]["value"]) {
        // Null is a table the provider does not serve. An account of another program is not a
        // lookup table either, whatever its data looks like.
        if (account.is_null() || account["owner"] != chain::kLookupTableProgram) return {};
        const std::string text = account["data"][0];
        // Base64 decodes to fewer bytes than it has characters, so a buffer of the text's length
        // is large enough; `length` then receives the real size.
        std::vector<std::uint8_t> data(text.size());
        std::size_t length = 0;
        if (sodium_base642bin(data.data(), data.size(), text.data(), text.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL) != 0 || length < 56 || (length - 56) % 32 != 0) {
            return {};
        }
        std::vector<std::string> addresses;
        // After the header come addresses of 32 bytes: a table of three has 56 + 96 = 152 bytes.
        // The check above has already made sure that no partial address is left at the end.
        for (std::size_t at = 56; at < length; at += 32) {
            solana::PublicKey key;
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), 32, key.bytes.begin());
            addresses.push_back(key.to_base58());
        }
        held.push_back(std::move(addresses));
    }
    // Writable loaded accounts first, then read-only, table by table.
    for (bool writable : {true, false}) {
        // Instructions address accounts by position in this list, so the order has to be the
        // chain's. With 5 keys in the message, 2 writable and 3 read-only from tables, positions 0
        // to 4 are the message's own, 5 and 6 the writable ones and 7 to 9 the read-only ones.
        for (std::size_t t = 0; t < m.address_table_lookups.size(); ++t) {
            for (std::uint8_t i : writable ? m.address_table_lookups[t].writable_indexes : m.address_table_lookups[t].readonly_indexes) {
                // An index past the end of its table names no account, so the message cannot be
                // resolved.
                if (i >= held[t].size()) return {};
                out.push_back(held[t][i]);
            }
        }
    }
    return out;
}

// The aggregator's route of an order's transaction: its form's first bytes
// and the accounts it names, resolved.
struct OrderRoute {
    std::vector<std::uint8_t> data;
    std::vector<std::string> accounts;
};

// Gives nothing in three cases: the transaction does not decode, an account cannot be resolved, or
// no instruction goes to the aggregator's program. The unserved-table case of the hostile orders
// relies on the second.
std::optional<OrderRoute> order_route(MarketFakes& market, const Json& order) {
    auto tx = solana::decode_transaction_base64(order["transaction"].get<std::string>());
    if (!tx) return std::nullopt;
    const std::vector<std::string> keys = resolved_accounts(market, tx->message);
    if (keys.empty()) return std::nullopt;
    for (const auto& ix : tx->message.instructions) {
        if (keys[ix.program_id_index] != chain::kAggregatorProgram) continue;
        OrderRoute route{ix.data, {}};
        // An account index outside the list becomes an empty string and is not left out, so the
        // accounts after it keep their positions and the layout checks still line up.
        for (std::uint8_t a : ix.accounts) route.accounts.push_back(a < keys.size() ? keys[a] : "");
        return route;
    }
    return std::nullopt;
}

// Reads `width` bytes, at most 8, lowest byte first: the bytes 0x2C 0x01 give 300. Bytes past the
// end count as 0, so a route that is too short fails a comparison instead of reading outside the
// data.
std::uint64_t le_at(const std::vector<std::uint8_t>& data, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    // Each byte is widened to 64 bits before the shift; as a plain int, shifts of 32 and more
    // would be undefined.
    for (std::size_t i = 0; i < width && at + i < data.size(); ++i) v |= std::uint64_t{data[at + i]} << (8 * i);
    return v;
}

// Each form as the interface lays it out, over the market's own accounts: the
// discriminator; the wallet's source and destination (its associated accounts
// under each mint's program, Token-2022 for such a mint), and the mints where
// the form names them; the amount asked, the slippage asked (or the market's
// own estimate), the plan's swap kind. Every account a lookup table carries is
// served by the provider.
TEST(MarketFakesTest, OrdersTakeEachFormAndKindOverAccountsTheProviderServes) {
    // One market goes through all the forms, so holdings carry over from one to the next.
    MarketFakes market({.tokens = 2, .trades_per_second = 0, .seed = 5}, 1.0);
    const std::string mint = market.feed().tokens()[1].mint;
    // Set before the first order, because the mint's program decides the address of the wallet's
    // account that the routes name.
    market.use_token_2022(mint);
    market.swap_kinds(kPumpSwapBuy, kPumpSwapSell);
    const std::string base = market.aggregator_url();
    const solana::Keypair signer = keypair(11);
    const std::string wallet = signer.public_key().to_base58();
    const std::string wrapped = market::token_account_address(wallet, kSol);
    const std::string tokens = market::token_account_address(wallet, mint, true);
    // The token program is part of what an associated address is derived from, so the same wallet
    // and mint have two different addresses.
    ASSERT_NE(tokens, market::token_account_address(wallet, mint, false));

    // Where each form keeps what the test checks. The numbers are positions in the instruction's
    // account list; `v2` says that the amounts come before the plan, and `shared` that one more
    // byte follows the discriminator.
    struct Layout {
        OrderForm form;
        std::vector<std::uint8_t> discriminator;
        std::size_t authority, source, destination;
        // Empty for a form whose account list does not name the input mint.
        std::optional<std::size_t> source_mint;
        std::size_t destination_mint;
        bool v2;
        bool shared;
    };
    const std::vector<Layout> layouts = {
        {OrderForm::route, {229, 23, 203, 151, 122, 227, 173, 42}, 1, 2, 3, std::nullopt, 5, false, false},
        {OrderForm::shared_accounts_route, {193, 32, 155, 51, 65, 214, 156, 129}, 2, 3, 6, 7, 8, false, true},
        {OrderForm::route_v2, {187, 100, 250, 204, 49, 196, 175, 20}, 0, 1, 2, 3, 4, true, false},
        {OrderForm::shared_accounts_route_v2, {209, 152, 83, 147, 124, 254, 216, 233}, 1, 2, 5, 6, 7, true, true},
    };
    // What the wallet holds after the last swap. A buy comes first in each form, and the sale
    // takes half of the holding, so the account is not emptied and the next form continues from
    // it.
    std::uint64_t held = 0;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(order_form_name(l.form));
        market.order_form(l.form);
        for (const bool buy : {true, false}) {
            SCOPED_TRACE(buy ? "buy" : "sale");
            const std::uint64_t amount = buy ? 10'000'000 : held / 2;
            std::string target = buy ? order_target(kSol, mint, amount, wallet) : order_target(mint, kSol, amount, wallet);
            // Only the sale asks for a slippage, so both cases are covered: the buy gets the
            // service's own 300 basis points, the sale the 120 it asked for.
            if (!buy) target += "&slippageBps=120";
            const Answer order = get(base, target);
            ASSERT_EQ(order.status, 200u) << order.body.dump();
            const std::uint16_t slippage = buy ? market::kUnaskedSlippageBps : 120;
            EXPECT_EQ(order.body["slippageBps"], slippage);
            const std::uint64_t out = u64(order.body["outAmount"]);
            // The output less the slippage, rounded down: at 300 basis points, 1,000,001 units
            // leave 970,000.
            EXPECT_EQ(u64(order.body["otherAmountThreshold"]), out * (10'000 - slippage) / 10'000);
            const auto route = order_route(market, order.body);
            ASSERT_TRUE(route) << "a route whose every account the provider resolves";
            ASSERT_TRUE(std::equal(l.discriminator.begin(), l.discriminator.end(), route->data.begin()));
            EXPECT_EQ(route->accounts.at(l.authority), wallet);
            // SOL goes through the wallet's wrapped-SOL account: as the source of a buy and the
            // destination of a sale.
            EXPECT_EQ(route->accounts.at(l.source), buy ? wrapped : tokens);
            EXPECT_EQ(route->accounts.at(l.destination), buy ? tokens : wrapped);
            if (l.source_mint) {
                EXPECT_EQ(route->accounts.at(*l.source_mint), buy ? kSol : mint);
            }
            EXPECT_EQ(route->accounts.at(l.destination_mint), buy ? mint : kSol);
            // The arguments: v2 puts the amounts before the plan.
            std::size_t at = 8 + (l.shared ? 1 : 0);
            std::uint8_t kind = 0;
            if (!l.v2) {
                EXPECT_EQ(le_at(route->data, at, 4), 1u) << "one step";
                kind = route->data.at(at + 4);
                // Skips the 4-byte step count, the kind and 3 more bytes of the single step. For
                // the plain route the count starts at 8, the kind is at 12 and the amounts start
                // at 16; with the shared byte each is one further.
                at += 4 + 1 + 3;
            }
            EXPECT_EQ(le_at(route->data, at, 8), amount);
            // The route carries the quoted output, not the threshold; the slippage next to it is
            // what sets the least the swap may give.
            EXPECT_EQ(le_at(route->data, at + 8, 8), out);
            EXPECT_EQ(le_at(route->data, at + 16, 2), slippage);
            // From the start of the amounts, 26 bytes lead to the kind: 16 for the two amounts, 2
            // for the slippage, 2 + 2 for two further fields and 4 for the step count. That is
            // byte 34 of route_v2 and 35 of its shared form.
            if (l.v2) kind = route->data.at(at + 16 + 2 + 2 + 2 + 4);
            EXPECT_EQ(kind, buy ? kPumpSwapBuy : kPumpSwapSell);

            // The order is landed as well as inspected, which gives the following sale tokens to
            // sell and shows that the service accepts each form back.
            const Answer done = execute(base, signed_by(order.body, signer), order.body["requestId"]);
            ASSERT_EQ(done.body["status"], "Success") << done.body.dump();
            held = market.ledger().token_units(wallet, mint);
        }
    }
    // The wallet's accounts of each program, as the agent lists them.
    const auto listed = [&](const std::string& program) {
        // Lists by program and not by mint, so an account filed under the wrong one of the two
        // token programs would be noticed.
        return rpc(market, "getTokenAccountsByOwner",
                   Json::array({wallet, {{"programId", program}}, {{"encoding", "jsonParsed"}}}))
            .body["result"]["value"];
    };
    const Json of_2022 = listed(market::token_program_of(true));
    ASSERT_EQ(of_2022.size(), 1u) << of_2022.dump();
    EXPECT_EQ(of_2022[0]["pubkey"], tokens);
    EXPECT_EQ(of_2022[0]["account"]["owner"], market::token_program_of(true));
    EXPECT_EQ(of_2022[0]["account"]["data"]["parsed"]["info"]["tokenAmount"]["amount"], std::to_string(held));
    // Also shows that the wrapped-SOL account the routes name is not left behind, since it would
    // be listed under this program.
    EXPECT_EQ(listed(market::token_program_of(false)), Json::array());
    // As a node: the two programs are the chain's, and any other is refused
    // (one letter off Token-2022's id too), whatever the wallet holds.
    EXPECT_EQ(market::token_program_of(true), chain::kToken2022Program);
    EXPECT_EQ(market::token_program_of(false), chain::kTokenProgram);
    std::string one_letter_off(chain::kToken2022Program);
    // Changes a single character, so a provider that compared only part of the id would be caught.
    one_letter_off[30] = 'E';  // "…C1PEnBq…"
    for (const std::string& other : {std::string(chain::kSystemProgram), one_letter_off}) {
        SCOPED_TRACE(other);
        const Answer refused = rpc(market, "getTokenAccountsByOwner",
                                   Json::array({wallet, {{"programId", other}}, {{"encoding", "jsonParsed"}}}));
        // The whole body is compared, so an answer that carried a result beside the error would
        // fail too.
        EXPECT_EQ(refused.body, Json({{"error", {{"code", -32602}, {"message", "Invalid param: unrecognized Token program id"}}},
                                      {"id", 7},
                                      {"jsonrpc", "2.0"}}));
    }
    // By mint: the mint's own accounts, whichever program; the mint itself is Token-2022's.
    const Json of_mint =
        rpc(market, "getTokenAccountsByOwner", Json::array({wallet, {{"mint", mint}}, {{"encoding", "jsonParsed"}}}))
            .body["result"]["value"];
    // The mint's account is the wallet's only one, so both ways of listing must give the same
    // entry, down to the last field.
    EXPECT_EQ(of_mint, of_2022);
    EXPECT_EQ(rpc(market, "getAccountInfo", Json::array({mint, {{"encoding", "jsonParsed"}}})).body["result"]["value"]["owner"],
              chain::kToken2022Program);
    const Json info = rpc(market, "getAccountInfo", Json::array({tokens, {{"encoding", "jsonParsed"}}})).body;
    EXPECT_EQ(info["result"]["value"]["data"]["parsed"]["info"]["mint"], mint) << info.dump();
    EXPECT_TRUE(rpc(market, "getAccountInfo", Json::array({kUnlisted})).body["result"]["value"].is_null());
    EXPECT_TRUE(market.swap_service().execute_faults().empty());
}

// A scripted provider answers the wallet's account lists as a node does: a
// program that is no token program is refused whatever the script; a listing
// answered as a node gives each program its own accounts and a mint its own.
TEST(JsonRpcFakeTest, TheWalletsAccountListsAreAnsweredAsANodeDoes) {
    JsonRpcFake provider;
    const std::string wallet = keypair(21).public_key().to_base58();
    const std::string mint_a = keypair(22).public_key().to_base58();
    const std::string mint_b = keypair(23).public_key().to_base58();
    // Builds one list entry in either encoding. The provider has to find the mint in both: as a
    // field of the parsed data, or in the raw bytes. The pubkey is passed through as text, so
    // short names will do.
    const auto account = [&](const std::string& pubkey, const std::string& mint, std::string_view program, bool parsed) {
        Json data = Json::array({"", "base64"});
        if (parsed) {
            data = {{"parsed", {{"info", {{"mint", mint}, {"owner", wallet}}}, {"type", "account"}}}, {"program", "spl-token"}};
        } else {
            // A base token account is 165 bytes and starts with its mint. The rest stays zero, as
            // this test filters by mint and program alone.
            std::vector<std::uint8_t> bytes(165, 0);
            const auto key = solana::PublicKey::from_base58(mint).value();
            std::copy(key.bytes.begin(), key.bytes.end(), bytes.begin());
            // The encoded length includes a terminating zero: 165 bytes make 220 characters, and
            // the function returns 221. The pop_back() below removes that last one, which would
            // otherwise end up in the JSON text.
            std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
            sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
            text.pop_back();
            data = Json::array({text, "base64"});
        }
        return Json{{"account", {{"data", data}, {"owner", program}}}, {"pubkey", pubkey}};
    };
    const Json a_parsed = account("A1", mint_a, chain::kTokenProgram, true);
    const Json b_base64 = account("B1", mint_b, chain::kToken2022Program, false);
    // One script for all the requests, holding both accounts. Which of them an answer contains is
    // decided by the filter of each request.
    provider.answer("getTokenAccountsByOwner", RpcAnswer::token_accounts(Json::array({a_parsed, b_base64})));
    // Always asks for base64, yet the parsed account comes back as it was scripted: the provider
    // selects entries and does not convert them.
    const auto list = [&](const Json& filter) {
        return post(provider.url(), "/", {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "getTokenAccountsByOwner"},
                                          {"params", Json::array({wallet, filter, {{"encoding", "base64"}}})}})
            .body;
    };
    EXPECT_EQ(list({{"programId", chain::kTokenProgram}})["result"]["value"], Json::array({a_parsed}));
    EXPECT_EQ(list({{"programId", chain::kToken2022Program}})["result"]["value"], Json::array({b_base64}));
    // For the first mint the match comes from the parsed field, for the second from the first 32
    // bytes of the raw data.
    EXPECT_EQ(list({{"mint", mint_a}})["result"]["value"], Json::array({a_parsed}));
    EXPECT_EQ(list({{"mint", mint_b}})["result"]["value"], Json::array({b_base64}));
    const Json refusal = {{"error", {{"code", -32602}, {"message", "Invalid param: unrecognized Token program id"}}},
                          {"id", 3},
                          {"jsonrpc", "2.0"}};
    EXPECT_EQ(list({{"programId", chain::kSystemProgram}}), refusal);
    // A script that would answer anything is refused the same.
    provider.answer("getTokenAccountsByOwner", RpcAnswer::result({{"value", Json::array({a_parsed})}}));
    // The program is checked before the script is used, so even a fixed result does not get
    // through. The associated token account program derives the addresses but owns no token
    // accounts, hence it is refused.
    EXPECT_EQ(list({{"programId", chain::kAssociatedTokenProgram}}), refusal);
}

// The hostile shapes: the wallet's account of its other token among the
// route's accounts (through a served lookup table, or named while its mint is
// not), a table nobody serves; signed, the first two take that token with the
// swap. And answers the chain contradicts: a sale that moves nothing or half,
// a "Success" ten times too large whose transaction is unreadable for a while.
TEST(MarketFakesTest, HostileOrdersAndContradictedAnswersDoWhatTheChainWouldDo) {
    MarketFakes market({.tokens = 3, .trades_per_second = 0, .seed = 5}, 1.0);
    const std::string held_mint = market.feed().tokens()[0].mint;
    const std::string mint = market.feed().tokens()[1].mint;
    const std::string base = market.aggregator_url();
    const solana::Keypair signer = keypair(12);
    const std::string wallet = signer.public_key().to_base58();
    // Orders, signs and executes in one go and returns both answers, the order first. It signs
    // whatever it gets, hostile or not, which the agent's wallet would refuse to do.
    const auto buy = [&](const std::string& of, std::uint64_t lamports = 10'000'000) {
        const Answer order = get(base, order_target(kSol, of, lamports, wallet));
        return std::make_pair(order, execute(base, signed_by(order.body, signer), order.body["requestId"]));
    };
    // The wallet needs a second token before the hostile orders, or they would have nothing to
    // reach for.
    ASSERT_EQ(buy(held_mint).second.body["status"], "Success");
    const std::uint64_t held = market.ledger().token_units(wallet, held_mint);
    const std::string other_account = market::token_account_address(wallet, held_mint);

    // What each shape looks like from outside: whether the other account stands in the message
    // itself, and whether the accounts can all be resolved through the provider.
    struct Case {
        RouteHostility hostility;
        bool other_named_directly;
        bool served;
    };
    for (const Case& c : {Case{RouteHostility::other_account_in_table, false, true},
                          Case{RouteHostility::other_account_named, true, true},
                          Case{RouteHostility::unserved_table, false, false}}) {
        SCOPED_TRACE(static_cast<int>(c.hostility));
        market.hostile_orders_of(mint, c.hostility);
        // These orders are only read and not executed, so the other token is still there for the
        // one that is signed after the loop.
        const Answer order = get(base, order_target(kSol, mint, 10'000'000, wallet));
        auto tx = solana::decode_transaction_base64(order.body["transaction"].get<std::string>());
        ASSERT_TRUE(tx);
        const bool named = std::any_of(tx->message.account_keys.begin(), tx->message.account_keys.end(),
                                       [&](const solana::PublicKey& k) { return k.to_base58() == other_account; });
        EXPECT_EQ(named, c.other_named_directly);
        // A wallet that searched the message for mints it holds would find nothing; it has to
        // derive its own accounts' addresses and look for those.
        const bool mint_named = std::any_of(tx->message.account_keys.begin(), tx->message.account_keys.end(),
                                            [&](const solana::PublicKey& k) { return k.to_base58() == held_mint; });
        EXPECT_FALSE(mint_named) << "the other token's mint is never in the message";
        const auto route = order_route(market, order.body);
        // With a table the provider does not serve, the accounts cannot be resolved and
        // order_route() gives nothing. A wallet in that position does not know what it would sign.
        ASSERT_EQ(route.has_value(), c.served);
        if (route) {
            EXPECT_NE(std::find(route->accounts.begin(), route->accounts.end(), other_account), route->accounts.end());
        }
    }
    // Signed after all, a hostile order takes the other token with the swap.
    market.hostile_orders_of(mint, RouteHostility::other_account_in_table);
    ASSERT_EQ(buy(mint).second.body["status"], "Success");
    EXPECT_EQ(market.ledger().token_units(wallet, held_mint), 0u);
    // The swap records how much of the other token went with it, here all the wallet held.
    EXPECT_EQ(market.ledger().swaps().back().drained_units, held);
    // Honest again before the next part, which buys the same mint once more.
    market.hostile_orders_of(mint, RouteHostility::none);

    // Sales the chain carries out in part, or not at all, answered in full.
    const std::string sold_mint = market.feed().tokens()[2].mint;
    ASSERT_EQ(buy(sold_mint, 50'000'000).second.body["status"], "Success");
    const std::uint64_t units = market.ledger().token_units(wallet, sold_mint);
    // Bound to this one mint and used in order: the first sale moves nothing, the second moves
    // half.
    market.twist_next_executes_of(sold_mint, {MarketFakes::ExecuteTwist::landed_moved_nothing_answered_success,
                                              MarketFakes::ExecuteTwist::landed_half_answered_success});
    // What the wallet holds after each sale, both of which ask to sell all the units. With 7
    // units, 7 are left after the first and 7 - 3 = 4 after the second, since half is rounded
    // down.
    for (const std::uint64_t left : {units, units - units / 2}) {
        const Answer order = get(base, order_target(sold_mint, kSol, units, wallet));
        const Answer sold = execute(base, signed_by(order.body, signer), order.body["requestId"]);
        ASSERT_EQ(sold.body["status"], "Success");
        EXPECT_EQ(u64(sold.body["inputAmountResult"]), units) << "the answer names the order";
        EXPECT_EQ(market.ledger().token_units(wallet, sold_mint), left) << "the chain moved less";
        // The chain reports no error for either sale, so looking at the status alone would not
        // reveal that less was moved; only the balances do.
        EXPECT_FALSE(market.ledger().swaps().back().failed);
        const Json fetched = rpc(market, "getTransaction", Json::array({sold.body["signature"]})).body["result"];
        EXPECT_TRUE(fetched["meta"]["err"].is_null());
    }

    // Ten times the amounts, and the transaction unreadable for three reads.
    market.twist_next_executes({MarketFakes::ExecuteTwist::landed_amounts_times_10_unreadable});
    const auto [order, bought] = buy(mint);
    ASSERT_EQ(bought.body["status"], "Success");
    // Kept as a copy, since it is compared with answers from several later calls.
    const ExecutedSwap landed = market.ledger().swaps().back();
    EXPECT_EQ(u64(bought.body["outputAmountResult"]), landed.order.out_amount * 10);
    // The reads are counted, so the three that answer null must all come before the one below,
    // which is the fourth and gets the transaction.
    for (int read = 0; read < 3; ++read) {
        EXPECT_TRUE(rpc(market, "getTransaction", Json::array({bought.body["signature"]})).body["result"].is_null());
    }
    EXPECT_EQ(rpc(market, "getTransaction", Json::array({bought.body["signature"]})).body["result"]["slot"], landed.slot);
}

// The settings point every peer the agent prices through at the market, and
// the priority estimate's endpoint shares the provider URL's host (the agent
// sends the estimate only to the provider it was given).
TEST(MarketFakesTest, TheSettingsLinesNameEveryFakeAndKeepTheAgentOnTheMachine) {
    // No order or trade is needed; the settings follow from the addresses the fakes listen on.
    MarketFakes market({.tokens = 1, .trades_per_second = 0});
    std::map<std::string, std::string> settings;
    const std::string lines = market.settings_lines();
    std::size_t from = 0;
    while (from < lines.size()) {
        const auto end = lines.find('\n', from);
        ASSERT_NE(end, std::string::npos) << "every line ends";
        const std::string line = lines.substr(from, end - from);
        // The first '=' separates key and value, so one inside a value, as in "?api-key=", stays
        // part of it.
        const auto eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        // emplace() does not overwrite, so a key written twice is reported here and not silently
        // resolved to one of its values.
        EXPECT_TRUE(settings.emplace(line.substr(0, eq), line.substr(eq + 1)).second) << "once: " << line;
        from = end + 1;
    }
    EXPECT_EQ(settings["WEBSOCKET_URL"], market.feed().feed_url());
    EXPECT_EQ(settings["HELIUS_URL"], market.feed().metadata_url());
    EXPECT_EQ(settings["JUPITER_API_URL"], market.aggregator_url());
    EXPECT_EQ(settings["HELIUS_RPC_URL"], market.rpc_url());
    EXPECT_EQ(settings["HELIUS_MAINNET_URL"], market.rpc_host_url());
    EXPECT_EQ(settings["SOLANA_RPC_URL"], market.rpc_host_url());
    EXPECT_TRUE(market.rpc_url().starts_with(market.rpc_host_url() + "/?api-key="));
    // contains() comes first because operator[] inserts an empty value for a missing key, which
    // would look like a setting deliberately left empty. A missing key is not enough: the agent
    // could then fall back on something of its own.
    for (const char* key : {"TIME_SYNC_NTP_SERVERS", "TIME_SYNC_HTTP_URLS", "TIME_SYNC_CONNECTIVITY_URLS"}) {
        EXPECT_TRUE(settings.contains(key) && settings[key].empty()) << key;
    }
    // Checks every setting, including ones added later: each is either empty or an address on this
    // machine.
    for (const auto& [key, value] : settings) {
        EXPECT_TRUE(value.empty() || value.starts_with("http://127.0.0.1:") || value.starts_with("ws://127.0.0.1:"))
            << key << "=" << value;
    }
}

}  // namespace
}  // namespace vexarin::testing
