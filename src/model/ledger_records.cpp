/*
 * Converts ledger records between their stored and JSON forms: lamport text to integers, fee kinds
 * to names and back, wallet rows to records, and records to JSON through one static field list
 * each. Lamport amounts stay text on the way from row to JSON; they become integers only when a
 * caller uses the parse functions, so reading a row does not check its amounts.
 */
#include "model/ledger_records.hpp"

#include <string>

#include "core/fields.hpp"
#include "core/json.hpp"

namespace vexarin::model {
namespace {

using core::field;
using core::RecordFields;
using core::write_fields;

const RecordFields<FeeEntry>& fee_entry_fields() {
    using F = FeeEntry;
    static const RecordFields<F> fields("FeeEntry", {
        field<&F::fee_type>("fee_type"),
        field<&F::amount_lamports>("amount_lamports"),
        field<&F::description>("description"),
    });
    return fields;
}

const RecordFields<BalanceStats>& balance_stats_fields() {
    using S = BalanceStats;
    static const RecordFields<S> fields("BalanceStats", {
        field<&S::total_pnl_lamports>("total_pnl_lamports"),
        field<&S::realized_pnl_lamports>("realized_pnl_lamports"),
        field<&S::unrealized_pnl_lamports>("unrealized_pnl_lamports"),
        field<&S::total_fees_lamports>("total_fees_lamports"),
        field<&S::fee_breakdown>("fee_breakdown"),
    });
    return fields;
}

const RecordFields<WalletBalance>& wallet_balance_fields() {
    using W = WalletBalance;
    static const RecordFields<W> fields("WalletBalance", {
        field<&W::wallet_id>("wallet_id"),
        field<&W::mode>("mode"),
        field<&W::available_lamports>("available_lamports"),
        field<&W::locked_lamports>("locked_lamports"),
        field<&W::total_lamports>("total_lamports"),
        field<&W::last_updated>("last_updated"),
        field<&W::last_rpc_sync>("last_rpc_sync"),
    });
    return fields;
}

// The fallback is a view, so it is copied into a new string when the column yields no text. An
// empty text that is present counts as text and is kept.
std::string text_or(const core::Json& row, std::string_view column, std::string_view fallback) {
    auto text = core::get_string(row, column);
    return text ? std::move(*text) : std::string(fallback);
}

}  // namespace

std::optional<std::uint64_t> parse_lamports(std::string_view text) {
    // Strips one plus sign at most: in "++5" the second plus reaches the digit loop and is
    // refused.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Tested after the sign is gone, so this one check refuses both the empty text and a lone "+".
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Each digit shifts the value one decimal place and is added, with both steps checked. For
        // "18446744073709551615" the last step is 1844674407370955161 * 10 + 5, which just fits; a
        // final 6 would overflow in the addition. Leading zeros do no harm: "007" gives 7.
        if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    return value;
}

// A result of 0 does not tell a real zero from refused text; callers that need the difference use
// parse_lamports.
std::uint64_t parse_lamports_or_zero(std::string_view text) { return parse_lamports(text).value_or(0); }

std::string_view fee_type_name(FeeType type) {
    // Exchange leaves the switch for the shared return, which also covers a value outside the
    // enumerators, so every path yields a name.
    switch (type) {
        case FeeType::Network:
            return "Network";
        case FeeType::Slippage:
            return "Slippage";
        case FeeType::Exchange:
            break;
    }
    return "Exchange";
}

// The comparison is exact and case-sensitive, so "network" comes back as Exchange. The three names
// from fee_type_name each return to their own kind.
FeeType fee_type_from_text(std::string_view text) {
    if (text == "Network") return FeeType::Network;
    if (text == "Slippage") return FeeType::Slippage;
    return FeeType::Exchange;
}

void to_json(core::Json& j, FeeType type) { j = std::string(fee_type_name(type)); }
void to_json(core::OrderedJson& j, FeeType type) { j = std::string(fee_type_name(type)); }

// Amount texts are copied unparsed, so a malformed amount passes through unchanged.
WalletBalance WalletBalance::from_row(const core::Json& row) {
    WalletBalance b;
    b.wallet_id = text_or(row, "wallet_id", "default");
    b.mode = text_or(row, "mode", "SIMULATION");
    b.available_lamports = text_or(row, "available_lamports", "0");
    b.locked_lamports = text_or(row, "locked_lamports", "0");
    b.total_lamports = text_or(row, "total_lamports", "0");
    b.last_updated = core::get_i64(row, "last_updated").value_or(0);
    // Left optional, unlike last_updated, so that a wallet with no recorded sync stays distinct
    // from one synced at time 0.
    b.last_rpc_sync = core::get_i64(row, "last_rpc_sync");
    return b;
}

void to_json(core::Json& j, const FeeEntry& entry) { j = write_fields<core::Json>(entry, fee_entry_fields()); }
void to_json(core::OrderedJson& j, const FeeEntry& entry) {
    j = write_fields<core::OrderedJson>(entry, fee_entry_fields());
}
void to_json(core::Json& j, const BalanceStats& stats) { j = write_fields<core::Json>(stats, balance_stats_fields()); }
void to_json(core::OrderedJson& j, const BalanceStats& stats) {
    j = write_fields<core::OrderedJson>(stats, balance_stats_fields());
}
void to_json(core::Json& j, const WalletBalance& balance) {
    j = write_fields<core::Json>(balance, wallet_balance_fields());
}
void to_json(core::OrderedJson& j, const WalletBalance& balance) {
    j = write_fields<core::OrderedJson>(balance, wallet_balance_fields());
}

}  // namespace vexarin::model
