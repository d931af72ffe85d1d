// The wallet's token accounts as the chain lists them (getTokenAccountsByOwner,
// once for the token program and once for Token-2022), kept between orders:
// the check before signing refuses a route that names any of them but the
// order's own source and destination (order_check.hpp).
//
//   WalletTokenAccounts held;
//   if (auto known = held.fresh(wallet)) ...          // the list, no call
//   const auto ticket = held.ticket();                // before the calls
//   held.keep(wallet, read_token_account_keys(...), ticket);
//   held.changed();                                   // a swap moved the wallet's tokens
//
// A swap the wallet signs may open or empty its accounts, so every swap marks
// the list changed as it is sent (not when its answer comes); the next order
// reads it again alongside its own request (ultra_client.cpp), so an order
// seldom waits for it. A provider's list may lag behind a swap for seconds:
// the check knows the accounts of the agent's own swaps and trades besides
// (mints_under_way.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "solana/keys.hpp"

namespace vexarin::swap {

// The params of getTokenAccountsByOwner for the owner's accounts of one token
// program: only the addresses are wanted, so no account data comes back.
core::Json token_accounts_by_program_params(const solana::PublicKey& owner, std::string_view program);

// The account addresses of a getTokenAccountsByOwner answer. Errors: the
// call's own error ("RPC error: …"), no account list, an address that is none.
core::Result<std::vector<solana::PublicKey>> read_token_account_keys(const core::Json& answer);

// A sorted list of addresses, shared by the orders that read it.
using AccountSet = std::shared_ptr<const std::vector<solana::PublicKey>>;
bool account_set_holds(const std::vector<solana::PublicKey>& sorted, const solana::PublicKey& key);

class WalletTokenAccounts {
public:
    // The list read for `wallet` since the last change; none when there is
    // none (never read, read for another wallet, or changed since).
    AccountSet fresh(const solana::PublicKey& wallet) const;
    // The change count a read starts from: a read that a change overtakes is
    // kept, but not as fresh.
    std::uint64_t ticket() const;
    void keep(const solana::PublicKey& wallet, std::vector<solana::PublicKey> accounts, std::uint64_t ticket);
    void changed();

private:
    mutable std::mutex mutex_;
    std::optional<solana::PublicKey> wallet_;
    AccountSet accounts_;
    std::uint64_t read_at_ = 0;
    std::uint64_t changes_ = 0;
};

}  // namespace vexarin::swap
