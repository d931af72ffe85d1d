// A main database file holding 100,000 trades (5 % open, the rest closed,
// over 5,000 mints), built once per benchmark process in a temp directory.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "database/database.hpp"

namespace vexarin::bench {

namespace fs = std::filesystem;
using vexarin::database::Database;

// Creates the trades table by opening the file once through Database, then fills it over a raw
// SQLite connection in one transaction. The benchmarks share that one file through
// trade_file_fixture(), so one that changes rows has to put them back before the next one reads.
// The directory goes away when the static fixture is destroyed at exit.
inline constexpr int kTrades = 100'000;
// Every OPEN_TRADE_EVERY-th trade ("trade-0", "trade-20", …) is open.
inline constexpr int OPEN_TRADE_EVERY = 20;

class TradeFileFixture {
public:
    TradeFileFixture() {
        // mkdtemp overwrites the X's in place, so the pattern has to be a writable string and
        // holds the real directory name afterwards.
        std::string pattern = (fs::temp_directory_path() / "vexarin-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir_ = pattern;
        file_ = dir_ / "vexarin.db";
        {
            // The INSERT below relies on the trades table this open leaves behind; the scope
            // closes the connection before the raw one starts writing.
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
            const bool open = i % OPEN_TRADE_EVERY == 0;
            const double buy = 0.000001 * (1 + i % 97);
            const double sell = buy * 1.1;
            insert.bind(1, "trade-" + std::to_string(i));
            insert.bind(2, "mint-" + std::to_string(i % 5000) + "pump");
            insert.bind(3, buy);
            // bind with only an index binds NULL. It must be explicit, since reset() keeps old
            // bindings and an open row would otherwise inherit the sell price of the closed row
            // before it.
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
        // Runs after the commit, because a checkpoint cannot complete inside the connection's own
        // write transaction.
        raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    ~TradeFileFixture() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& file() const { return file_; }

private:
    fs::path dir_;
    fs::path file_;
};

inline const TradeFileFixture& trade_file_fixture() {
    static TradeFileFixture f;
    return f;
}

}  // namespace vexarin::bench
