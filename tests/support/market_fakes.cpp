#include "support/market_fakes.hpp"

#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "core/number_text.hpp"
#include "solana/base58.hpp"
#include "solana/keys.hpp"

namespace vexarin::testing {

using nlohmann::json;

namespace market {

double price_impact_percent(double sol) {
    if (!(sol > 0)) return 0.0;
    return sol / (kPoolSol + sol) * 100.0;
}

std::optional<std::uint64_t> swap_out_amount(bool buy, std::uint64_t in_amount, double price) {
    if (!(price > 0) || !std::isfinite(price)) return std::nullopt;
    const double token_scale = std::pow(10.0, kTokenDecimals);
    // lamports → whole tokens → units, or units → whole tokens → lamports.
    const double sol = buy ? static_cast<double>(in_amount) / 1e9 : static_cast<double>(in_amount) / token_scale * price;
    const double fair = buy ? sol / price * token_scale : sol * 1e9;
    const double out = std::floor(fair * (1.0 - price_impact_percent(sol) / 100.0));
    // 2^64 itself does not fit; every double below it does.
    if (!(out >= 0) || !(out < 18446744073709551616.0)) return std::nullopt;
    return static_cast<std::uint64_t>(out);
}

}  // namespace market

namespace {

constexpr std::string_view kSol = "So11111111111111111111111111111111111111112";
constexpr std::int64_t kSlot = 312456789;
constexpr std::uint64_t kLastValidBlockHeight = 290123456;

// A swap the market can price: the side, the token and the amount asked.
struct Swap {
    bool buy = false;
    std::uint64_t in_amount = 0;
    std::uint64_t out_amount = 0;
    double impact_percent = 0.0;
    std::string input_mint;
    std::string output_mint;
};

HttpResponse no_route() {
    return HttpResponse::json({{"error", "Could not find any route"}, {"errorCode", "COULD_NOT_FIND_ANY_ROUTE"}}, 400);
}

std::string amount_text(std::uint64_t v) { return std::to_string(v); }

// A fee of `bps` basis points taken from an amount, rounded down.
std::uint64_t less_bps(std::uint64_t amount, std::uint64_t bps) {
    if (bps >= 10'000) return 0;
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(amount) * (10'000 - bps) / 10'000);
}

json context() { return {{"apiVersion", "2.1.13"}, {"slot", kSlot}}; }

}  // namespace

struct MarketFakes::Book {
    FeedFake* feed = nullptr;
    std::mutex mutex;
    std::map<std::string, Swap> orders;  // by requestId
    std::uint64_t executed = 0;

    // The swap a request asks for (inputMint, outputMint, amount), priced now.
    std::optional<Swap> price(const HttpRequest& request) const {
        Swap swap;
        swap.input_mint = request.query_param("inputMint").value_or("");
        swap.output_mint = request.query_param("outputMint").value_or("");
        const auto amount = core::parse_u64(request.query_param("amount").value_or(""));
        if (!amount || *amount == 0) return std::nullopt;
        swap.in_amount = *amount;
        swap.buy = swap.input_mint == kSol;
        const std::string& token = swap.buy ? swap.output_mint : swap.input_mint;
        if (swap.buy == (swap.output_mint == kSol)) return std::nullopt;
        const std::optional<double> price = feed->price_of(token);
        if (!price) return std::nullopt;
        const auto out = market::swap_out_amount(swap.buy, swap.in_amount, *price);
        if (!out || *out == 0) return std::nullopt;
        swap.out_amount = *out;
        const double sol = swap.buy ? static_cast<double>(swap.in_amount) / 1e9
                                    : static_cast<double>(swap.in_amount) / std::pow(10.0, market::kTokenDecimals) * *price;
        swap.impact_percent = market::price_impact_percent(sol);
        return swap;
    }

    HttpResponse order(const HttpRequest& request, const IssuedOrder& issued) {
        auto swap = price(request);
        if (!swap) return no_route();
        // The referral fee asked for is taken from what the swap gives.
        const std::uint64_t fee_bps = core::parse_u64(request.query_param("referralFee").value_or("")).value_or(0);
        swap->out_amount = less_bps(swap->out_amount, fee_bps);
        json reply = complete_order(issued.transaction, issued.request_id);
        reply.merge_patch({{"inputMint", swap->input_mint},
                           {"outputMint", swap->output_mint},
                           {"inAmount", amount_text(swap->in_amount)},
                           {"outAmount", amount_text(swap->out_amount)},
                           {"otherAmountThreshold", amount_text(less_bps(swap->out_amount, 50))},
                           {"priceImpactPct", core::format_float(swap->impact_percent / 100.0)},
                           {"priceImpact", swap->impact_percent},
                           {"feeBps", fee_bps},
                           {"routePlan", json::array({{{"percent", 100}, {"swapInfo", {{"label", "Pump.fun Amm"}}}}})}});
        std::lock_guard lock(mutex);
        orders[issued.request_id] = *swap;
        return HttpResponse::json(reply);
    }

    HttpResponse execute(const HttpRequest& request) {
        const json body = request.json();
        const std::string id = body.is_object() && body.contains("requestId") && body["requestId"].is_string()
                                   ? body["requestId"].get<std::string>()
                                   : std::string();
        Swap swap;
        std::uint64_t n = 0;
        {
            std::lock_guard lock(mutex);
            auto it = orders.find(id);
            if (it == orders.end()) return HttpResponse::json({{"error", "Unknown requestId"}, {"code", -1}}, 400);
            swap = it->second;
            n = ++executed;
        }
        // A signature of its own for every swap: 64 bytes ending in the count.
        std::array<std::uint8_t, 64> bytes{};
        for (std::size_t i = 0; i < 56; ++i) bytes[i] = static_cast<std::uint8_t>(0x5a + i * 11);
        for (std::size_t b = 0; b < 8; ++b) bytes[56 + b] = static_cast<std::uint8_t>(n >> (8 * (7 - b)));
        return ExecuteAnswer::success({{"signature", solana::encode_base58(bytes)},
                                       {"totalInputAmount", amount_text(swap.in_amount)},
                                       {"totalOutputAmount", amount_text(swap.out_amount)},
                                       {"inputAmountResult", amount_text(swap.in_amount)},
                                       {"outputAmountResult", amount_text(swap.out_amount)},
                                       {"swapEvents", json::array({{{"inputMint", swap.input_mint},
                                                                    {"outputMint", swap.output_mint}}})}})
            .make(request);
    }

    HttpResponse quote(const HttpRequest& request) const {
        auto swap = price(request);
        if (!swap) return no_route();
        const std::uint64_t slippage_bps = core::parse_u64(request.query_param("slippageBps").value_or("")).value_or(50);
        json swap_info = {{"ammKey", "5PHS5w6hQwFNnLz1jJFe7TVTxSQ98cDYC3akmiAoFMXs"},
                          {"label", "Pump.fun Amm"},
                          {"inputMint", swap->input_mint},
                          {"outputMint", swap->output_mint},
                          {"inAmount", amount_text(swap->in_amount)},
                          {"outAmount", amount_text(swap->out_amount)},
                          {"feeAmount", "0"},
                          {"feeMint", std::string(kSol)}};
        return HttpResponse::json({{"inputMint", swap->input_mint},
                                   {"inAmount", amount_text(swap->in_amount)},
                                   {"outputMint", swap->output_mint},
                                   {"outAmount", amount_text(swap->out_amount)},
                                   {"otherAmountThreshold", amount_text(less_bps(swap->out_amount, slippage_bps))},
                                   {"swapMode", "ExactIn"},
                                   {"slippageBps", slippage_bps},
                                   {"platformFee", nullptr},
                                   {"priceImpactPct", core::format_float(swap->impact_percent / 100.0)},
                                   {"routePlan", json::array({{{"swapInfo", swap_info}, {"percent", 100}, {"bps", 10000}}})},
                                   {"contextSlot", kSlot},
                                   {"timeTaken", 0.003}});
    }

    static HttpResponse swap_build(const HttpRequest& request) {
        const json body = request.json();
        const std::string user = body.is_object() && body.contains("userPublicKey") && body["userPublicKey"].is_string()
                                     ? body["userPublicKey"].get<std::string>()
                                     : std::string();
        if (!solana::PublicKey::from_base58(user)) return HttpResponse::json({{"error", "Invalid userPublicKey"}}, 400);
        const std::uint64_t micro_lamports = market::kPriorityFeeLamports * 1'000'000 / market::kComputeUnitLimit;
        return HttpResponse::json(
            {{"swapTransaction", unsigned_swap_transaction(user)},
             {"lastValidBlockHeight", kLastValidBlockHeight},
             {"prioritizationFeeLamports", market::kPriorityFeeLamports},
             {"computeUnitLimit", market::kComputeUnitLimit},
             {"prioritizationType",
              {{"computeBudget", {{"microLamports", micro_lamports}, {"estimatedMicroLamports", micro_lamports}}}}},
             {"dynamicSlippageReport", nullptr},
             {"simulationError", nullptr}});
    }

    HttpResponse token_supply(const json& call) const {
        const json id = call.is_object() && call.contains("id") ? call["id"] : json(nullptr);
        const json* params = call.is_object() && call.contains("params") ? &call["params"] : nullptr;
        const std::string mint =
            params && params->is_array() && !params->empty() && (*params)[0].is_string() ? (*params)[0].get<std::string>() : "";
        if (!feed->price_of(mint)) return RpcAnswer::error(-32602, "Invalid param: not a Token mint").make(id);
        return RpcAnswer::result({{"context", context()},
                                  {"value",
                                   {{"amount", "1000000000000000"},
                                    {"decimals", market::kTokenDecimals},
                                    {"uiAmount", 1e9},
                                    {"uiAmountString", "1000000000"}}}})
            .make(id);
    }
};

MarketFakes::MarketFakes(FeedFakeOptions feed, double wallet_balance_sol)
    : feed_(feed),
      wallet_balance_lamports_(wallet_balance_sol > 0 ? static_cast<std::uint64_t>(std::llround(wallet_balance_sol * 1e9)) : 0),
      book_(std::make_shared<Book>()),
      quote_api_(swap_service_.server()) {
    book_->feed = &feed_;
    // The book lives as long as the last handler that holds it; the feed
    // outlives both servers (members end in reverse order).
    swap_service_.answer_order(
        {[book = book_](const HttpRequest& r, const IssuedOrder& issued) { return book->order(r, issued); }});
    swap_service_.answer_execute({[book = book_](const HttpRequest& r) { return book->execute(r); }});
    quote_api_.answer(QuoteApiFake::Route::quote, [book = book_](const HttpRequest& r) { return book->quote(r); });
    quote_api_.answer(QuoteApiFake::Route::swap, &Book::swap_build);

    const std::uint64_t fee = market::kSignatureFeeLamports + market::kPriorityFeeLamports;
    rpc_.answer("getBalance", RpcAnswer::result(balance_result(wallet_balance_lamports_)));
    rpc_.answer("getTokenSupply", RpcAnswer{{}, [book = book_](const json& call) { return book->token_supply(call); }});
    rpc_.answer("simulateTransaction",
                RpcAnswer::result({{"context", context()},
                                   {"value",
                                    {{"accounts", nullptr},
                                     {"err", nullptr},
                                     {"fee", fee},
                                     {"innerInstructions", nullptr},
                                     {"logs", json::array({"Program ComputeBudget111111111111111111111111111111 invoke [1]",
                                                           "Program ComputeBudget111111111111111111111111111111 success"})},
                                     {"prioritizationFee", market::kPriorityFeeLamports},
                                     {"returnData", nullptr},
                                     {"unitsConsumed", 98'765}}}}));
    rpc_.answer("getFeeForMessage", RpcAnswer::result({{"context", context()}, {"value", market::kSignatureFeeLamports}}));
    const double micro_lamports =
        static_cast<double>(market::kPriorityFeeLamports) * 1e6 / static_cast<double>(market::kComputeUnitLimit);
    rpc_.answer("getPriorityFeeEstimate",
                RpcAnswer::result({{"priorityFeeEstimate", micro_lamports},
                                   {"priorityFeeLevels",
                                    {{"min", 0.0},
                                     {"low", micro_lamports / 4},
                                     {"medium", micro_lamports},
                                     {"high", micro_lamports * 2},
                                     {"veryHigh", micro_lamports * 4},
                                     {"unsafeMax", micro_lamports * 20}}}}));
    std::array<std::uint8_t, 32> blockhash{};
    for (std::size_t i = 0; i < blockhash.size(); ++i) blockhash[i] = static_cast<std::uint8_t>(i * 7 + 3);
    rpc_.answer("getLatestBlockhash",
                RpcAnswer::result({{"context", context()},
                                   {"value",
                                    {{"blockhash", solana::encode_base58(blockhash)},
                                     {"lastValidBlockHeight", kLastValidBlockHeight}}}}));
    rpc_.answer("getTokenAccountsByOwner", RpcAnswer::result(token_accounts_result({}, "")));
}

MarketFakes::~MarketFakes() = default;

std::string MarketFakes::rpc_url() const { return rpc_.url("/?api-key=loopback-market"); }

std::string MarketFakes::rpc_host_url() const {
    std::string url = rpc_.url("/");
    url.pop_back();
    return url;
}

std::string MarketFakes::settings_lines() const {
    return "WEBSOCKET_URL=" + feed_.feed_url() + "\n" +        //
           "HELIUS_URL=" + feed_.metadata_url() + "\n" +       //
           "JUPITER_API_URL=" + aggregator_url() + "\n" +      //
           "HELIUS_RPC_URL=" + rpc_url() + "\n" +              //
           "HELIUS_MAINNET_URL=" + rpc_host_url() + "\n" +     //
           "SOLANA_RPC_URL=" + rpc_host_url() + "\n" +         //
           "TIME_SYNC_NTP_SERVERS=\n"                          //
           "TIME_SYNC_HTTP_URLS=\n"                            //
           "TIME_SYNC_CONNECTIVITY_URLS=\n";
}

}  // namespace vexarin::testing
