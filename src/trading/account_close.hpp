// What follows the close of the wallet's emptied token account of a mint,
// once its outcome is known, whoever closed it: the seller right after its
// full sale (real_sale.hpp's close_emptied_token_account) or the chain's
// poll after a sale it booked (swap_recovery.hpp), at once or once the
// wallet is unlocked. The close gives the wallet the account's rent back, so
// the balance read after the sale is short by it until the balance is read
// again: one procedure for every path, so that every full sale, however it
// was booked, ends on the wallet's balance.
//
//   auto finishing = finish_account_close({.pool = pool, .transaction_fee = fee,
//                                          .refresh_balance = refresh, .trade_id = id},
//                                         std::move(closed));
//   co_await std::move(finishing);
#pragma once

#include <functional>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"
#include "swap/transaction_fee.hpp"

namespace vexarin::trading {

struct AccountCloseFinish {
    // The ledger whose fee log books the close's network fee; none (the
    // database is gone): not booked.
    runtime::PoolPtr pool;
    // The close transaction's fee by its signature.
    swap::TransactionFeeReader transaction_fee;
    // The wallet's balance read again from the chain and stored as the real
    // balance, the realtime balance recalculated and the page told
    // (swap::update_balance_after_real_trade); empty: not read.
    std::function<core::Task<core::Status>()> refresh_balance;
    // The trade whose sale emptied the account (the fee is still no trade's).
    std::string trade_id;
};

// `closed`: the close transaction's signature, swap::ALREADY_CLOSED, or why
// the account stays open. Every outcome is printed; a close that happened
// has its fee booked once (swap::book_untraded_fee) and then the balance read
// again. Nothing here fails the sale.
core::Task<void> finish_account_close(AccountCloseFinish finish, core::Result<std::string> closed);

}  // namespace vexarin::trading
