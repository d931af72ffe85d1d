// Opening the main database runs at every start (first open: the whole schema
// set-up; later opens by the pool's workers: connection settings only). The
// fixture holds 100,000 trades, built once per process in a temp directory.
#include <benchmark/benchmark.h>
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "database/database.hpp"

namespace {

namespace fs = std::filesystem;
using vexarin::database::Database;

constexpr int kTrades = 100'000;

class Fixture {
public:
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "vexarin-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir_ = pattern;
        file_ = dir_ / "vexarin.db";
        {
            auto db = Database::open(file_);
            if (!db) std::abort();
        }
        SQLite::Database raw(file_, SQLite::OPEN_READWRITE);
        SQLite::Transaction tx(raw);
        SQLite::Statement insert(raw,
                                 "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, sell_price, "
                                 "open_date, close_date, status, max_change_pct, change_pct, pnl, steps_json, "
                                 "final_change_pct, final_pnl, final_max_change_pct, close_reason) VALUES "
                                 "(?1, ?2, 'SYM', 'Token name', 0.1, ?3, ?4, ?5, ?6, ?7, 12.5, ?8, ?9, "
                                 "'[{\"id\":\"tp1\",\"status\":\"pending\"}]', ?8, ?9, 12.5, ?10)");
        for (int i = 0; i < kTrades; ++i) {
            const bool open = i % 20 == 0;  // 5 % still open
            const double buy = 0.000001 * (1 + i % 97);
            const double sell = buy * 1.1;
            insert.bind(1, "trade-" + std::to_string(i));
            insert.bind(2, "mint-" + std::to_string(i % 5000) + "pump");
            insert.bind(3, buy);
            if (open) insert.bind(4); else insert.bind(4, sell);
            insert.bind(5, static_cast<int64_t>(1'700'000'000'000LL + i * 60'000LL));
            if (open) insert.bind(6); else insert.bind(6, static_cast<int64_t>(1'700'000'000'000LL + i * 60'000LL + 30'000));
            insert.bind(7, open ? "open" : "closed");
            if (open) insert.bind(8); else insert.bind(8, 10.0);
            if (open) insert.bind(9); else insert.bind(9, 0.01);
            if (open) insert.bind(10); else insert.bind(10, "Take Profit");
            insert.exec();
            insert.reset();
        }
        tx.commit();
        raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& file() const { return file_; }

private:
    fs::path dir_;
    fs::path file_;
};

const Fixture& fixture() {
    static Fixture f;
    return f;
}

// A new process's first open: the whole set-up runs on the populated file.
void BM_FirstOpen(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        vexarin::database::forget_schema_setups_for_testing();
        auto db = Database::open(f.file());
        if (!db) state.SkipWithError(db.error().c_str());
        benchmark::DoNotOptimize(db);
    }
}
BENCHMARK(BM_FirstOpen)->Unit(benchmark::kMillisecond);

// A worker's open after the set-up: file, connection and pragmas only.
void BM_Reopen(benchmark::State& state) {
    const auto& f = fixture();
    {
        auto first = Database::open(f.file());
        if (!first) state.SkipWithError(first.error().c_str());
    }
    const bool reading = state.range(0) != 0;
    for (auto _ : state) {
        auto db = Database::open(f.file(), {.reading = reading});
        if (!db) state.SkipWithError(db.error().c_str());
        benchmark::DoNotOptimize(db);
    }
}
BENCHMARK(BM_Reopen)->Arg(0)->Arg(1)->ArgNames({"reading"})->Unit(benchmark::kMicrosecond);

}  // namespace
