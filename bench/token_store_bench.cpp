// The token store's hot paths. The feed stores every trade (batch inserts on
// the write worker) and, for every trade, the cache re-reads that token's
// newest trades and figures on the read worker.
//
// The file holds VEXARIN_BENCH_ROWS trades (default 1,000,000) of 1,000 mints,
// interleaved in time as a live feed delivers them. It is built once per
// process: by the insert benchmark when it runs (timed), otherwise untimed
// before the first read benchmark. The same goes for a second file with the
// older rowid layout, which one read variant compares against.
//
//   VEXARIN_BENCH_ROWS=100000 ./token_store_bench        # a quick run
//   VEXARIN_BENCH_FILE=/tmp/trades.db ./token_store_bench --benchmark_filter=-Insert
//       # the read benchmarks on a file kept between runs (built on the first;
//       # the older-layout variant always builds its own)
#include <benchmark/benchmark.h>
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/number_text.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "short_names.hpp"

namespace {

using vexarin::database::Database;
using model::RawTransaction;

constexpr std::int64_t kDefaultRows = 1'000'000;
constexpr int kMints = 1'000;
constexpr std::size_t kBatch = 1'000;
constexpr std::int64_t kStart = 1'700'000'000'000;
constexpr const char* kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

std::int64_t row_count() {
    if (const char* text = std::getenv("VEXARIN_BENCH_ROWS")) {
        if (auto rows = vexarin::core::parse_i64(text); rows && *rows > 0) return *rows;
    }
    return kDefaultRows;
}

// Deterministic base58 text of the given length: signatures are 88
// characters, mints 44, spread over the key space as real ones are.
std::string base58(std::uint64_t seed, std::size_t length) {
    std::string text(length, '1');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
    for (auto& c : text) {
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDULL;
        x ^= x >> 29;
        c = kBase58[x % 58];
    }
    return text;
}

std::string mint_name(int index) { return base58(1'000'000'000ULL + static_cast<std::uint64_t>(index), 40) + "pump"; }

RawTransaction trade(std::int64_t i) {
    RawTransaction t;
    t.signature = base58(static_cast<std::uint64_t>(i), 88);
    // A cheap mix, so consecutive trades hit different mints.
    t.mint = mint_name(static_cast<int>((static_cast<std::uint64_t>(i) * 7919ULL) % kMints));
    t.trader_public_key = base58(2'000'000'000ULL + static_cast<std::uint64_t>(i % 5'000), 44);
    t.tx_type = i % 3 == 0 ? "sell" : "buy";
    t.token_amount = 1'000.0 + static_cast<double>(i % 100'000);
    t.sol_amount = 0.01 + static_cast<double>(i % 500) / 100.0;
    t.v_tokens_in_bonding_curve = 1e9 - static_cast<double>(i % 1'000'000);
    t.v_sol_in_bonding_curve = 30.0 + static_cast<double>(i % 80);
    t.price = 2.8e-8 * (1.0 + static_cast<double>(i % 977) / 977.0);
    t.market_cap_sol = t.price * 1e9;
    t.pool = "pump";
    t.timestamp = kStart + i * 10;  // 100 trades a second across all mints
    if (i % 4 != 0) t.comprehensive_score = static_cast<double>(i % 100);
    t.block = 250'000'000 + i / 20;
    return t;
}

// raw_transactions as files made before the clustering hold it: a rowid
// table with the same columns and indexes.
constexpr const char* kOlderLayout =
    "DROP TABLE raw_transactions;"
    "CREATE TABLE raw_transactions (signature TEXT PRIMARY KEY, mint TEXT NOT NULL,"
    " trader_public_key TEXT NOT NULL, tx_type TEXT NOT NULL, token_amount REAL NOT NULL,"
    " sol_amount REAL NOT NULL, v_tokens_in_bonding_curve REAL NOT NULL, v_sol_in_bonding_curve REAL NOT NULL,"
    " price REAL NOT NULL, market_cap_sol REAL NOT NULL, pool TEXT NOT NULL, timestamp INTEGER NOT NULL,"
    " inserted_at INTEGER, comprehensive_score REAL, block INTEGER);"
    "CREATE INDEX idx_raw_transactions_mint ON raw_transactions(mint);"
    "CREATE INDEX idx_raw_transactions_timestamp ON raw_transactions(timestamp);"
    "CREATE INDEX idx_raw_transactions_mint_timestamp ON raw_transactions(mint, timestamp)";

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vexarin-token-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Stores `rows` trades in batches through the store; false on a failure.
bool fill(Database& db, std::int64_t rows, benchmark::State* state) {
    std::vector<RawTransaction> batch;
    batch.reserve(kBatch);
    for (std::int64_t i = 0; i < rows;) {
        if (state) state->PauseTiming();
        batch.clear();
        for (; i < rows && batch.size() < kBatch; ++i) batch.push_back(trade(i));
        if (state) state->ResumeTiming();
        auto stored = vexarin::database::insert_raw_transactions_batch(db, batch);
        if (!stored || *stored != batch.size()) {
            if (state) state->SkipWithError(stored ? "a trade was skipped" : stored.error().c_str());
            return false;
        }
    }
    return true;
}

// A populated file the read benchmarks share: the clustered layout, or the
// older rowid layout for comparison.
struct Populated {
    TempDir dir;
    fs::path file;
};

enum Layout : int { clustered = 0, older_rowid = 1 };

std::unique_ptr<Populated>& populated_slot(Layout layout) {
    static std::unique_ptr<Populated> slots[2];
    return slots[layout];
}

// A new file of the given layout, still empty.
core::Result<Database> create(Populated& target, Layout layout) {
    auto db = Database::open(target.file);
    if (!db) return db.take_error();
    if (layout == older_rowid) db->connection().exec(kOlderLayout);
    return db;
}

const Populated& populated(Layout layout) {
    auto& slot = populated_slot(layout);
    if (!slot) {
        auto fresh = std::make_unique<Populated>();
        fresh->file = fresh->dir.path() / "vexarin.db";
        // A kept file (see the top of this file) is read as it is.
        const char* kept = layout == clustered ? std::getenv("VEXARIN_BENCH_FILE") : nullptr;
        if (kept) fresh->file = kept;
        if (kept && fs::exists(fresh->file)) {
            if (!Database::open(fresh->file)) std::abort();
        } else {
            auto db = create(*fresh, layout);
            if (!db || !fill(*db, row_count(), nullptr)) std::abort();
        }
        slot = std::move(fresh);
    }
    return *slot;
}

// ---------------------------------------------------------------- writes

// The write worker storing feed trades, 1,000 per batch, into an empty file
// until it holds the full row count: as the schema makes it (clustered by
// mint and time, the lookups by mint served by the key), and with the older
// rowid layout and its separate indexes. Each leaves its file to the read
// benchmarks.
void BM_InsertBatches(benchmark::State& state) {
    const std::int64_t rows = row_count();
    const auto layout = static_cast<Layout>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<Populated>();
        target->file = target->dir.path() / "vexarin.db";
        auto db = create(*target, layout);
        if (!db) {
            state.SkipWithError(db.error().c_str());
            return;
        }
        state.ResumeTiming();
        if (!fill(*db, rows, &state)) return;
        state.PauseTiming();
        if (!populated_slot(layout)) populated_slot(layout) = std::move(target);
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InsertBatches)
    ->Arg(clustered)
    ->Arg(older_rowid)
    ->ArgNames({"older_rowid_layout"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// ---------------------------------------------------------------- per-token reads

// The read worker's connection on a populated file.
Database& reader(Layout layout) {
    static std::unique_ptr<Database> readers[2];
    auto& db = readers[layout];
    if (!db) {
        auto opened = Database::open(populated(layout).file, {.reading = true});
        if (!opened) std::abort();
        db = std::make_unique<Database>(std::move(opened).value());
    }
    return *db;
}

template <typename Read>
void per_mint(benchmark::State& state, Read read, Layout layout = clustered) {
    auto& db = reader(layout);
    std::vector<std::string> mints;
    for (int i = 0; i < kMints; ++i) mints.push_back(mint_name(i));
    std::size_t next = 0;
    std::int64_t items = 0;
    for (auto _ : state) {
        const std::string& mint = mints[next++ % mints.size()];
        items += read(db, mint);
    }
    state.SetItemsProcessed(items);
    state.counters["rows_per_read"] =
        static_cast<double>(items) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

// The feed's per-trade read: the newest 5,000 trades of the token. Arg 1
// reads the older rowid layout instead, for comparison.
void BM_RecentTransactionsByMint(benchmark::State& state) {
    per_mint(
        state,
        [&](Database& db, const std::string& mint) -> std::int64_t {
            auto rows = vexarin::database::get_recent_transactions_by_mint(db, mint, 5'000, true);
            if (!rows) state.SkipWithError(rows.error().c_str());
            return rows ? static_cast<std::int64_t>(rows->size()) : 0;
        },
        static_cast<Layout>(state.range(0)));
}
BENCHMARK(BM_RecentTransactionsByMint)
    ->Arg(clustered)
    ->Arg(older_rowid)
    ->ArgNames({"older_rowid_layout"})
    ->Unit(benchmark::kMicrosecond);

// The cache's rebuild of one token: every trade, oldest first.
void BM_AllTransactionsForMint(benchmark::State& state) {
    per_mint(state, [&](Database& db, const std::string& mint) -> std::int64_t {
        auto rows = vexarin::database::get_all_transactions_for_mint(db, mint);
        if (!rows) state.SkipWithError(rows.error().c_str());
        return rows ? static_cast<std::int64_t>(rows->size()) : 0;
    });
}
BENCHMARK(BM_AllTransactionsForMint)->Unit(benchmark::kMicrosecond);

void BM_PriceStats(benchmark::State& state) {
    per_mint(state, [&](Database& db, const std::string& mint) -> std::int64_t {
        auto stats = vexarin::database::get_token_price_stats(db, mint);
        if (!stats || !stats->has_value()) state.SkipWithError("no price stats");
        return 1;
    });
}
BENCHMARK(BM_PriceStats)->Unit(benchmark::kMicrosecond);

void BM_PriceChange(benchmark::State& state) {
    per_mint(state, [&](Database& db, const std::string& mint) -> std::int64_t {
        auto change = vexarin::database::get_token_price_change(db, mint);
        if (!change) state.SkipWithError(change.error().c_str());
        return 1;
    });
}
BENCHMARK(BM_PriceChange)->Unit(benchmark::kMicrosecond);

void BM_TransactionTimestamps(benchmark::State& state) {
    per_mint(state, [&](Database& db, const std::string& mint) -> std::int64_t {
        auto span = vexarin::database::get_token_transaction_timestamps(db, mint);
        if (!span || !span->has_value()) state.SkipWithError("no timestamps");
        return 1;
    });
}
BENCHMARK(BM_TransactionTimestamps)->Unit(benchmark::kMicrosecond);

}  // namespace
