#include "swap/manual_trading.hpp"

#include <utility>

#include "core/slot.hpp"
#include "swap/swap_state.hpp"

namespace vexarin::swap {
namespace {

core::Slot<ManualTrading>& manual_trading_slot() {
    return swap_state().manual_trading;
}

}  // namespace

core::Task<core::Result<std::uint64_t>> ManualTrading::close_trade_by_id(std::string) {
    co_return core::Error{std::string(MANUAL_TRADING_NOT_AVAILABLE)};
}

core::Result<core::Json> opened_answer(core::Status opened, core::Json bought) {
    if (opened) return bought;
    if (std::optional<core::Json> confirming = confirming_answer(opened.take_error())) return std::move(*confirming);
    return opened.take_error();
}

std::optional<core::Json> confirming_answer(const core::Error& error) {
    if (error.kind != core::ErrorKind::swap_unresolved && error.kind != core::ErrorKind::sale_being_confirmed &&
        error.kind != core::ErrorKind::tokens_pending_sale) {
        return std::nullopt;
    }
    return core::Json{{"confirming", true}, {"message", error.message}};
}

std::optional<core::Json> closing_answer(const core::Error& error) {
    std::optional<core::Json> answer = confirming_answer(error);
    if (answer) (*answer)["closing"] = true;
    return answer;
}

void set_manual_trading(std::shared_ptr<ManualTrading> trading) { manual_trading_slot().set(std::move(trading)); }

std::shared_ptr<ManualTrading> manual_trading() { return manual_trading_slot().get(); }

}  // namespace vexarin::swap
