// The buy side's hot path over a full token cache: 10,000 cached tokens
// (scores spread 0 … 99, so about 80 % are candidates) and the price bus.
//
// BM_RankingRead: one read of the whole cache's score index (mints and
// scores, ranked); BM_CandidateRead: the scan's read of it (the candidates at
// the floor or above, ranked). BM_Scan: one whole ranking scan with the real buy signal pipeline
// whose strategy says no to every candidate (the common case: every candidate
// takes its fresh record, the tracker, the switch, floor, age and strategy
// question on the scan's one configuration; none reaches the limits).
// Reported per scan. BM_ScanEarlyRefusal/<entry>: the same scan as the
// running agent makes it, with the early refusal on the score index's figures
// and the entry gate of a Bollinger strategy with that entry threshold and a
// minimum market cap of 8000 (a fresh database's default is 60): a candidate
// below the threshold costs no record copy; the others take the whole path.
//
// BM_PublishWithReceivers/<n>: the radar's cost of one update on the bus with
// the buy worker and n sell engines subscribed (the bus must never hold back
// the radar). BM_DecisionLatency: 1,000 updates published at 1,000 per second
// while the buy worker runs on its own thread in "timeframe" mode; reported:
// the mean and worst time from publish to the worker's scan decision.
//
// VEXARIN_BENCH_TRADING_TOKENS sets the number of tokens (default 10,000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_runtime.hpp"
#include "cache/mem_cache.hpp"
#include "core/asio.hpp"
#include "fees/trading_config_access.hpp"
#include "short_names.hpp"
#include "trading/buy_prefilter.hpp"
#include "trading/buy_signal.hpp"
#include "trading/buy_worker.hpp"
#include "trading/price_bus.hpp"
#include "trading/ranking.hpp"

namespace {

namespace trading = vexarin::trading;
namespace strategy = vexarin::strategy;
namespace asio = vexarin::asio;
using Clock = std::chrono::steady_clock;

// The configuration the benchmark trades with: the defaults, never stale.
class DefaultConfig final : public vexarin::fees::TradingConfigAccess {
public:
    core::Task<core::Result<model::TradingConfiguration>> fresh() const override {
        co_return model::TradingConfiguration{};
    }
    core::Task<core::Result<std::optional<model::TradingConfiguration>>> stored_global() const override {
        co_return std::optional<model::TradingConfiguration>{};
    }
    void invalidate() const override {}
};

constexpr std::int64_t kNowMs = 1'700'000'000'000;

int token_count() { return vexarin::bench::env_count("VEXARIN_BENCH_TRADING_TOKENS", 10'000, 100'000); }

std::string mint_of(int token) { return "TradingBenchMint" + std::to_string(token) + "pump"; }

model::LiveTokenData record(int token) {
    model::LiveTokenData t;
    t.mint = mint_of(token);
    t.comprehensive_score = static_cast<double>((token * 37) % 100);
    t.last_transaction = kNowMs;
    t.current_price = 1e-6 * (1 + token % 13);
    t.current_market_cap = 20'000.0 + token;
    t.name = "Bench token " + std::to_string(token);
    t.symbol = "BT" + std::to_string(token % 1000);
    t.ohlcv_history = std::vector<model::OHLCVData>(25);
    t.rsi_history = std::vector<double>(11, 50.0);
    t.bollinger_history = std::vector<model::BollingerEntry>(25, {0.9, 1.0, 1.1});
    return t;
}

void fill_cache() {
    static bool filled = false;
    if (filled) return;
    filled = true;
    for (int i = 0; i < token_count(); ++i) cache::insert_cached_token_mem(mint_of(i), record(i));
}

trading::RankingServices ranking_services(const std::shared_ptr<const trading::BuySignalServices>& pipeline) {
    trading::RankingServices s;
    s.ranked_tokens = [] {
        auto scores = cache::ranked_cached_scores_from(trading::RANKING_SCORE_FLOOR);
        std::vector<trading::RankedToken> ranked;
        ranked.reserve(scores.size());
        for (auto& e : scores) ranked.push_back({std::move(e.mint), e.score, e.index_slot});
        return ranked;
    };
    s.cached_token = [](const std::string& mint) { return cache::get_cached_token_mem(mint); };
    s.open_trades_count = []() -> core::Task<core::Result<std::int32_t>> { co_return 0; };
    s.process_buy_signal = [pipeline](model::LiveTokenData token) {
        return trading::process_buy_signal(*pipeline, std::move(token));
    };
    return s;
}

std::shared_ptr<const trading::BuySignalServices> refusing_pipeline() {
    auto config = std::make_shared<const model::TradingConfiguration>();
    trading::BuySignalServices s;
    // As the running scan reads it: once per scan, shared by the candidates.
    s.scan_config = config;
    s.should_buy = [](const model::LiveTokenData&) -> core::Task<core::Result<strategy::BuyDecision>> {
        co_return strategy::BuyDecision{};
    };
    s.now_millis = [] { return kNowMs; };
    return std::make_shared<const trading::BuySignalServices>(std::move(s));
}

void BM_RankingRead(benchmark::State& state) {
    fill_cache();
    std::size_t ranked = 0;
    for (auto _ : state) {
        auto scores = cache::ranked_cached_scores();
        ranked = scores.size();
        benchmark::DoNotOptimize(scores.data());
    }
    state.counters["tokens"] = static_cast<double>(ranked);
}
BENCHMARK(BM_RankingRead)->Unit(benchmark::kMillisecond);

void BM_CandidateRead(benchmark::State& state) {
    fill_cache();
    std::size_t candidates = 0;
    for (auto _ : state) {
        auto scores = cache::ranked_cached_scores_from(trading::RANKING_SCORE_FLOOR);
        candidates = scores.size();
        benchmark::DoNotOptimize(scores.data());
    }
    state.counters["candidates"] = static_cast<double>(candidates);
}
BENCHMARK(BM_CandidateRead)->Unit(benchmark::kMillisecond);

void BM_Scan(benchmark::State& state) {
    fill_cache();
    vexarin::bench::Runtime rt(1);
    const auto services = ranking_services(refusing_pipeline());
    for (auto _ : state) {
        auto done = rt.run(trading::process_all_tokens_by_priority(services));
        benchmark::DoNotOptimize(done);
    }
    state.counters["candidates"] = static_cast<double>(trading::scan_candidates([] {
        std::vector<trading::RankedToken> all;
        for (auto& e : cache::ranked_cached_scores()) all.push_back({e.mint, e.score});
        return all;
    }()).size());
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanEarlyRefusal(benchmark::State& state) {
    fill_cache();
    vexarin::bench::Runtime rt(1);
    const auto pipeline = refusing_pipeline();
    auto services = ranking_services(pipeline);
    const strategy::EntryGate gate{static_cast<double>(state.range(0)), 8000.0};
    services.early_refusal = [pipeline, gate](const trading::RankedToken& candidate) -> std::optional<trading::EarlyRefusal> {
        const auto figures = cache::indexed_figures(candidate.mint, candidate.index_slot);
        if (!figures) return std::nullopt;
        auto refused = trading::early_refusal(pipeline->scan_config->global, gate, candidate.mint,
                                              {figures->score, figures->market_cap, figures->last_transaction},
                                              pipeline->now_millis);
        if (!refused) return std::nullopt;
        return trading::EarlyRefusal{std::move(refused->line)};
    };
    for (auto _ : state) {
        auto done = rt.run(trading::process_all_tokens_by_priority(services));
        benchmark::DoNotOptimize(done);
    }
}
BENCHMARK(BM_ScanEarlyRefusal)->Arg(60)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PublishWithReceivers(benchmark::State& state) {
    trading::PriceUpdateBus bus;
    std::vector<trading::PriceUpdateReceiver> receivers;
    for (int i = 0; i <= state.range(0); ++i) receivers.push_back(bus.subscribe());
    const auto token = record(1);
    std::int64_t published = 0;
    for (auto _ : state) {
        bus.publish(trading::price_update_from_token(token, kNowMs));
        // The receivers read in bulk now and then, as busy tasks do; the ring
        // of 2048 keeps the publisher's cost flat either way.
        if (++published % 1024 == 0) {
            for (auto& rx : receivers) {
                while (rx.try_recv()) {
                }
            }
        }
    }
    state.SetItemsProcessed(published);
}
BENCHMARK(BM_PublishWithReceivers)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_DecisionLatency(benchmark::State& state) {
    constexpr int kUpdates = 1'000;
    constexpr auto kSpacing = std::chrono::microseconds(1'000);
    for (auto _ : state) {
        vexarin::bench::Runtime rt(1);
        auto bus = std::make_shared<trading::PriceUpdateBus>();
        auto config = std::make_shared<core::Mutex<model::TradingConfiguration>>();
        std::vector<Clock::time_point> published(kUpdates);
        std::atomic<int> next_published{0};
        std::atomic<int> decided{0};
        std::vector<double> latency_us(kUpdates, 0.0);
        trading::BuyEngineServices s;
        s.trading_config = std::make_shared<const DefaultConfig>();
        s.scan = []() -> core::Task<core::Status> { co_return core::Status::success(); };
        // The worker's decision reads the clock once per update: that is where
        // the decision is taken, so the latency is measured there.
        s.now_millis = [&] {
            const int n = decided.fetch_add(1);
            if (n < kUpdates) {
                latency_us[n] =
                    std::chrono::duration<double, std::micro>(Clock::now() - published[n]).count();
            }
            return kNowMs + n;
        };
        s.executor = rt.io().get_executor();
        trading::GlobalBuyEngine engine(config, bus, s);
        (void)rt.run(engine.start());
        auto at = Clock::now();
        for (int i = 0; i < kUpdates; ++i) {
            std::this_thread::sleep_until(at);
            published[i] = Clock::now();
            next_published.store(i + 1);
            bus->publish(trading::price_update_from_token(record(i), kNowMs));
            at += kSpacing;
        }
        while (decided.load() < kUpdates) std::this_thread::yield();
        std::sort(latency_us.begin(), latency_us.end());
        double sum = 0.0;
        for (double l : latency_us) sum += l;
        state.counters["latency_mean_us"] = sum / kUpdates;
        state.counters["latency_p99_us"] = latency_us[kUpdates * 99 / 100];
        state.counters["latency_max_us"] = latency_us.back();
    }
}
BENCHMARK(BM_DecisionLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
