// The three records that carry trades through the system: one trade
// (TradeRecord), one take-profit step of a trade (TradeStep) and the trade
// statistics (TradeStats), with their JSON forms.
//
// Writing: every key is always present, in declaration order when written as
// an OrderedJson (command replies), in byte order as a Json (values embedded in
// event payloads); an absent optional and a non-finite float are null.
// Reading: see core/record_reader.hpp for the accepted forms and texts; a
// status or mode must be one of its texts (model/trade_state.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "model/trade_state.hpp"

namespace vexarin::core {
struct RecordShape;
}

namespace vexarin::model {

// One take-profit step. JSON keys are the member names.
struct TradeStep {
    std::string id;                              // required
    double profit_pct_target = 0.0;              // required
    double sell_percentage = 0.0;                // required
    std::optional<double> sell_price;
    std::optional<double> sell_amount_sol;
    std::optional<double> sell_token_amount;
    std::optional<std::int64_t> executed_at;     // Unix milliseconds
    std::optional<std::string> signature;
    StepStatus status = StepStatus::pending;     // required
    std::optional<double> step_pnl;
    std::optional<double> step_pnl_pct;

    bool operator==(const TradeStep&) const = default;

    // Object or array form; refusals in the reader's wording.
    static core::Result<TradeStep> from_json(const core::Json& value);
    // As above, from text: also refuses a repeated field.
    static core::Result<TradeStep> from_json_text(std::string_view text);
};

// One trade: a row of `trades` in memory. The JSON key of each member is in
// the comment where it differs from the member name.
struct TradeRecord {
    std::string id;                                      // required
    std::string mint;                                    // required
    std::string symbol;                                  // required
    std::string name;                                    // required
    double amount_sol = 0.0;                             // amountSOL, required
    double buy_price = 0.0;                              // buyPrice, required
    std::optional<double> sell_price;                    // sellPrice
    std::int64_t open_date = 0;                          // openDate, required; Unix ms
    std::optional<std::int64_t> close_date;              // closeDate; Unix ms
    TradeStatus status = TradeStatus::open;              // required
    TradeMode mode = TradeMode::simulation;              // required
    std::optional<std::string> signature;
    double max_change_pct = 0.0;                         // maxChangePct, required
    bool is_auto = false;                                // auto
    bool auto_sell_forbidden = false;                    // autoSellForbidden
    std::optional<std::string> strategy;
    std::optional<std::string> image;
    double current_price = 0.0;                          // currentPrice
    double change_pct = 0.0;                             // changePct
    double pnl = 0.0;
    double realized_pnl = 0.0;
    std::optional<std::string> buy_fees_breakdown;       // JSON text
    std::optional<std::string> sell_fees_breakdown;      // JSON text
    double effective_buy_price = 0.0;
    double effective_sell_price = 0.0;
    double total_fees_sol = 0.0;
    double net_pnl = 0.0;
    std::string take_profit_mode;                        // "sell_all" or "partial_steps"
    double original_token_amount = 0.0;
    double remaining_token_amount = 0.0;
    double total_sold_sol = 0.0;
    std::vector<TradeStep> steps;
    bool is_expanded = false;                            // isExpanded; never stored
    double comprehensive_score = 0.0;                    // never stored
    std::optional<std::string> macd_signal;              // never stored
    std::optional<std::string> close_reason;
    std::optional<double> final_change_pct;
    std::optional<double> final_pnl;
    std::optional<double> final_max_change_pct;          // finalMaxChangePct
    std::optional<std::string> buy_response_raw;
    std::optional<std::string> sell_response_raw;
    std::optional<std::string> token_image_url;
    std::optional<double> comprehensive_score_at_buy;
    std::optional<double> comprehensive_score_at_sell;
    std::optional<std::string> macd_signal_at_buy;
    std::optional<std::string> macd_signal_at_sell;
    // saleBlocked; never stored: why the trade's real sale cannot go while it
    // cannot (refused before signing or failed), in plain words with what the
    // user can do, for its row on the page.
    std::optional<std::string> sale_blocked;
    // saleBlockedDetail; never stored: the refusal's or failure's own text
    // beside it.
    std::optional<std::string> sale_blocked_detail;
    // saleConfirming; never stored: the signature of a sale of the trade
    // being confirmed on chain while it is (nothing more is sold until the
    // chain tells), for its row on the page.
    std::optional<std::string> sale_confirming;
    // closeWaiting; never stored: the user's close of the trade waits for the
    // chain's word on that sale, and sells the rest once it comes.
    std::optional<bool> close_waiting;
    // Stored in the row only: never written to JSON, always empty when read from it.
    std::optional<std::string> buy_snapshot;
    std::optional<std::string> sell_snapshot;

    bool operator==(const TradeRecord&) const = default;

    // The `trade` argument of the manual-trade command: object or array form.
    static core::Result<TradeRecord> from_json(const core::Json& value);
    static core::Result<TradeRecord> from_json_text(std::string_view text);
};

// Counts, win rate and P&L totals of a set of trades.
struct TradeStats {
    std::int64_t total = 0;
    std::int64_t open_count = 0;    // openCount
    std::int64_t closed_count = 0;  // closedCount
    std::int64_t wins = 0;
    std::int64_t losses = 0;
    double win_rate = 0.0;          // winRate, percent
    double realized_pnl = 0.0;      // realizedPnl
    double open_pnl = 0.0;          // openPnl
    double total_pnl = 0.0;         // totalPnl = realized + open

    bool operator==(const TradeStats&) const = default;
};

// The 47 JSON keys of a TradeRecord, in declaration order.
const std::vector<std::string_view>& trade_record_keys();

// The field lists of a trade and of its step as shapes, for the description
// of the events the page reads.
const core::RecordShape& trade_record_shape();
const core::RecordShape& trade_step_shape();

void to_json(core::Json& j, const TradeStep& step);
void to_json(core::OrderedJson& j, const TradeStep& step);
void to_json(core::Json& j, const TradeRecord& trade);
void to_json(core::OrderedJson& j, const TradeRecord& trade);
void to_json(core::Json& j, const TradeStats& stats);
void to_json(core::OrderedJson& j, const TradeStats& stats);

// ---------------------------------------------------------------- the `steps_json` column

// Compact JSON array of the steps, fields in declaration order; "[]" for none.
std::string steps_to_json_text(const std::vector<TradeStep>& steps);

// Strict: the text must be exactly one JSON array of steps (white space
// around it allowed); the first bad step fails the whole list.
core::Result<std::vector<TradeStep>> steps_from_json_text(std::string_view text);

}  // namespace vexarin::model
