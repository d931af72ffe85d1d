// RSI, Bollinger bands and OBV from stored trades, and the candle series.
#include "database/stored_indicators.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "database/row_cells.hpp"
#include "database/statement_cells.hpp"
#include "indicators/bollinger.hpp"
#include "indicators/rsi.hpp"
#include "database/sql.hpp"

namespace vexarin::database {
namespace {

constexpr std::size_t kRsiPeriod = 14;
// 14 price changes need 15 prices, because each change lies between two neighbours.
constexpr std::size_t kRsiMinimum = kRsiPeriod + 1;
constexpr std::size_t kBollingerPeriod = 20;
constexpr double kBollingerWidth = 2.0;
// The limit counts trades, not buckets: 64 trades crowded into ten buckets give a series of ten
// prices, so a bucketed RSI can come back empty although older trades are stored.
constexpr std::int64_t kRsiRowLimit = 64;
constexpr std::int64_t kBollingerRowLimit = 70;
// Trades of one second merge into a single OBV point, so reading only as many rows as the period
// could leave fewer points than the average spans. The extra rows widen that margin without
// guaranteeing it.
constexpr std::int64_t kObvExtraRows = 50;

struct PriceRow {
    std::int64_t timestamp = 0;
    double price = 0.0;
    double sol_amount = 0.0;
};

// Outer error: the statement could not be prepared or bound. Empty rows:
// a row could not be read, which the indicators treat as "no value".
using Rows = core::Result<std::optional<std::vector<PriceRow>>>;

// Runs a query whose columns are (timestamp, price[, sol_amount]) and gives
// its rows in the order SQLite returns them.
template <typename Bind>
Rows read_rows(Database& db, const char* statement, Bind bind, bool with_amount) {
    // Held in an optional so that preparing and binding sit in their own try block, apart from the
    // stepping below. The two stages report failure differently: the first as an error, the second
    // as an empty value.
    std::optional<SQLite::Statement> q;
    try {
        q.emplace(db.connection(), statement);
        bind(*q);
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    std::vector<PriceRow> rows;
    try {
        while (q->executeStep()) {
            const StatementCells cells(*q);
            auto timestamp = read_integer_cell(cells, 0);
            auto price = read_real_cell(cells, 1);
            // One unreadable cell discards the whole result instead of skipping its row, so an
            // indicator is never computed over a series with a silent gap.
            if (!timestamp || !price) return std::optional<std::vector<PriceRow>>{};
            PriceRow row{*timestamp, *price, 0.0};
            if (with_amount) {
                auto amount = read_real_cell(cells, 2);
                if (!amount) return std::optional<std::vector<PriceRow>>{};
                row.sol_amount = *amount;
            }
            rows.push_back(row);
        }
    } catch (const std::exception&) {
        // A failure halfway through the rows drops those already collected. A partial list would
        // otherwise look like a token with few trades.
        return std::optional<std::vector<PriceRow>>{};
    }
    return std::optional<std::vector<PriceRow>>(std::move(rows));
}

// Descending order together with the limit is what selects the newest trades; ascending order
// would pick the oldest ones. The rows therefore arrive newest first, and price_series turns them
// round.
Rows newest_prices(Database& db, std::string_view mint, std::int64_t limit) {
    return read_rows(
        db, "SELECT timestamp, price FROM raw_transactions\nWHERE mint = ?1\nORDER BY timestamp DESC\nLIMIT ?2",
        [&](SQLite::Statement& q) {
            q.bind(1, std::string(mint));
            q.bind(2, limit);
        },
        false);
}

// Whole seconds of a millisecond time, rounding toward the past so that a
// second is always the same 1000 ms span, before 1970 too.
std::int64_t second_of(std::int64_t millis) {
    std::int64_t s = millis / 1000;
    // Integer division truncates toward zero, so negative times need a step down: -1500 gives -1
    // with remainder -500 and becomes -2, while -2000 has no remainder and stays -2.
    if (millis % 1000 < 0) --s;
    return s;
}

// Oldest first. With a bucket length, the newest price of each non-empty
// bucket, buckets in ascending order.
std::vector<double> price_series(const std::vector<PriceRow>& newest_first, std::uint64_t bucket_seconds) {
    std::vector<double> series;
    if (bucket_seconds == 0) {
        series.reserve(newest_first.size());
        for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) series.push_back(it->price);
        return series;
    }
    // 128-bit keys: any 64-bit second and bucket length stay exact.
    const auto bucket = static_cast<__int128>(bucket_seconds);
    std::map<__int128, double> buckets;
    // Walking from oldest to newest lets each later trade overwrite its bucket's entry, which
    // leaves the newest price in place. The map's key order then yields the buckets by time,
    // whatever order they were filled in.
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
        const __int128 s = second_of(it->timestamp);
        __int128 offset = s % bucket;
        // The remainder takes the sign of the second, so it is lifted into the range from 0 to the
        // bucket length. With 60-second buckets, second 125 has offset 5 and key 120, and second
        // -5 has offset 55 and key -60.
        if (offset < 0) offset += bucket;
        buckets[s - offset] = it->price;
    }
    series.reserve(buckets.size());
    for (const auto& [key, price] : buckets) series.push_back(price);
    return series;
}

// The band of 20 consecutive values, `width` deviations either side of their mean.
BollingerBands bands_of(const indicators::MeanDeviation& m) {
    // The values fill BollingerBands by position, so they must follow its field order: upper,
    // middle, lower. A mean of 10 with a deviation of 1.5 gives 13, 10 and 7.
    return {m.mean + kBollingerWidth * m.deviation, m.mean, m.mean - kBollingerWidth * m.deviation};
}

BollingerBands band_of_window(std::span<const double> values) { return bands_of(indicators::mean_and_deviation(values)); }

std::vector<double> closes_of(std::span<const model::OHLCVData> candles) {
    std::vector<double> closes;
    closes.reserve(candles.size());
    for (const auto& c : candles) closes.push_back(c.close);
    return closes;
}

}  // namespace

core::Result<std::optional<double>> calculate_rsi_dynamic(Database& db, std::string_view mint,
                                                          std::uint64_t bucket_seconds) {
    auto rows = newest_prices(db, mint, kRsiRowLimit);
    if (!rows) return rows.take_error();
    // The outer result was checked above; this looks at the inner optional, which is empty when a
    // row could not be read. Dereferencing it further down relies on this test.
    if (!*rows || (*rows)->size() < kRsiMinimum) return std::optional<double>{};
    const auto series = price_series(**rows, bucket_seconds);
    // Bucketing can only shrink the series, so the count is tested again. Without this, last()
    // could be asked for more elements than the span holds, which is undefined behaviour.
    if (series.size() < kRsiMinimum) return std::optional<double>{};
    return std::optional<double>(indicators::rsi_of_window(std::span(series).last(kRsiMinimum)));
}

core::Result<std::optional<BollingerBands>> calculate_bollinger_bands_dynamic(Database& db, std::string_view mint,
                                                                              std::uint64_t bucket_seconds) {
    auto rows = newest_prices(db, mint, kBollingerRowLimit);
    if (!rows) return rows.take_error();
    if (!*rows || (*rows)->size() < kBollingerPeriod) return std::optional<BollingerBands>{};
    const auto series = price_series(**rows, bucket_seconds);
    if (series.size() < kBollingerPeriod) return std::optional<BollingerBands>{};
    // Only the newest 20 prices enter the bands. Of 70 unbucketed trades the first 50 are ignored,
    // and the series must stay alive during the call because the span merely points into it.
    return std::optional<BollingerBands>(band_of_window(std::span(series).last(kBollingerPeriod)));
}

core::Result<std::optional<indicators::ObvPoint>> calculate_obv_for_token(Database& db, std::string_view mint,
                                                                          std::size_t ma_period) {
    using Point = std::optional<indicators::ObvPoint>;
    // A period beyond what SQLite can count reads every row.
    const std::int64_t limit =
        ma_period > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max() - kObvExtraRows)
            ? std::numeric_limits<std::int64_t>::max()
            : static_cast<std::int64_t>(ma_period) + kObvExtraRows;
    auto rows = read_rows(
        db,
        "SELECT timestamp, price, sol_amount FROM raw_transactions\n"
        "WHERE mint = ?1 AND (tx_type = 'buy' OR tx_type = 'sell')\nORDER BY timestamp DESC\nLIMIT ?2",
        [&](SQLite::Statement& q) {
            q.bind(1, std::string(mint));
            q.bind(2, limit);
        },
        true);
    if (!rows) return rows.take_error();
    // "Fewer than P + 1 rows", written so that no period can overflow it.
    if (!*rows || (*rows)->size() <= ma_period) return Point{};

    // On-balance volume is a running total that depends on the order of its closes, so the seconds
    // go in oldest first. The total starts at the oldest row read, not at the token's first trade.
    indicators::ObvCalculator calculator(ma_period);
    Point last;
    const auto& newest_first = **rows;
    auto it = newest_first.rbegin();
    while (it != newest_first.rend()) {
        const std::int64_t second = second_of(it->timestamp);
        double close = 0.0;
        double volume = 0.0;
        // Gathers the consecutive trades of one second and advances the outer loop's iterator.
        // Trades at 5000, 5400 and 5900 ms with prices 1, 2, 3 and amounts 0.5, -0.2, 0.3 form one
        // point with close 3 and volume 1.0.
        for (; it != newest_first.rend() && second_of(it->timestamp) == second; ++it) {
            close = it->price;
            volume += std::fabs(it->sol_amount);
        }
        // Each call replaces the previous point, so the one from the newest second is returned.
        // The earlier calls still matter, because they build up the calculator's state.
        last = calculator.add_data(close, volume);
    }
    return last;
}

std::optional<std::vector<double>> calculate_rsi_from_ohlcv(std::span<const model::OHLCVData> candles) {
    if (candles.size() < kRsiMinimum) return std::nullopt;
    // The closes are passed on in the order given, so the candles must already be oldest first;
    // nothing here sorts them.
    return indicators::rsi_of_windows(closes_of(candles), kRsiPeriod);
}

std::optional<std::vector<model::BollingerEntry>> calculate_bollinger_from_ohlcv(std::span<const model::OHLCVData> candles) {
    if (candles.size() < kBollingerPeriod) return std::nullopt;
    const auto windows = indicators::mean_and_deviation_of_windows(closes_of(candles), kBollingerPeriod);
    std::vector<model::BollingerEntry> out;
    out.reserve(windows.size());
    for (const indicators::MeanDeviation& m : windows) {
        const BollingerBands b = bands_of(m);
        // BollingerEntry takes the lower band first, the reverse of BollingerBands, so the fields
        // are named one by one rather than copied across in order.
        out.push_back({b.lower, b.middle, b.upper});
    }
    return out;
}

}  // namespace vexarin::database
