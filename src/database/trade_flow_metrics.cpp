// Buy/sell counts of stored feed trades, their refresh pass, the
// developer-sell check and the bundle count.
#include "database/trade_flow_metrics.hpp"

#include <SQLiteCpp/Statement.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "database/row_cells.hpp"
#include "database/statement_cells.hpp"
#include "database/sql.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::trade_flow"};

constexpr std::int64_t kMinuteMillis = 60'000;
constexpr std::int64_t kHourMillis = 3'600'000;
constexpr std::int64_t kMinMillis = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxMillis = std::numeric_limits<std::int64_t>::max();

// now - span, where a window reaching past the clock's range covers all time.
std::int64_t cutoff_before(std::int64_t now, std::int64_t span) {
    return core::checked_sub(now, span).value_or(span > 0 ? kMinMillis : kMaxMillis);
}

std::int32_t as_count(std::int64_t n) {
    if (n > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (n < 0) return 0;
    return static_cast<std::int32_t>(n);
}

// Runs a COUNT(*) statement. Only a statement that cannot be prepared is an
// error; a failed bind, step or read counts as 0.
template <typename Bind>
core::Result<std::int32_t> count_or_zero(Database& db, const char* statement, Bind bind) {
    std::optional<SQLite::Statement> q;
    try {
        q.emplace(db.connection(), statement);
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    try {
        bind(*q);
        if (!q->executeStep()) return 0;
        return as_count(q->getColumn(0).getInt64());
    } catch (const std::exception&) {
        return 0;
    }
}

core::Result<std::int32_t> count_side_since(Database& db, std::string_view mint, std::int64_t cutoff,
                                            const char* statement) {
    return count_or_zero(db, statement, [&](SQLite::Statement& q) {
        q.bind(1, std::string(mint));
        q.bind(2, cutoff);
    });
}

core::Result<std::int32_t> count_side(Database& db, std::string_view mint, const char* statement) {
    return count_or_zero(db, statement, [&](SQLite::Statement& q) { q.bind(1, std::string(mint)); });
}

void log_bundle_count(std::string_view mint, std::int64_t count, std::int64_t block) {
    const std::string_view m = core::short_id(mint);
    if (count > 99) {
        LOG.warn("🚨 EXTREME bundle count detected for token {}: {} BUY transactions in block {} "
                 "(MASSIVE SNIPER/RUG ATTACK)",
                 m, count, block);
    } else if (count >= 50) {
        LOG.warn("⚠️ HIGH bundle count for token {}: {} BUY transactions in block {} (likely coordinated attack)", m,
                 count, block);
    } else if (count >= 20) {
        LOG.info("📊 Moderate bundle count for token {}: {} BUY transactions in block {} (suspicious)", m, count,
                 block);
    } else if (count >= 10) {
        LOG.info("ℹ️ Low bundle count for token {}: {} BUY transactions in block {}", m, count, block);
    }
}

// Writes one mint's counts, every value after the mint as decimal text (the
// columns' affinity turns them back into numbers).
core::Status write_features(Database& db, std::string_view mint, const BuySellMetrics1m& minute,
                            const BuySellCounts& total, std::int64_t now) {
    const std::string values[] = {std::to_string(minute.buys),  std::to_string(minute.sells),
                                  core::format_float(minute.ratio), std::to_string(total.buys),
                                  std::to_string(total.sells), std::to_string(now)};
    auto bind_all = [&](SQLite::Statement& q) {
        q.bind(1, std::string(mint));
        for (int i = 0; i < 6; ++i) q.bind(i + 2, values[i]);
    };
    try {
        auto lent_update = db.statement("UPDATE token_features SET\nbuy_count_1m = ?2,\nsell_count_1m = ?3,\n"
                                 "buy_sell_ratio_1m = ?4,\ntotal_buy_count = ?5,\ntotal_sell_count = ?6,\n"
                                 "last_updated = ?7\nWHERE mint = ?1");
        SQLite::Statement& update = *lent_update;
        bind_all(update);
        if (update.exec() > 0) return {};
        auto lent_insert = db.statement("INSERT INTO token_features (\nmint, buy_count_1m, sell_count_1m, buy_sell_ratio_1m,\n"
                                 "total_buy_count, total_sell_count, last_updated\n) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        SQLite::Statement& insert = *lent_insert;
        bind_all(insert);
        insert.exec();
        return {};
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace

core::Result<BuySellMetrics1m> calculate_buy_sell_metrics_1m_at(Database& db, std::string_view mint,
                                                                std::int64_t now_ms) {
    const std::int64_t cutoff = cutoff_before(now_ms, kMinuteMillis);
    auto buys = count_side_since(db, mint, cutoff,
                                 "SELECT COUNT(*) FROM raw_transactions\n"
                                 "WHERE mint = ?1 AND timestamp > ?2 AND tx_type = 'buy'");
    if (!buys) return buys.take_error();
    auto sells = count_side_since(db, mint, cutoff,
                                  "SELECT COUNT(*) FROM raw_transactions\n"
                                  "WHERE mint = ?1 AND timestamp > ?2 AND tx_type = 'sell'");
    if (!sells) return sells.take_error();
    const double ratio = *sells > 0 ? static_cast<double>(*buys) / static_cast<double>(*sells)
                                    : static_cast<double>(*buys);
    return BuySellMetrics1m{*buys, *sells, ratio};
}

core::Result<BuySellCounts> calculate_total_buy_sell_counts(Database& db, std::string_view mint) {
    auto buys = count_side(db, mint, "SELECT COUNT(*) FROM raw_transactions\nWHERE mint = ?1 AND tx_type = 'buy'");
    if (!buys) return buys.take_error();
    auto sells = count_side(db, mint, "SELECT COUNT(*) FROM raw_transactions\nWHERE mint = ?1 AND tx_type = 'sell'");
    if (!sells) return sells.take_error();
    return BuySellCounts{*buys, *sells};
}

core::Status update_all_buy_sell_metrics_1m_at(Database& db, std::int64_t now_ms) {
    std::optional<SQLite::Statement> q;
    try {
        q.emplace(db.connection(), "SELECT DISTINCT mint FROM raw_transactions WHERE timestamp > ?1");
        q->bind(1, cutoff_before(now_ms, kHourMillis));
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    // The whole list first: the pass then writes without a read open.
    std::vector<std::string> mints;
    try {
        while (q->executeStep()) {
            auto mint = read_text_cell(StatementCells(*q), 0);
            if (mint) mints.push_back(std::move(*mint));
        }
    } catch (const std::exception& e) {
        LOG.warn("Buy/sell metrics: active token list cut short: {}", e.what());
    }
    q.reset();

    std::size_t processed = 0;
    std::size_t updated = 0;
    std::size_t failed = 0;
    std::string first_error;
    for (const auto& mint : mints) {
        ++processed;
        auto minute = calculate_buy_sell_metrics_1m_at(db, mint, now_ms);
        if (!minute) continue;
        auto total = calculate_total_buy_sell_counts(db, mint);
        if (!total) continue;
        auto written = write_features(db, mint, *minute, *total, now_ms);
        if (written) {
            ++updated;
        } else if (failed++ == 0) {
            first_error = written.error();
        }
    }
    if (updated > 0) {
        LOG.debug("Buy/sell metrics: {} tokens updated (from {} with recent activity)", updated, processed);
    }
    if (failed > 0) {
        LOG.warn("Buy/sell metrics: {} of {} tokens could not be written: {}", failed, processed, first_error);
    }
    return {};
}

core::Result<BuySellStep> compute_buy_sell_step(Database& db, std::string_view after, std::int64_t now_ms,
                                                std::size_t limit, std::size_t steps) {
    const std::int64_t cutoff = cutoff_before(now_ms, kHourMillis);
    BuySellStep step;
    std::string mint(after);
    try {
        // The key leads with the mint: the next stored mint and whether it
        // traded within the hour are one seek each.
        auto lent_next = db.statement("SELECT mint FROM raw_transactions WHERE mint > ?1 ORDER BY mint LIMIT 1");
        auto lent_recent = db.statement("SELECT 1 FROM raw_transactions WHERE mint = ?1 AND timestamp > ?2 LIMIT 1");
        SQLite::Statement& next = *lent_next;
        SQLite::Statement& recent = *lent_recent;
        for (std::size_t looked = 0; looked < steps && step.features.size() < limit; ++looked) {
            next.reset();
            next.bind(1, mint);
            if (!next.executeStep()) return step;  // every stored mint looked at: `next` stays empty
            mint = next.getColumn(0).getString();
            recent.reset();
            recent.bind(1, mint);
            recent.bind(2, cutoff);
            if (!recent.executeStep()) continue;
            auto minute = calculate_buy_sell_metrics_1m_at(db, mint, now_ms);
            if (!minute) continue;
            auto total = calculate_total_buy_sell_counts(db, mint);
            if (!total) continue;
            step.features.push_back(BuySellFeatures{mint, *minute, *total});
        }
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    step.next = std::move(mint);
    return step;
}

core::Status write_buy_sell_features(Database& db, const std::vector<BuySellFeatures>& features,
                                     std::int64_t now_ms) {
    std::size_t failed = 0;
    std::string first_error;
    for (const auto& f : features) {
        auto written = write_features(db, f.mint, f.minute, f.total, now_ms);
        if (!written && failed++ == 0) first_error = written.error();
    }
    if (failed > 0) {
        LOG.warn("Buy/sell metrics: {} of {} tokens could not be written: {}", failed, features.size(), first_error);
    }
    return {};
}

core::Result<bool> has_dev_sold_recently(Database& db, std::string_view mint, std::string_view dev_address,
                                         std::int64_t minutes) {
    return has_dev_sold_recently_at(db, mint, dev_address, minutes, core::now_millis());
}

core::Result<bool> has_dev_sold_recently_at(Database& db, std::string_view mint, std::string_view dev_address,
                                            std::int64_t minutes, std::int64_t now_ms) {
    const std::int64_t span = core::checked_mul(minutes, kMinuteMillis).value_or(minutes > 0 ? kMaxMillis : kMinMillis);
    try {
        auto lent_q = db.statement("SELECT COUNT(*) FROM raw_transactions\n"
                            "WHERE mint = ?1 AND trader_public_key = ?2 AND tx_type = 'sell' AND timestamp > ?3");
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(mint));
        q.bind(2, std::string(dev_address));
        q.bind(3, cutoff_before(now_ms, span));
        if (!q.executeStep()) return false;
        return q.getColumn(0).getInt64() > 0;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Status calculate_bundle_count(Database& db, std::string_view mint) {
    std::int64_t block = 0;
    try {
        auto lent_q = db.statement("SELECT creation_block FROM tokens_metadata WHERE mint = ?1");
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(mint));
        if (!q.executeStep()) return {};
        auto stored = read_optional_integer_cell(StatementCells(q), 0);
        if (!stored || !*stored) return {};
        block = **stored;
    } catch (const std::exception&) {
        return {};
    }

    // A count that cannot be taken must not overwrite the stored one with 0.
    std::int64_t count = 0;
    try {
        auto lent_q = db.statement("SELECT COUNT(*) FROM raw_transactions\n"
                            "WHERE mint = ?1 AND block = ?2 AND UPPER(tx_type) = 'BUY'");
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(mint));
        q.bind(2, block);
        if (q.executeStep()) count = q.getColumn(0).getInt64();
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }

    try {
        auto lent_q = db.statement("UPDATE tokens_metadata SET bundle_count = ?2 WHERE mint = ?1");
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(mint));
        q.bind(2, count);
        q.exec();
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    log_bundle_count(mint, count, block);
    return {};
}

}  // namespace vexarin::database
