#include "trading/buy_cost.hpp"

#include <cmath>
#include <utility>

#include "balances/ledger_figures.hpp"
#include "swap/order_check.hpp"
#include "swap/transaction_fee.hpp"
#include "trading/buy_record.hpp"

namespace vexarin::trading {

double buy_cost_sol(model::TradeMode mode, double amount_sol) {
    if (mode == model::TradeMode::real) {
        constexpr std::uint64_t most_fee = swap::SIGNATURE_FEE_LAMPORTS + swap::MAX_SWAP_PRIORITY_FEE_LAMPORTS;
        return amount_sol + static_cast<double>(most_fee) / balances::LAMPORTS_PER_SOL;
    }
    return amount_sol + estimated_buy_fees(amount_sol).platform;
}

double booked_buy_cost_sol(const model::TradeRecord& trade) {
    const double fees = std::isfinite(trade.total_fees_sol) && trade.total_fees_sol > 0.0 ? trade.total_fees_sol : 0.0;
    return trade.amount_sol + fees;
}

core::Task<core::Result<balances::BuyReservation>> reserve_buy(balances::AvailableSol available, model::TradeMode mode,
                                                               double amount_sol) {
    auto reserving = balances::buy_reservations().reserve(std::move(available), buy_cost_sol(mode, amount_sol));
    co_return co_await std::move(reserving);
}

core::Task<core::Status> hold_booked_buy(balances::BuyReservation& reservation, balances::AvailableSol available,
                                         const model::TradeRecord& booked) {
    auto resizing = balances::buy_reservations().resize(reservation, std::move(available), booked_buy_cost_sol(booked));
    co_return co_await std::move(resizing);
}

}  // namespace vexarin::trading
