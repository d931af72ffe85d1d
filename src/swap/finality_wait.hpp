// Waiting until a sale's transaction is finalized on chain, before its
// emptied token account may be closed: the provider is asked for the
// signature's status at once and then every 3 s until it reports
// "finalized", reports the transaction failed, or the time is up.
//
//   auto final = co_await wait_for_transaction_finalized(signature, 60s, rpc);
//   if (!final) ...   // final.error(): why the account should stay open
#pragma once

#include <chrono>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "swap/chain_rpc.hpp"

namespace vexarin::swap {

inline constexpr std::chrono::seconds FINALITY_POLL_PAUSE{3};
inline constexpr std::chrono::seconds SIGNATURE_STATUS_TIMEOUT{10};

// Errors: "Invalid signature: …" (nothing sent), "Failed to load config: {e}",
// "HELIUS_RPC_URL not configured", "Transaction failed: {err}" (a status
// other than finalized with a non-null err), "Timeout after {timeout}
// seconds - transaction not finalized". A poll that fails or answers
// something unreadable is followed by the next one.
core::Task<core::Status> wait_for_transaction_finalized(std::string signature, std::chrono::seconds timeout,
                                                        const ChainRpcServices& services);

}  // namespace vexarin::swap
