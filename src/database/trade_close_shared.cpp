#include "database/trade_close_shared.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "database/row_cells.hpp"
#include "database/sql.hpp"
#include "database/statement_cells.hpp"
#include "model/trade_record.hpp"

namespace vexarin::database::closing {
namespace {

const core::Logger LOG{"vexarin::database::trade_closing"};

}  // namespace

core::Status cancel_pending_steps(SQLite::Database& db, std::string_view trade_id) {
    const std::string id(trade_id);
    std::optional<std::vector<model::TradeStep>> steps;
    try {
        SQLite::Statement q(db, "SELECT steps_json, status FROM trades WHERE id = ?1");
        q.bind(1, id);
        if (!q.executeStep()) return core::Status::failure(std::string(sql::NO_ROWS_ERROR));
        const SQLite::Column status = q.getColumn(1);
        if (status.isText() && status.getString() == model::TRADE_STATUS_CLOSED) {
            return core::Status::failure(fmt::format("Trade {} is already closed", id));
        }
        const SQLite::Column stored = q.getColumn(0);
        if (!stored.isText()) {
            LOG.warn("⚠️ Trade {} has no readable step list; closing it without touching its steps", id);
        } else {
            auto parsed = model::steps_from_json_text(stored.getString());
            if (parsed) {
                steps = std::move(parsed).value();
            } else {
                LOG.warn("⚠️ Trade {} has an unreadable step list ({}); closing it without touching its steps", id,
                         parsed.error());
            }
        }
    } catch (const std::exception& e) {
        return core::Status::failure(e.what());
    }
    if (!steps) return {};

    for (auto& step : *steps) {
        if (step.status == model::STEP_STATUS_PENDING) step.status = std::string(model::STEP_STATUS_CANCELLED);
    }
    try {
        SQLite::Statement u(db, "UPDATE trades SET steps_json = ?1 WHERE id = ?2");
        u.bind(1, model::steps_to_json_text(*steps));
        u.bind(2, id);
        u.exec();
        return {};
    } catch (const std::exception& e) {
        return core::Status::failure(e.what());
    }
}

core::Result<PricedRow> read_priced_row(SQLite::Database& db, std::string_view trade_id) {
    try {
        SQLite::Statement q(db, "SELECT buy_price, amount_sol, max_change_pct, symbol, name, image FROM trades "
                                "WHERE id = ?1");
        q.bind(1, std::string(trade_id));
        if (!q.executeStep()) return core::make_error(std::string(sql::NO_ROWS_ERROR));
        const StatementCells cells(q);
        auto buy = read_real_cell(cells, 0);
        if (!buy) return buy.take_error();
        auto amount = read_real_cell(cells, 1);
        if (!amount) return amount.take_error();
        auto max_change = read_real_cell(cells, 2);
        if (!max_change) return max_change.take_error();
        auto image = read_optional_text_cell(cells, 5);
        if (!image) return image.take_error();
        return PricedRow{*buy, *amount, *max_change, std::move(*image)};
    } catch (const std::exception& e) {
        return core::make_error(e.what());
    }
}

double final_max_change(double stored_max, double change) {
    if (!std::isfinite(stored_max)) return change;
    if (std::isnan(change)) return stored_max;
    return std::max(stored_max, change);
}

SellSignals sell_signals(const std::optional<model::LiveTokenData>& token) {
    if (!token) return {};
    return SellSignals{token->comprehensive_score, token->macd_signal};
}

}  // namespace vexarin::database::closing
