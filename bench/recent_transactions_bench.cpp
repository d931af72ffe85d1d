// The answer of get_recent_transactions_by_mint for the Live Charts view's
// live load: the newest 10,000 stored trades of one token, in a file that
// also holds 40,000 trades of other tokens. Its parts on their own: the
// store's read of the rows, and the JSON text of the list as the command
// answers it (beside the same text through nlohmann's document tree); and
// both as the command router runs them for the page's request.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_runtime.hpp"
#include "busy_token.hpp"
#include "core/wall_clock.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "core/json.hpp"
#include "model/token_json.hpp"
#include "shell/command_binding.hpp"
#include "short_names.hpp"

namespace {

using vexarin::bench::TempDir;
namespace binding = vexarin::shell::binding;

constexpr std::int64_t kTokenTrades = 10'000;
constexpr std::int64_t kOtherTrades = 40'000;
const std::string kMint = "BenchLiveLoad1111111111111111111111111pump";

// `n` trades of `mint` (token number `token`), 300 ms apart up to now, with a score.
std::vector<model::RawTransaction> trades(const std::string& mint, int token, std::int64_t n, std::int64_t now_ms) {
    std::vector<model::RawTransaction> out;
    out.reserve(static_cast<std::size_t>(n));
    double price = 2.8e-8;
    for (std::int64_t i = 0; i < n; ++i) {
        auto t = vexarin::bench::busy_trade(mint, token, static_cast<int>(i), 200, price, now_ms - (n - i) * 300);
        t.comprehensive_score = 40.0 + static_cast<double>(i % 30) * 1.37;
        out.push_back(std::move(t));
    }
    return out;
}

struct Fixture {
    TempDir dir;
    std::string error;
    fs::path file;

    Fixture() {
        db::forget_schema_setups_for_testing();
        file = dir.path() / "vexarin.db";
        auto direct = db::Database::open(file);
        if (!direct) {
            error = direct.error();
            return;
        }
        const std::int64_t now = core::now_millis();
        for (int other = 0; other < 4; ++other) {
            auto stored = db::insert_raw_transactions_batch(
                *direct, trades("BenchOther" + std::to_string(other) + "pump", other + 1, kOtherTrades / 4, now));
            if (!stored) error = stored.error();
        }
        auto stored = db::insert_raw_transactions_batch(*direct, trades(kMint, 0, kTokenTrades, now));
        if (!stored) error = stored.error();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

db::Database open_reading() {
    auto d = db::Database::open(fixture().file, {.reading = true});
    if (!d) std::abort();
    return std::move(*d);
}

void BM_ReadNewestTradesOfToken(benchmark::State& state) {
    if (!fixture().error.empty()) return state.SkipWithError(fixture().error.c_str());
    auto d = open_reading();
    for (auto _ : state) {
        auto list = db::get_recent_transactions_by_mint(d, kMint, kTokenTrades, true);
        if (!list || list->size() != static_cast<std::size_t>(kTokenTrades)) return state.SkipWithError("short read");
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_ReadNewestTradesOfToken)->Unit(benchmark::kMillisecond);

void BM_NewestTradesAnswerText(benchmark::State& state) {
    if (!fixture().error.empty()) return state.SkipWithError(fixture().error.c_str());
    auto d = open_reading();
    auto list = db::get_recent_transactions_by_mint(d, kMint, kTokenTrades, true);
    if (!list) return state.SkipWithError(list.error().c_str());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = binding::result_text(*list);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_NewestTradesAnswerText)->Unit(benchmark::kMillisecond);

// The same text through the document tree (nlohmann's dump), as the list was
// answered before it wrote its own text.
void BM_NewestTradesDocumentDump(benchmark::State& state) {
    if (!fixture().error.empty()) return state.SkipWithError(fixture().error.c_str());
    auto d = open_reading();
    auto list = db::get_recent_transactions_by_mint(d, kMint, kTokenTrades, true);
    if (!list) return state.SkipWithError(list.error().c_str());
    for (auto _ : state) {
        std::string text = core::dump_json(core::OrderedJson(*list));
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_NewestTradesDocumentDump)->Unit(benchmark::kMillisecond);

void BM_NewestTradesReadAndAnswer(benchmark::State& state) {
    if (!fixture().error.empty()) return state.SkipWithError(fixture().error.c_str());
    auto d = open_reading();
    for (auto _ : state) {
        auto list = db::get_recent_transactions_by_mint(d, kMint, kTokenTrades, true);
        auto reply = binding::reply_of(std::move(list));
        if (!reply.ok) return state.SkipWithError(reply.text.c_str());
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_NewestTradesReadAndAnswer)->Unit(benchmark::kMillisecond);

}  // namespace
