// A token's trades as the rebuild's stages read them: one compact row per
// trade, newest first, with no text of its own. The traders are numbered
// once for the list (trader_numbers.hpp); the kind texts are kept once per
// list and what the stages ask of a kind is worked out once per kind. The
// rows come straight from a trade window's records or from a list read from
// the store, so every stage has one way to read its trades.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cache/trade_tally.hpp"
#include "cache/trader_numbers.hpp"
#include "model/live_token_data.hpp"
#include "model/token_records.hpp"

namespace vexarin::cache {

// What a kind text is, as the stages test it.
enum KindFlag : std::uint8_t {
    kExactBuy = 1,    // exactly "buy"
    kExactSell = 2,   // exactly "sell"
    kAnyBuy = 4,      // "buy" regardless of ASCII case
    kAnySell = 8,     // "sell" regardless of ASCII case
    kAnyCreate = 16,  // "create" regardless of ASCII case
};
std::uint8_t kind_flags(std::string_view kind);

struct TradeRow {
    std::int64_t timestamp_ms = 0;  // the stored time (readers copy it into both time fields of a trade)
    double token_amount = 0.0;
    double sol_amount = 0.0;
    double price = 0.0;
    double score = 0.0;        // the stored score; only with has_score
    std::uint32_t kind = 0;    // the kind text's number in its TradeRows
    std::uint8_t flags = 0;    // KindFlag bits of the kind text
    bool has_score = false;

    bool is(KindFlag flag) const { return (flags & flag) != 0; }
};

struct TradeRows {
    std::vector<TradeRow> rows;  // newest first
    TraderNumbers traders;       // each row's trader
    // The candles of these trades for `candle_timeframe` seconds, when the
    // window that gave the rows keeps them (else the rebuild builds them).
    std::vector<model::OHLCVData> candles;
    std::uint64_t candle_timeframe = 0;
    bool candles_known = false;
    // The bonding curve and market cap of the newest trade.
    double newest_v_tokens_in_bonding_curve = 0.0;
    double newest_v_sol_in_bonding_curve = 0.0;
    double newest_market_cap_sol = 0.0;

    std::size_t size() const { return rows.size(); }
    bool empty() const { return rows.empty(); }
    std::string_view kind_text(const TradeRow& row) const { return kinds_[row.kind]; }
    // The text of the trader numbered `number` (below traders.count).
    std::string_view trader_text(std::uint32_t number) const {
        const std::uint32_t begin = number == 0 ? 0 : trader_ends_[number - 1];
        return std::string_view(trader_texts_).substr(begin, trader_ends_[number] - begin);
    }

    // For the fillers: texts appended in number order; kinds set by number.
    void clear_texts() {
        trader_texts_.clear();
        trader_ends_.clear();
    }
    void add_trader_text(std::string_view text) {
        trader_texts_.append(text);
        trader_ends_.push_back(static_cast<std::uint32_t>(trader_texts_.size()));
    }
    // Keeps the strings' buffers of an earlier list.
    void set_kind_count(std::size_t count) {
        if (kinds_.size() < count) kinds_.resize(count);
        kind_count_ = count;
    }
    void set_kind(std::uint32_t number, std::string_view text) { kinds_[number].assign(text); }
    std::size_t kind_count() const { return kind_count_; }

    // The tally of these trades (trade_tally.hpp): handed over by the window
    // that gave the rows, else built from the rows the first time a stage
    // asks (the traders as numbered above).
    const TallyFigures& figures() const;
    // Every trader's token balance above 0, in no set order.
    const std::vector<double>& positive_balances() const;
    // For the fillers: the rows changed, or the window hands its tally over.
    void forget_figures() { figures_known_ = false; }
    void set_figures(const TradeTally& tally);

private:
    void ensure_figures() const;
    mutable bool figures_known_ = false;
    mutable TallyFigures figures_;
    mutable std::vector<double> positive_balances_;

    std::vector<std::string> kinds_;
    std::size_t kind_count_ = 0;
    std::string trader_texts_;
    std::vector<std::uint32_t> trader_ends_;
};

// The rows of a list read from the store (or built by a caller), newest
// first: traders numbered by their texts. `out` is overwritten; its buffers
// are reused.
void fill_trade_rows(std::span<const model::RawTransaction> newest_first, TradeRows& out);

}  // namespace vexarin::cache
