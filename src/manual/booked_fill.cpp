#include "manual/booked_fill.hpp"

#include <cmath>
#include <utility>

#include "manual/trade_fee_estimate.hpp"
#include "trading/buy_record.hpp"

namespace vexarin::manual {
namespace {

double booked_or_zero(double sol) { return std::isfinite(sol) && sol > 0.0 ? sol : 0.0; }

// The nearest whole lamports: a fee of 15,000 lamports read back as SOL may
// lie a hair below it.
std::string lamports_text(double sol) {
    return std::to_string(sol_to_lamports_saturating(booked_or_zero(sol) + 0.5e-9));
}

}  // namespace

balances::TradeFillData booked_fill(std::string trade_id, double amount_sol, const fees::TradeFeesBreakdown& booked) {
    return balances::TradeFillData{
        .trade_id = std::move(trade_id),
        .amount_lamports = lamports_text(amount_sol),
        .exchange_fee_lamports = lamports_text(booked.vexarin_platform_fee_sol),
        .network_fee_lamports =
            lamports_text(booked_or_zero(booked.priority_fee_sol) + booked_or_zero(booked.network_fee_sol)),
        .slippage_lamports = lamports_text(booked.slippage_impact_sol),
        .total_fee_lamports = lamports_text(booked.total_fees_sol),
    };
}

fees::TradeFeesBreakdown booked_buy_fees(const model::TradeRecord& stored) {
    const double total = booked_or_zero(stored.total_fees_sol);
    fees::TradeFeesBreakdown b;
    b.total_fees_sol = total;
    if (stored.mode == model::TradeMode::simulation) {
        const double platform = trading::estimated_buy_fees(stored.amount_sol).platform;
        b.vexarin_platform_fee_sol = total >= platform ? platform : 0.0;
    }
    b.network_fee_sol = total - b.vexarin_platform_fee_sol;
    return b;
}

core::Task<core::Status> book_trade_fill(std::shared_ptr<balances::BalanceService> ledger,
                                         balances::TradeFillData fill) {
    if (!ledger) co_return core::Status::success();
    auto filling = ledger->apply_trade_fill(std::move(fill));
    co_return co_await std::move(filling);
}

}  // namespace vexarin::manual
