// What the check before signing must know of an order beyond its message
// (order_check.hpp): the accounts its lookup tables name, and the wallet's
// own token accounts, both read from the chain at HELIUS_RPC_URL.
//
//   OrderAccountReader accounts(chain);                     // one, built at start, kept by the process
//   auto prefetch = accounts.prefetch_wallet(wallet);       // alongside the order's request
//   auto reading = accounts.read(tx.message, wallet);
//   auto known = co_await std::move(reading);
//   if (!known) refuse;                                     // a table or the list could not be read
//   check_transaction_matches(tx.message, wallet, asked, *known);
//   accounts.wallet_changed();                              // after a swap was sent
//
// A table's addresses are kept once read (a table only grows; bounded, the
// oldest table read goes first); the wallet's list is kept until a swap is
// sent. What is not kept is asked for in one round: one getMultipleAccounts
// for the tables and, when the list is not kept, getTokenAccountsByOwner for
// each token program, all at once. An order whose table cannot be read, whose
// table is no lookup table, or that names an index past a table's end, is
// refused; so is one whose wallet list cannot be read.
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
};

class OrderAccountReader {
public:
    explicit OrderAccountReader(ChainRpcServices chain, std::size_t table_capacity = 64);

    // Reads the wallet's list when none is kept, so that the order's own
    // request hides the wait. A failed read is left to read().
    core::Task<void> prefetch_wallet(solana::PublicKey wallet);
    // `task`'s value; meanwhile the wallet's list is read when none is kept.
    template <typename T>
    core::Task<T> while_reading_wallet(core::Task<T> task, solana::PublicKey wallet);
    // Errors: "the chain cannot be asked: …", "lookup table {t} cannot be read:
    // …", "lookup table {t} holds {n} addresses, index {i} is past its end",
    // "the wallet's token accounts cannot be read: …". `message` must outlive
    // the call.
    core::Task<core::Result<OrderAccounts>> read(const solana::Message& message, solana::PublicKey wallet);
    // A swap was sent: the wallet's accounts may have been opened or emptied.
    void wallet_changed() { wallet_.changed(); }

private:
    ChainRpcServices chain_;
    LookupTableCache tables_;
    WalletTokenAccounts wallet_;
};

namespace detail {

template <typename T>
core::Task<std::optional<T>> as_optional(core::Task<T> task) {
    co_return co_await std::move(task);
}

// Both at once, on the caller's strand of its own (core/own_strand.hpp).
template <typename T>
core::Task<std::optional<T>> both(core::Task<T> task, core::Task<void> beside) {
    const auto executor = co_await asio::this_coro::executor;
    auto [order, task_error, value, beside_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, as_optional(std::move(task)), asio::deferred),
            asio::co_spawn(executor, std::move(beside), asio::deferred))
            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    if (task_error) std::rethrow_exception(task_error);
    if (beside_error) std::rethrow_exception(beside_error);
    co_return std::move(value);
}

}  // namespace detail

template <typename T>
core::Task<T> OrderAccountReader::while_reading_wallet(core::Task<T> task, solana::PublicKey wallet) {
    if (wallet_.fresh(wallet)) co_return co_await std::move(task);
    auto pair = detail::both(std::move(task), prefetch_wallet(wallet));
    auto on_strand = core::on_own_strand(std::move(pair));
    std::optional<T> value = co_await std::move(on_strand);
    co_return std::move(*value);
}

}  // namespace vexarin::swap
