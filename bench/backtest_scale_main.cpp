// The back-tester at the size of a realistic store, as a plain timed program:
// a seeded generated feed (per token a bundle of early buys, then trades from
// a few hundred wallets along a price walk, scores on most trades; by default
// 1,000 tokens × 2,000 trades = 2,000,000 rows) is stored in a temporary
// database, then timed on the code paths the commands run:
//
//   history load    load_history through the pool (the searches' and the page's load)
//   one set         simulate_trades + result_of (simulate_single_config)
//   quick grid      walk_grid over the 8,640 sets, its answer text, and the
//                   page's read of that text (nlohmann's parse, and node's
//                   JSON.parse as the page's own when node is installed)
//   large grid      the same for a custom grid of 100,000 sets, whose answer
//                   in the page's shape is too large: computed, then refused
//                   with the answer's exact size
//   reference       a plain loop of the same simulation, one set after the
//                   other on one thread (simulate_strategy per set, as the
//                   optimiser walked before), over the quick grid or its first
//                   --reference-sets sets; the ratio is per set
//
// and the peak resident size after each step, the answer sizes and the load
// average. Figures are only meaningful on a quiet machine.
//
//   ./bench/backtest_scale                                  # the full size (minutes: the reference loop)
//   ./bench/backtest_scale --tokens 50 --trades 200 --reference-sets 500
//   ./bench/backtest_scale --answer-limit-mb 2048   # past the agent's answer limit (320 MB)
//
// Each grid's peak is that of the process over its walk and answer text (the
// high-water mark is reset before it, with the history already held); the
// parses that stand for the page's read come after.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backtest/grid.hpp"
#include "backtest/history_load.hpp"
#include "backtest/optimizer.hpp"
#include "backtest/search_results.hpp"
#include "backtest/search_threads.hpp"
#include "backtest/seeded_history.hpp"
#include "backtest/simulator.hpp"
#include "bench_runtime.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database_pool/pool.hpp"
#include "model/token_records.hpp"

namespace {

namespace bt = vexarin::backtest;
namespace core = vexarin::core;
namespace db = vexarin::database;
namespace dp = vexarin::database_pool;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double status_mb(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    }
    return 0.0;
}

// Starts a new high-water mark of the resident size (Linux 4.0 and later).
void reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string a, b, c;
    file >> a >> b >> c;
    return a + " " + b + " " + c;
}

// 100,000 sets: 5 entry scores × 2 bundle thresholds × 5 windows × 10 take
// profits × 5 stop losses × 4 liquidity floors × 5 volume floors × 2 ratios.
bt::OptimizationParams large_grid() {
    bt::OptimizationParams g;
    g.entry_score_min = 30.0, g.entry_score_max = 70.0, g.entry_score_step = 10.0;
    g.bundle_threshold_min = 4, g.bundle_threshold_max = 8, g.bundle_threshold_step = 4;
    g.bundle_timeframe_ms_min = 500, g.bundle_timeframe_ms_max = 2500, g.bundle_timeframe_ms_step = 500;
    g.take_profit_min = 10.0, g.take_profit_max = 100.0, g.take_profit_step = 10.0;
    g.stop_loss_min = 5.0, g.stop_loss_max = 25.0, g.stop_loss_step = 5.0;
    g.min_liquidity_min = 2000.0, g.min_liquidity_max = 8000.0, g.min_liquidity_step = 2000.0;
    g.min_volume_24h_min = 0.0, g.min_volume_24h_max = 400.0, g.min_volume_24h_step = 100.0;
    g.min_buy_sell_ratio_min = 0.5, g.min_buy_sell_ratio_max = 1.0, g.min_buy_sell_ratio_step = 0.5;
    return g;
}

// The history, or null with the load's error.
core::Task<std::shared_ptr<const bt::History>> load(dp::DatabasePool& pool, std::string* error) {
    auto loading = bt::load_history(pool);
    auto history = co_await std::move(loading);
    if (!history) {
        *error = history.error();
        co_return nullptr;
    }
    co_return std::make_shared<bt::History>(std::move(history).value());
}

// The time the page's own parser takes to read an answer: JSON.parse in node
// over the text written to `file`, in ms; below 0 when node cannot run it.
double node_parse_ms(const std::filesystem::path& file, const std::string& text) {
    {
        std::ofstream out(file, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const std::string command =
        "node --max-old-space-size=8192 -e \"const t=require('fs').readFileSync(process.argv[1],'utf8');"
        "const s=process.hrtime.bigint();const v=JSON.parse(t);"
        "console.log(Number(process.hrtime.bigint()-s)/1e6, v.length)\" '" + file.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1.0;
    double ms = -1.0;
    unsigned long long length = 0;
    if (std::fscanf(pipe, "%lf %llu", &ms, &length) != 2) ms = -1.0;
    pclose(pipe);
    std::filesystem::remove(file);
    return ms;
}

// A grid through the optimiser's walk, its answer text and the page's read of
// it, or its refusal.
void run_grid(const char* name, const bt::OptimizationParams& grid, const std::shared_ptr<const bt::History>& history,
              const std::shared_ptr<bt::SearchThreads>& threads, const bt::SearchLimits& limits,
              const std::filesystem::path& scratch, double* per_set_seconds) {
    const auto total = bt::calculate_total_combinations(grid);
    if (auto checked = bt::check_grid(grid); !checked) {
        std::printf("%-12s refused: %s\n", name, checked.error().c_str());
        return;
    }
    reset_peak();
    const auto started = Clock::now();
    auto results = bt::walk_grid(grid, history, total, nullptr, *threads, started, limits);
    const double walked = seconds(started);
    if (!results) {
        std::printf("%-12s %llu sets computed and refused in %.3f s, peak RSS %.0f MB: %s\n", name,
                    static_cast<unsigned long long>(total), walked, status_mb("VmHWM:"), results.error().c_str());
        if (per_set_seconds) *per_set_seconds = walked / static_cast<double>(std::max<std::uint64_t>(total, 1));
        return;
    }
    const auto writing = Clock::now();
    const std::string text = bt::answer_json_text(*results);
    const double written = seconds(writing);
    // The agent's part ends with the text; the page's read is its own.
    const double agent_peak = status_mb("VmHWM:");
    const auto reading = Clock::now();
    const bool parsed = static_cast<bool>(core::parse_json(text));
    const double read = seconds(reading);
    const double node_ms = node_parse_ms(scratch, text);
    char node_read[32] = "(node did not run)";
    if (node_ms >= 0.0) std::snprintf(node_read, sizeof node_read, "%.3f s", node_ms / 1e3);
    std::printf("%-12s %zu sets in %.3f s (%.2f µs a set), best P&L %.6f SOL, peak RSS %.0f MB with the answer's "
                "text; answer %.1f MB (%zu bytes, %zu token lists) written in %.3f s; read by nlohmann in %.3f s%s, "
                "by node's JSON.parse in %s\n",
                name, results->size(), walked, walked * 1e6 / static_cast<double>(std::max<std::size_t>(results->size(), 1)),
                results->empty() ? 0.0 : results->rows().front().figures.total_pnl, agent_peak,
                static_cast<double>(text.size()) / 1e6, text.size(), results->list_count(), written, read,
                parsed ? "" : " (unreadable!)", node_read);
    if (per_set_seconds) *per_set_seconds = walked / static_cast<double>(std::max<std::size_t>(results->size(), 1));
}

}  // namespace

int main(int argc, char** argv) {
    bt::SeededFeed feed{.tokens = 1000, .trades_per_token = 2000, .seed = 20240607};
    std::uint64_t reference_sets = 0;  // 0: the whole quick grid
    bool large = true;
    bt::SearchLimits limits;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto next = [&]() -> std::uint64_t { return i + 1 < argc ? std::strtoull(argv[++i], nullptr, 10) : 0; };
        if (arg == "--tokens") feed.tokens = static_cast<std::uint32_t>(next());
        else if (arg == "--trades") feed.trades_per_token = static_cast<std::uint32_t>(next());
        else if (arg == "--seed") feed.seed = next();
        else if (arg == "--reference-sets") reference_sets = next();
        else if (arg == "--no-large-grid") large = false;
        else if (arg == "--answer-limit-mb") limits.max_answer_bytes = next() << 20;
        else {
            std::fprintf(stderr,
                         "usage: backtest_scale [--tokens N] [--trades N] [--seed N] [--reference-sets N] "
                         "[--no-large-grid] [--answer-limit-mb N]\n");
            return 2;
        }
    }
    std::printf("load average %s; %u cores; %u search workers\n", load_average().c_str(),
                std::thread::hardware_concurrency(), bt::search_workers({}));

    // The store, untimed.
    vexarin::bench::TempDir dir;
    const auto file = dir.path() / "vexarin.db";
    std::uint64_t rows = 0;
    {
        auto opened = db::Database::open(file);
        if (!opened) {
            std::fprintf(stderr, "open: %s\n", opened.error().c_str());
            return 1;
        }
        std::vector<vexarin::model::RawTransaction> batch;
        std::string failure;
        auto flush = [&] {
            if (batch.empty() || !failure.empty()) return;
            if (auto stored = db::insert_raw_transactions_batch(*opened, batch); !stored) failure = stored.error();
            batch.clear();
        };
        bt::seeded_feed_trades(feed, [&](const db::FeedTradeCells& c) {
            vexarin::model::RawTransaction t;
            t.signature = "sig" + std::to_string(rows++);
            t.mint = std::string(c.mint);
            t.trader_public_key = std::string(c.trader_public_key);
            t.tx_type = std::string(c.tx_type);
            t.token_amount = 1000.0;
            t.sol_amount = c.sol_amount;
            t.v_tokens_in_bonding_curve = 1e9;
            t.v_sol_in_bonding_curve = c.v_sol_in_bonding_curve;
            t.price = c.price;
            t.market_cap_sol = c.market_cap_sol;
            t.pool = "pump";
            t.timestamp = c.timestamp;
            t.comprehensive_score = c.comprehensive_score;
            batch.push_back(std::move(t));
            if (batch.size() == 5'000) flush();
        });
        flush();
        if (!failure.empty()) {
            std::fprintf(stderr, "store: %s\n", failure.c_str());
            return 1;
        }
    }
    std::printf("stored %llu rows (%u tokens × %u trades, seed %llu); peak RSS %.0f MB\n",
                static_cast<unsigned long long>(rows), feed.tokens, feed.trades_per_token,
                static_cast<unsigned long long>(feed.seed), status_mb("VmHWM:"));

    vexarin::bench::Runtime runtime(2);
    dp::PoolServices services;
    services.executor = runtime.io().get_executor();
    auto created = dp::DatabasePool::create(file, std::move(services));
    if (!created) {
        std::fprintf(stderr, "pool: %s\n", created.error().c_str());
        return 1;
    }
    auto pool = std::move(*created);

    auto loading = Clock::now();
    std::string error;
    const auto history = runtime.run(load(*pool, &error));
    if (!history) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("history load %zu rows in %.3f s; RSS %.0f MB, peak %.0f MB\n", history->size(), seconds(loading),
                status_mb("VmRSS:"), status_mb("VmHWM:"));

    const auto quick = bt::quick_grid();
    bt::StrategyConfig one;
    one.entry_score = 50.0, one.bundle_threshold = 5, one.bundle_timeframe_ms = 1000;
    one.take_profit_pct = 60.0, one.stop_loss_pct = 20.0, one.min_liquidity_usd = 6000.0;
    one.min_volume_24h = 5.0, one.min_buy_sell_ratio = 1.0;
    const auto simulating = Clock::now();
    const auto trades = bt::simulate_trades(one, *history);
    const auto single = bt::result_of(one, trades);
    std::printf("one set      %.2f ms: %llu trades, P&L %.6f SOL, max drawdown %.6f SOL\n", seconds(simulating) * 1e3,
                static_cast<unsigned long long>(single.total_trades), single.total_pnl, single.max_drawdown);

    auto threads = std::make_shared<bt::SearchThreads>();
    double optimised = 0.0;
    const auto scratch = dir.path() / "answer.json";
    run_grid("quick grid", quick, history, threads, limits, scratch, &optimised);
    if (large) run_grid("large grid", large_grid(), history, threads, limits, scratch, nullptr);

    // The plain loop: the same simulation one set after the other.
    std::uint64_t done = 0;
    double best = std::numeric_limits<double>::lowest();
    const auto referencing = Clock::now();
    bt::StrategyConfig c;
    const auto& g = quick;
    for (c.entry_score = g.entry_score_min; c.entry_score <= g.entry_score_max; c.entry_score += g.entry_score_step)
    for (c.bundle_threshold = g.bundle_threshold_min; c.bundle_threshold <= g.bundle_threshold_max; c.bundle_threshold += g.bundle_threshold_step)
    for (c.bundle_timeframe_ms = g.bundle_timeframe_ms_min; c.bundle_timeframe_ms <= g.bundle_timeframe_ms_max; c.bundle_timeframe_ms += g.bundle_timeframe_ms_step)
    for (c.take_profit_pct = g.take_profit_min; c.take_profit_pct <= g.take_profit_max; c.take_profit_pct += g.take_profit_step)
    for (c.stop_loss_pct = g.stop_loss_min; c.stop_loss_pct <= g.stop_loss_max; c.stop_loss_pct += g.stop_loss_step)
    for (c.min_liquidity_usd = g.min_liquidity_min; c.min_liquidity_usd <= g.min_liquidity_max; c.min_liquidity_usd += g.min_liquidity_step)
    for (c.min_volume_24h = g.min_volume_24h_min; c.min_volume_24h <= g.min_volume_24h_max; c.min_volume_24h += g.min_volume_24h_step)
    for (c.min_buy_sell_ratio = g.min_buy_sell_ratio_min; c.min_buy_sell_ratio <= g.min_buy_sell_ratio_max; c.min_buy_sell_ratio += g.min_buy_sell_ratio_step) {
        if (reference_sets != 0 && done == reference_sets) goto finished;
        best = std::max(best, bt::simulate_strategy(c, *history).total_pnl);
        ++done;
    }
finished:
    const double referenced = seconds(referencing);
    const double per_set = referenced / static_cast<double>(std::max<std::uint64_t>(done, 1));
    std::printf("reference    %llu sets of the quick grid in %.3f s (%.2f µs a set)%s; the optimiser is %.1f× faster a set\n",
                static_cast<unsigned long long>(done), referenced, per_set * 1e6,
                reference_sets == 0 ? "" : " (its first sets only)", optimised > 0.0 ? per_set / optimised : 0.0);
    if (reference_sets == 0) std::printf("reference best P&L %.6f SOL\n", best);
    std::printf("load average %s\n", load_average().c_str());
    return 0;
}
