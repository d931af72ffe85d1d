// The loopback market's swap service, quote API and JSON-RPC provider: their
// answers follow the market's own prices, as an agent that prices a buy
// through them sees it.
#include "support/market_fakes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "core/json.hpp"
#include "solana/keys.hpp"
#include "solana/transaction.hpp"
#include "support/blocking_beast_client.hpp"
#include "support/loopback_feed.hpp"

namespace vexarin::testing {
namespace {

using core::Json;

constexpr const char* kSol = "So11111111111111111111111111111111111111112";
constexpr const char* kWallet = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
constexpr const char* kUnlisted = "7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr";

std::uint16_t port_of(const std::string& url) {
    const auto colon = url.find(':', url.find("//"));
    return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

// One request; the status and the body as JSON (null when it is not JSON).
struct Answer {
    unsigned status = 0;
    Json body;
};

Answer send(std::uint16_t port, ClientRequest request) {
    BlockingHttpConnection http(port);
    auto res = http.send(request);
    if (!res) return {};
    auto parsed = core::parse_json(res->body);
    return {res->status, parsed ? std::move(*parsed) : Json()};
}

Answer get(const std::string& base_url, const std::string& target) {
    return send(port_of(base_url), {.method = "GET", .target = target});
}

Answer post(const std::string& base_url, const std::string& target, const Json& body) {
    return send(port_of(base_url),
                {.method = "POST", .target = target, .headers = {{"Content-Type", "application/json"}},
                 .body = core::dump_json(body)});
}

Answer rpc(MarketFakes& market, const std::string& method, Json params) {
    return post(market.rpc_url(), "/?api-key=loopback-market",
                {{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", std::move(params)}});
}

std::uint64_t u64(const Json& text) { return std::stoull(text.get<std::string>()); }

TEST(MarketFakesTest, SwapArithmeticPricesAtThePriceLessTheImpactAndRefusesWhatCannotBePriced) {
    // 0.1 SOL at 3e-8 SOL a token: 3,333,333.33 tokens of 6 decimals before
    // the impact of 0.1 SOL on a 30 SOL pool (0.332 %).
    const double impact = market::price_impact_percent(0.1);
    EXPECT_NEAR(impact, 0.1 / 30.1 * 100, 1e-12);
    const auto tokens = market::swap_out_amount(true, 100'000'000, 3e-8);
    ASSERT_TRUE(tokens);
    EXPECT_NEAR(static_cast<double>(*tokens), 3'333'333.333333e6 * (1 - impact / 100), 1.0);
    // Those tokens sold at the same price bring back the 0.1 SOL less the
    // impact of each way.
    const auto lamports = market::swap_out_amount(false, *tokens, 3e-8);
    ASSERT_TRUE(lamports);
    EXPECT_LT(*lamports, 100'000'000u);
    EXPECT_GT(*lamports, 100'000'000u * (1 - 2 * impact / 100) - 2);

    struct Case {
        const char* what;
        bool buy;
        std::uint64_t in;
        double price;
    };
    for (const Case& c : {Case{"a zero price", true, 1'000, 0.0}, Case{"a negative price", true, 1'000, -1e-8},
                          Case{"a price that is not a number", false, 1'000, std::nan("")},
                          Case{"an infinite price", true, 1'000, INFINITY},
                          Case{"tokens beyond 64 bits", true, 1'000'000'000'000, 1e-12}}) {
        EXPECT_FALSE(market::swap_out_amount(c.buy, c.in, c.price)) << c.what;
    }
    EXPECT_EQ(market::price_impact_percent(0), 0.0);
}

TEST(MarketFakesTest, OrdersAndQuotesOfAListedTokenAreAtItsCurrentPriceAndExecuteReportsTheOrder) {
    MarketFakes market({.tokens = 3, .trades_per_second = 0, .seed = 5});
    const FakeToken& token = market.feed().tokens()[1];
    const double price = *market.feed().price_of(token.mint);
    const std::string base = market.aggregator_url();

    const Answer buy =
        get(base, "/ultra/v1/order?inputMint=" + std::string(kSol) + "&outputMint=" + token.mint +
                      "&amount=10000000&taker=" + kWallet);
    ASSERT_EQ(buy.status, 200u) << buy.body.dump();
    EXPECT_EQ(buy.body["inputMint"], kSol);
    EXPECT_EQ(buy.body["outputMint"], token.mint);
    EXPECT_EQ(buy.body["inAmount"], "10000000");
    EXPECT_EQ(u64(buy.body["outAmount"]), *market::swap_out_amount(true, 10'000'000, price));
    EXPECT_NEAR(buy.body["priceImpact"].get<double>(), market::price_impact_percent(0.01), 1e-12);
    EXPECT_EQ(buy.body["feeBps"], 0) << "no referral asked, no fee taken";
    auto tx = solana::decode_transaction_base64(buy.body["transaction"].get<std::string>());
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(tx->message.account_keys[0].to_base58(), kWallet) << "the taker pays";

    // A sale with a referral fee: the fee comes off what it brings.
    const Answer sale = get(base, "/ultra/v1/order?inputMint=" + token.mint + "&outputMint=" + kSol +
                                      "&amount=5000000000&taker=" + kWallet + "&referralAccount=" + kWallet +
                                      "&referralFee=100");
    ASSERT_EQ(sale.status, 200u) << sale.body.dump();
    const std::uint64_t at_price = *market::swap_out_amount(false, 5'000'000'000, price);
    EXPECT_EQ(u64(sale.body["outAmount"]), at_price - (at_price + 99) / 100) << sale.body.dump();
    EXPECT_EQ(sale.body["feeBps"], 100);

    // The execute of the sale reports that order's amounts under a signature of its own.
    const Answer executed = post(base, "/ultra/v1/execute",
                                 {{"signedTransaction", sale.body["transaction"]}, {"requestId", sale.body["requestId"]}});
    ASSERT_EQ(executed.status, 200u);
    EXPECT_EQ(executed.body["status"], "Success");
    EXPECT_EQ(executed.body["inputAmountResult"], "5000000000");
    EXPECT_EQ(executed.body["outputAmountResult"], sale.body["outAmount"]);
    const Answer again = post(base, "/ultra/v1/execute",
                              {{"signedTransaction", buy.body["transaction"]}, {"requestId", buy.body["requestId"]}});
    EXPECT_EQ(again.body["outputAmountResult"], buy.body["outAmount"]);
    EXPECT_NE(again.body["signature"], executed.body["signature"]);
    EXPECT_EQ(post(base, "/ultra/v1/execute", {{"signedTransaction", "AA=="}, {"requestId", "req-999"}}).status, 400u);

    // The quote API under the same address prices the same buy the same way,
    // with the slippage asked for.
    const Answer quote = get(base, "/swap/v1/quote?inputMint=" + std::string(kSol) + "&outputMint=" + token.mint +
                                       "&amount=10000000&slippageBps=500");
    ASSERT_EQ(quote.status, 200u) << quote.body.dump();
    EXPECT_EQ(quote.body["outAmount"], buy.body["outAmount"]);
    EXPECT_EQ(u64(quote.body["otherAmountThreshold"]), u64(quote.body["outAmount"]) * 95 / 100);
    EXPECT_EQ(quote.body["slippageBps"], 500);
    EXPECT_EQ(quote.body["routePlan"][0]["swapInfo"]["outAmount"], quote.body["outAmount"]);

    // Neither prices what the market does not list, nor a swap without SOL on one side.
    for (const std::string& target :
         {"/ultra/v1/order?inputMint=" + std::string(kSol) + "&outputMint=" + kUnlisted + "&amount=10000000&taker=" + kWallet,
          "/swap/v1/quote?inputMint=" + std::string(kSol) + "&outputMint=" + kUnlisted + "&amount=10000000",
          "/swap/v1/quote?inputMint=" + token.mint + "&outputMint=" + market.feed().tokens()[0].mint + "&amount=1000",
          "/swap/v1/quote?inputMint=" + std::string(kSol) + "&outputMint=" + token.mint + "&amount=0"}) {
        const Answer refused = get(base, target);
        EXPECT_EQ(refused.status, 400u) << target;
        EXPECT_EQ(refused.body["error"], "Could not find any route") << target;
    }
}

// The price an answer uses is the newest the feed sent: after a session
// moved the prices, a quote follows the token's last trade.
TEST(MarketFakesTest, AQuoteFollowsTheNewestTradeTheFeedSent) {
    // 1,000 trades a second for 50.5 ms: the session's 50 trades.
    MarketFakes market({.tokens = 2, .trades_per_second = 1000, .seconds = 0.0505, .seed = 9});
    std::map<std::string, double> last_price;
    for (const FakeToken& token : market.feed().tokens()) last_price[token.mint] = *market.feed().price_of(token.mint);
    const std::map<std::string, double> created = last_price;
    {
        BlockingWebSocket socket;
        ASSERT_FALSE(socket.connect(port_of(market.feed().feed_url()), "/"));
        ASSERT_FALSE(socket.send(std::string(LoopbackFeed::kSubscription)));
        market.feed().wait();  // every trade of the session is sent
        for (int frame = 0; frame < 2 + 50; ++frame) {
            auto message = socket.read();
            ASSERT_FALSE(message.error) << frame << ": " << message.error.message();
            auto parsed = core::parse_json(message.text);
            ASSERT_TRUE(parsed.ok());
            if ((*parsed)["txType"] != "create") last_price[(*parsed)["mint"]] = (*parsed)["price"].get<double>();
        }
    }
    bool moved = false;
    for (const auto& [mint, price] : last_price) {
        EXPECT_EQ(*market.feed().price_of(mint), price) << mint;
        moved = moved || price != created.at(mint);
        const Answer quote = get(market.aggregator_url(), "/swap/v1/quote?inputMint=" + std::string(kSol) +
                                                              "&outputMint=" + mint + "&amount=20000000");
        EXPECT_EQ(u64(quote.body["outAmount"]), *market::swap_out_amount(true, 20'000'000, price)) << mint;
    }
    EXPECT_TRUE(moved) << "the session traded";
}

TEST(MarketFakesTest, TheProviderAnswersTheBalanceDecimalsAndASimulatedFeeThatMatchesTheSwapBuild) {
    MarketFakes market({.tokens = 2, .trades_per_second = 0, .seed = 5}, 2.5);
    const std::string mint = market.feed().tokens()[0].mint;

    const Answer balance = rpc(market, "getBalance", Json::array({kWallet}));
    EXPECT_EQ(balance.body["id"], 7);
    EXPECT_EQ(balance.body["result"]["value"], 2'500'000'000u);
    EXPECT_EQ(market.wallet_balance_lamports(), 2'500'000'000u);

    const Answer supply = rpc(market, "getTokenSupply", Json::array({mint}));
    EXPECT_EQ(supply.body["result"]["value"]["decimals"], market::kTokenDecimals);
    const Answer not_a_mint = rpc(market, "getTokenSupply", Json::array({kUnlisted}));
    EXPECT_EQ(not_a_mint.body["error"]["code"], -32602) << not_a_mint.body.dump();
    EXPECT_FALSE(not_a_mint.body.contains("result"));

    // The swap built for a wallet is paid for by it; its simulation costs the
    // signature fee and the priority fee the build reported.
    const Answer built = post(market.aggregator_url(), "/swap/v1/swap",
                              {{"quoteResponse", Json::object()}, {"userPublicKey", kWallet}, {"wrapAndUnwrapSol", true}});
    ASSERT_EQ(built.status, 200u) << built.body.dump();
    auto tx = solana::decode_transaction_base64(built.body["swapTransaction"].get<std::string>());
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(tx->message.account_keys[0].to_base58(), kWallet);
    const std::uint64_t priority = built.body["prioritizationFeeLamports"].get<std::uint64_t>();
    const Answer simulated = rpc(market, "simulateTransaction", Json::array({built.body["swapTransaction"]}));
    const Json& value = simulated.body["result"]["value"];
    EXPECT_TRUE(value["err"].is_null());
    EXPECT_EQ(value["fee"].get<std::uint64_t>(), market::kSignatureFeeLamports + priority);
    EXPECT_EQ(value["prioritizationFee"].get<std::uint64_t>(), priority);
    EXPECT_EQ(post(market.aggregator_url(), "/swap/v1/swap", {{"userPublicKey", "not a key"}}).status, 400u);

    // The priority estimate, per compute unit, gives the same priority fee
    // over the build's compute units.
    const Answer estimate = rpc(market, "getPriorityFeeEstimate", Json::array({Json::object()}));
    const double micro_lamports = estimate.body["result"]["priorityFeeEstimate"].get<double>();
    EXPECT_NEAR(micro_lamports * static_cast<double>(built.body["computeUnitLimit"].get<std::uint64_t>()) / 1e6,
                static_cast<double>(priority), 1.0);
    EXPECT_EQ(rpc(market, "getFeeForMessage", Json::array({"AQ=="})).body["result"]["value"],
              market::kSignatureFeeLamports);
    EXPECT_TRUE(solana::PublicKey::from_base58(
                    rpc(market, "getLatestBlockhash", Json::array()).body["result"]["value"]["blockhash"].get<std::string>())
                    .ok());
    EXPECT_EQ(rpc(market, "getTokenAccountsByOwner", Json::array({kWallet})).body["result"]["value"], Json::array());
}

// The settings point every peer the agent prices through at the market, and
// the priority estimate's endpoint shares the provider URL's host (the agent
// sends the estimate only to the provider it was given).
TEST(MarketFakesTest, TheSettingsLinesNameEveryFakeAndKeepTheAgentOnTheMachine) {
    MarketFakes market({.tokens = 1, .trades_per_second = 0});
    std::map<std::string, std::string> settings;
    const std::string lines = market.settings_lines();
    std::size_t from = 0;
    while (from < lines.size()) {
        const auto end = lines.find('\n', from);
        ASSERT_NE(end, std::string::npos) << "every line ends";
        const std::string line = lines.substr(from, end - from);
        const auto eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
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
    for (const char* key : {"TIME_SYNC_NTP_SERVERS", "TIME_SYNC_HTTP_URLS", "TIME_SYNC_CONNECTIVITY_URLS"}) {
        EXPECT_TRUE(settings.contains(key) && settings[key].empty()) << key;
    }
    for (const auto& [key, value] : settings) {
        EXPECT_TRUE(value.empty() || value.starts_with("http://127.0.0.1:") || value.starts_with("ws://127.0.0.1:"))
            << key << "=" << value;
    }
}

}  // namespace
}  // namespace vexarin::testing
