// What the check before signing must know of an order beyond its message
// (order_check.hpp): the accounts its lookup tables name, the wallet's own
// token accounts, both read from the chain at HELIUS_RPC_URL, and the
// wallet's accounts of every mint under way (mints_under_way.hpp), which it
// holds or is about to hold whatever the chain's list says yet.
//
//   OrderAccountReader accounts(chain, mints_under_way_in(rt.pool));   // one, built at start, kept by the process
//   auto prefetch = accounts.prefetch_wallet(wallet);       // alongside the order's request
//   auto reading = accounts.read(tx.message, wallet);
//   auto known = co_await std::move(reading);
//   if (!known) refuse;                                     // a table, the list or the mints could not be read
//   check_transaction_matches(tx.message, wallet, asked, *known);
//   accounts.wallet_changed();                              // a swap is being sent
//
// A table's addresses are kept once read (a table only grows; bounded, the
// oldest table read goes first); the wallet's list is kept until a swap is
// sent (marked changed as the signed transaction leaves, not when its answer
// comes). What is not kept is asked for in one round: one getMultipleAccounts
// for the tables and, when the list is not kept, getTokenAccountsByOwner for
// each token program, all at once, and beside them the mints under way, read
// afresh for every order. An order whose table cannot be read, whose table is
// no lookup table, or that names an index past a table's end, is refused; so
// is one whose wallet list or mints under way cannot be read.
#pragma once

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "core/asio.hpp"
#include "core/own_strand.hpp"
#include "core/result.hpp"
#include "solana/keys.hpp"
#include "solana/transaction.hpp"
#include "swap/chain_rpc.hpp"
#include "swap/lookup_tables.hpp"
#include "swap/mints_under_way.hpp"
#include "swap/wallet_token_accounts.hpp"

namespace vexarin::swap {

// Each call of one round.
inline constexpr std::chrono::seconds ORDER_ACCOUNTS_TIMEOUT{10};

struct OrderAccounts {
    // The accounts the message's lookups name, in the runtime's order after
    // the message's own keys.
    std::vector<solana::PublicKey> loaded;
    // The wallet's token accounts on chain, sorted.
    AccountSet wallet_token_accounts;
    // The wallet's associated accounts (both token programs) of every mint
    // under way, sorted.
    AccountSet under_way_accounts;
};

class OrderAccountReader {
public:
    OrderAccountReader(ChainRpcServices chain, MintsUnderWay under_way, std::size_t table_capacity = 64);

    // Reads the wallet's list when none is kept, so that the order's own
    // request hides the wait. A failed read is left to read().
    core::Task<void> prefetch_wallet(solana::PublicKey wallet);
    // `task`'s value; meanwhile the wallet's list is read when none is kept.
    template <typename T>
    core::Task<T> while_reading_wallet(core::Task<T> task, solana::PublicKey wallet);
    // Errors: "the chain cannot be asked: …", "lookup table {t} cannot be read:
    // …", "lookup table {t} holds {n} addresses, index {i} is past its end",
    // "the wallet's token accounts cannot be read: …", "the mints under way
    // cannot be read: …". `message` must outlive the call.
    core::Task<core::Result<OrderAccounts>> read(const solana::Message& message, solana::PublicKey wallet);
    // A swap is being sent: the wallet's accounts may be opened or emptied.
    void wallet_changed() { wallet_.changed(); }

private:
    // The tables and the wallet's list, from the chain or as kept.
    core::Task<core::Result<OrderAccounts>> read_chain(const solana::Message& message, solana::PublicKey wallet);
    core::Task<core::Result<AccountSet>> read_under_way(solana::PublicKey wallet);

    ChainRpcServices chain_;
    MintsUnderWay under_way_;
    LookupTableCache tables_;
    WalletTokenAccounts wallet_;
    UnderWayAccounts under_way_accounts_;
};

namespace detail {

// Both at once, on the caller's strand of its own (core/own_strand.hpp); each
// value (std::monostate for none) once both have ended.
template <typename A, typename B>
core::Task<std::pair<core::detail::StrandValue<A>, core::detail::StrandValue<B>>> both(core::Task<A> first,
                                                                                        core::Task<B> second) {
    const auto executor = co_await asio::this_coro::executor;
    auto [order, first_error, first_value, second_error, second_value] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, core::detail::hold_value(std::move(first)), asio::deferred),
            asio::co_spawn(executor, core::detail::hold_value(std::move(second)), asio::deferred))
            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    if (first_error) std::rethrow_exception(first_error);
    if (second_error) std::rethrow_exception(second_error);
    co_return std::pair{std::move(first_value), std::move(second_value)};
}

}  // namespace detail

template <typename T>
core::Task<T> OrderAccountReader::while_reading_wallet(core::Task<T> task, solana::PublicKey wallet) {
    if (wallet_.fresh(wallet)) co_return co_await std::move(task);
    auto pair = detail::both(std::move(task), prefetch_wallet(wallet));
    auto on_strand = core::on_own_strand(std::move(pair));
    auto values = co_await std::move(on_strand);
    co_return std::move(*values.first);
}

}  // namespace vexarin::swap
