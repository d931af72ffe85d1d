// Reading the aggregator's quote reply: the strict reader on a 20 KB body (a
// quote split over many route steps, with the keys the service adds beside
// the record's), next to nlohmann's parse of the same text into a document
// (what any reading costs at least with a document in between), and the
// quote's value form for the swap-build request.
//
// BM_StrictQuoteReader: read_quote on the body; bytes per second and quotes
// per second. BM_DocumentParse: core::parse_json on the same body.
// BM_QuoteValueForm: quote_value of the read quote.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.hpp"
#include "swap/quote_records.hpp"

namespace {

namespace core = vexarin::core;
namespace swap = vexarin::swap;

constexpr std::size_t kTargetBytes = 20 * 1024;

// A realistic quote whose route has as many steps as bring it to about 20 KB.
std::string quote_body() {
    core::Json quote = {
        {"inputMint", "So11111111111111111111111111111111111111112"},
        {"inAmount", "100000000"},
        {"outputMint", "7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr"},
        {"outAmount", "3520915371"},
        {"otherAmountThreshold", "3485706218"},
        {"swapMode", "ExactIn"},
        {"slippageBps", 100},
        {"platformFee", {{"amount", "35209"}, {"feeBps", 10}}},
        {"priceImpactPct", "0.0012345"},
        {"contextSlot", 312456789},
        {"timeTaken", 0.003412458},
        {"swapUsdValue", "18.5123"},
        {"simplerRouteUsed", false},
        {"mostReliableAmmsQuoteReport", {{"info", {{"5PHS5w6hQwFNnLz1jJFe7TVTxSQ98cDYC3akmiAoFMXs", "3520915371"}}}}},
    };
    quote["routePlan"] = core::Json::array();
    core::Json& route = quote["routePlan"];
    int step = 0;
    while (quote.dump(2).size() < kTargetBytes) {
        route.push_back({{"swapInfo",
                          {{"ammKey", "5PHS5w6hQwFNnLz1jJFe7TVTxSQ98cDYC3akmiAo" + std::to_string(1000 + step)},
                           {"label", step % 2 == 0 ? "Pump.fun Amm" : "Meteora DLMM"},
                           {"inputMint", "So11111111111111111111111111111111111111112"},
                           {"outputMint", "7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr"},
                           {"inAmount", std::to_string(1'000'000 + step * 7)},
                           {"outAmount", std::to_string(35'209'153 + step * 13)},
                           {"feeAmount", std::to_string(2'500 + step)},
                           {"feeMint", "So11111111111111111111111111111111111111112"}}},
                         {"percent", 1},
                         {"bps", 100}});
        ++step;
    }
    return quote.dump(2);
}

void BM_StrictQuoteReader(benchmark::State& state) {
    const std::string body = quote_body();
    for (auto _ : state) {
        auto quote = swap::read_quote(body);
        if (!quote) state.SkipWithError(quote.error().c_str());
        benchmark::DoNotOptimize(quote);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["body_bytes"] = static_cast<double>(body.size());
    state.counters["quotes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DocumentParse(benchmark::State& state) {
    const std::string body = quote_body();
    for (auto _ : state) {
        auto doc = core::parse_json(body);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_QuoteValueForm(benchmark::State& state) {
    const auto quote = swap::read_quote(quote_body());
    if (!quote) {
        state.SkipWithError(quote.error().c_str());
        return;
    }
    for (auto _ : state) {
        core::Json value = swap::quote_value(*quote);
        benchmark::DoNotOptimize(value);
    }
}

}  // namespace

BENCHMARK(BM_StrictQuoteReader);
BENCHMARK(BM_DocumentParse);
BENCHMARK(BM_QuoteValueForm);
