/*
 * Turns the trigger of a balance recalculation into the one-line reason text for it, choosing the
 * wording by the alternative the variant holds.
 */
#include "balances/balance_trigger.hpp"

#include <fmt/format.h>

#include "core/number_text.hpp"
#include "core/text.hpp"

namespace vexarin::balances {

std::string update_reason(const BalanceUpdateTrigger& trigger) {
    struct Reason {
        std::string operator()(const TradeOpened& t) const {
            return fmt::format("Trade opened: {} ({} SOL)", t.trade_id, core::format_float(t.amount_sol));
        }
        std::string operator()(const TradeClosed& t) const {
            return fmt::format("Trade closed: {} (P&L: {} SOL)", t.trade_id, core::format_float(t.pnl_sol));
        }
        std::string operator()(const PriceChange& p) const {
            return fmt::format("Price update: {} @ {}", core::short_id(p.mint), core::format_float(p.price));
        }
        std::string operator()(const BalanceSync& b) const {
            return fmt::format("Balance sync: {} SOL", core::format_float(b.balance_sol));
        }
        std::string operator()(const ManualUpdate&) const { return "Manual update"; }
    };
    // std::visit needs Reason to accept every alternative of the variant, so a trigger type added
    // to it without an overload above stops the build here.
    return std::visit(Reason{}, trigger);
}

}  // namespace vexarin::balances
