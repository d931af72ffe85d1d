// Starting model::LiveTokenData records from tokens_metadata rows.
#include "database/live_token_assembly.hpp"

#include <SQLiteCpp/Statement.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "core/wall_clock.hpp"
#include "core/number_text.hpp"
#include "database/row_cells.hpp"
#include "database/statement_cells.hpp"
#include "database/sql.hpp"

namespace vexarin::database {
namespace {

constexpr std::int64_t kDayMillis = 86'400'000;

const char* const kByMintQuery =
    "\nSELECT\ntm.mint,\nCOALESCE(tm.symbol, 'UNK') as symbol,\nCOALESCE(tm.name, 'Unknown') as name,\n"
    "COALESCE(tm.image, '') as image,\ntm.twitter,\ntm.telegram,\ntm.website\nFROM tokens_metadata tm\n"
    "WHERE tm.mint = ?1\n";

// One probe of the feed trades' (mint, timestamp) key per token instead of a
// join over every trade of the window: the same tokens (the mint is the
// metadata's key, so no row can come twice), in the same order.
const char* const kActiveListQuery =
    "\nSELECT\ntm.mint,\nCOALESCE(tm.symbol, 'UNK') as symbol,\nCOALESCE(tm.name, 'Unknown') as name,\n"
    "COALESCE(tm.image, '') as image,\ntm.twitter,\ntm.telegram,\ntm.website\nFROM tokens_metadata tm\n"
    "WHERE EXISTS (SELECT 1 FROM raw_transactions rt WHERE rt.mint = tm.mint AND rt.timestamp >= ?1)\n"
    "ORDER BY tm.fetched_at DESC\n";

// The seven identity columns both queries select, in that order.
struct Identity {
    std::string mint;
    std::string symbol;
    std::string name;
    std::string image;
    std::optional<std::string> twitter;
    std::optional<std::string> telegram;
    std::optional<std::string> website;
};

core::Result<Identity> read_identity(const SQLite::Statement& q) {
    const StatementCells row(q);
    Identity id;
    auto mint = read_text_cell(row, 0);
    if (!mint) return mint.take_error();
    id.mint = std::move(*mint);
    for (auto [position, target] : {std::pair{1, &id.symbol}, std::pair{2, &id.name}, std::pair{3, &id.image}}) {
        auto text = read_text_cell(row, position);
        if (!text) return text.take_error();
        *target = std::move(*text);
    }
    for (auto [position, target] : {std::pair{4, &id.twitter}, std::pair{5, &id.telegram}, std::pair{6, &id.website}}) {
        auto text = read_optional_text_cell(row, position);
        if (!text) return text.take_error();
        *target = std::move(*text);
    }
    return id;
}

std::int64_t day_before(std::int64_t now) {
    return core::checked_sub(now, kDayMillis).value_or(std::numeric_limits<std::int64_t>::min());
}

// What both forms share: identity, the zero statistics and the fixed labels.
model::LiveTokenData common_record(Identity id, std::optional<double> sol_usd_price, std::int64_t now) {
    model::LiveTokenData t;
    t.mint = std::move(id.mint);
    t.symbol = std::move(id.symbol);
    t.name = std::move(id.name);
    t.image = std::move(id.image);
    t.twitter = std::move(id.twitter);
    t.telegram = std::move(id.telegram);
    t.website = std::move(id.website);
    t.transaction_count = 0;
    t.last_transaction = now;
    t.transactions_formatted = "0";
    t.zone_category = "watch";
    t.risk_level = "medium";
    t.age_formatted = "0s";
    t.last_activity_formatted = "now";
    t.bot_activity_ratio = 0.0;
    t.top_wallet_ratio = 15.0;
    t.liquidity_usd = 0.0;
    t.sol_usd_price = sol_usd_price;
    t.top_10_holders_ratio = 0.0;
    t.holder_count = 0;
    t.priority_level = 3;
    t.should_animate = false;
    return t;
}

model::LiveTokenData single_record(Identity id, std::optional<double> sol_usd_price, std::int64_t now) {
    model::LiveTokenData t = common_record(std::move(id), sol_usd_price, now);
    t.first_transaction = day_before(now);
    t.volume_ratio = 1.0;
    t.price_formatted = "0";
    t.change24h_formatted = "0%";
    t.volume_formatted = "0";
    t.market_cap_formatted = "0";
    t.liquidity_formatted = "0";
    t.buy_sell_ratio = 1.0;
    t.behavior_score = 0.0;
    t.macd_score = 0.0;
    return t;
}

model::LiveTokenData list_record(Identity id, std::optional<double> sol_usd_price, std::int64_t now) {
    model::LiveTokenData t = common_record(std::move(id), sol_usd_price, now);
    t.first_transaction = now;
    t.volume_ratio = 0.0;
    t.price_formatted = "$0.00000000";
    t.change24h_formatted = "0.0%";
    t.volume_formatted = "$0";
    t.market_cap_formatted = "$0";
    t.liquidity_formatted = "$0";
    t.buy_count_1m = 0;
    t.sell_count_1m = 0;
    t.total_buy_count = 0;
    t.total_sell_count = 0;
    return t;
}

core::Result<std::optional<model::LiveTokenData>> by_mint(Database& db, std::string_view mint,
                                                   std::optional<double> sol_usd_price,
                                                   const std::function<std::int64_t()>& clock) {
    try {
        auto lent_q = db.statement(kByMintQuery);
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(mint));
        if (!q.executeStep()) return std::optional<model::LiveTokenData>{};
        auto id = read_identity(q);
        if (!id) return id.take_error();
        return std::optional<model::LiveTokenData>(single_record(std::move(*id), sol_usd_price, clock()));
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<std::vector<model::LiveTokenData>> active_list(Database& db, std::optional<double> sol_usd_price,
                                                     const std::function<std::int64_t()>& clock) {
    try {
        auto lent_q = db.statement(kActiveListQuery);
        SQLite::Statement& q = *lent_q;
        q.bind(1, day_before(clock()));
        std::vector<model::LiveTokenData> tokens;
        while (q.executeStep()) {
            auto id = read_identity(q);
            if (!id) return id.take_error();
            tokens.push_back(list_record(std::move(*id), sol_usd_price, clock()));
        }
        return tokens;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace

core::Result<std::optional<model::LiveTokenData>> get_live_token_data_by_mint(Database& db, std::string_view mint,
                                                                       std::optional<double> sol_usd_price) {
    return by_mint(db, mint, sol_usd_price, core::now_millis);
}

core::Result<std::vector<model::LiveTokenData>> get_live_tokens_data_with_sol_price(Database& db,
                                                                             std::optional<double> sol_usd_price) {
    return active_list(db, sol_usd_price, core::now_millis);
}

core::Result<std::optional<model::LiveTokenData>> get_live_token_data_by_mint_at(Database& db, std::string_view mint,
                                                                          std::optional<double> sol_usd_price,
                                                                          std::int64_t now_ms) {
    return by_mint(db, mint, sol_usd_price, [now_ms] { return now_ms; });
}

core::Result<std::vector<model::LiveTokenData>> get_live_tokens_data_with_sol_price_at(Database& db,
                                                                                std::optional<double> sol_usd_price,
                                                                                std::int64_t now_ms) {
    return active_list(db, sol_usd_price, [now_ms] { return now_ms; });
}

}  // namespace vexarin::database
