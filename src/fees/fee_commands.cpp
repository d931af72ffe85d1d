/*
 * Answers the fee tier of a wallet by reading its balance and turning the holding found there into
 * a fee, and passes the fee settings commands straight on to trading_fees.
 */
#include "fees/fee_commands.hpp"

#include <memory>
#include <utility>

#include "core/text.hpp"
#include "fees/holdings_fee_tier.hpp"
#include "shell/router.hpp"

namespace vexarin::fees {

core::Task<core::Result<core::Json>> get_current_vexarin_fee(const wallet::BalanceReader& read_balance,
                                                             std::string public_key) {
    // Trimming only decides whether the key is blank; the reader gets the key as it was given.
    if (core::trim(public_key).empty()) co_return core::Error{"Public key cannot be empty"};
    if (!read_balance) co_return core::Error{"Wallet balance reader not available"};
    auto read = read_balance(std::move(public_key));
    auto balance = co_await std::move(read);
    if (!balance) co_return balance.take_error();
    co_return fee_reply(fee_info(holding_of_balance(*balance)));
}

void register_fee_commands(shell::CommandRouter& router, wallet::BalanceReader read_balance) {
    // get_current_vexarin_fee takes the reader by reference and may stay suspended while the
    // balance is read, so the reader sits in a shared object that the handler keeps alive.
    auto reader = std::make_shared<const wallet::BalanceReader>(std::move(read_balance));
    router.add_async("get_current_vexarin_fee", {"publicKey"}, [reader](std::string public_key) {
        return get_current_vexarin_fee(*reader, std::move(public_key));
    });
}

void register_trading_fee_commands(shell::CommandRouter& router, TradingFeesServices services) {
    auto shared = std::make_shared<const TradingFeesServices>(std::move(services));
    router.add_async("get_trading_fees_config", [shared]() { return get_trading_fees_config(shared->pool); });
    router.add_async("save_trading_fees_config", {"config"}, [shared](TradingFees config) {
        return save_trading_fees_config(*shared, config);
    });
}

}  // namespace vexarin::fees
