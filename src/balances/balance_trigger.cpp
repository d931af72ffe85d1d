#include "balances/balance_trigger.hpp"

#include <fmt/format.h>

#include "core/number_text.hpp"

namespace vexarin::balances {

std::string first_characters(const std::string& text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return text.substr(0, end);
}

std::string update_reason(const BalanceUpdateTrigger& trigger) {
    struct Reason {
        std::string operator()(const TradeOpened& t) const {
            return fmt::format("Trade opened: {} ({} SOL)", t.trade_id, core::format_float(t.amount_sol));
        }
        std::string operator()(const TradeClosed& t) const {
            return fmt::format("Trade closed: {} (P&L: {} SOL)", t.trade_id, core::format_float(t.pnl_sol));
        }
        std::string operator()(const PriceChange& p) const {
            return fmt::format("Price update: {} @ {}", first_characters(p.mint, 8), core::format_float(p.price));
        }
        std::string operator()(const BalanceSync& b) const {
            return fmt::format("Balance sync: {} SOL", core::format_float(b.balance_sol));
        }
        std::string operator()(const ManualUpdate&) const { return "Manual update"; }
    };
    return std::visit(Reason{}, trigger);
}

}  // namespace vexarin::balances
