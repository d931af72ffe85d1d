// Reading one of the wallet's transactions back from the chain by its
// signature: getTransaction (jsonParsed, confirmed) at the provider's
// mainnet endpoint, with the API key in the query key "api-key". A swap's
// echo on the feed can arrive before the provider has it, so an unconfirmed
// first answer is followed by a pause and one last attempt.
//
//   auto tx = co_await fetch_transaction_from_helius(services, key, signature);
//   if (!tx) ...   // TRANSACTION_NOT_CONFIRMED; the cause is in the log
//   (*tx)["meta"], (*tx)["transaction"] ...
//
// Each request has its own time limit and the whole fetch a bound, all on the
// services' clock. The key never reaches a line or an error.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vexarin::net {
class HttpClient;
}

namespace vexarin::swap {

inline constexpr std::string_view HELIUS_MAINNET_RPC = "https://mainnet.helius-rpc.com";
inline constexpr std::chrono::seconds TRANSACTION_REQUEST_LIMIT{10};
inline constexpr std::chrono::seconds TRANSACTION_RETRY_PAUSE{10};
// Less than two full requests and the pause: a provider that holds both
// requests open does not hold the detection for their whole limits.
inline constexpr std::chrono::seconds TRANSACTION_FETCH_BOUND{25};

inline constexpr std::string_view TRANSACTION_NOT_CONFIRMED =
    "⚠️ Transaction not confirmed after 2 attempts over 10 seconds - possible network issue or failed transaction";

struct TransactionFetchServices {
    // Null: the provider's shared client (make_chain_rpc_http()).
    std::shared_ptr<const net::HttpClient> http;
    // The endpoint's scheme and host (tests: a loopback fake).
    std::string endpoint = std::string(HELIUS_MAINNET_RPC);
    core::Clock* clock = &core::system_clock();
};

// The reply's "result" (the transaction with its "transaction" and "meta"),
// or TRANSACTION_NOT_CONFIRMED ("Invalid signature: …" for a text that is not
// a signature, with nothing sent).
core::Task<core::Result<core::Json>> fetch_transaction_from_helius(const TransactionFetchServices& services,
                                                                   std::string api_key, std::string signature);

}  // namespace vexarin::swap
