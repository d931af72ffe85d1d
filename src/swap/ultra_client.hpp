// JupiterUltraClient: the swap service's client. One swap is an order (the
// service builds an unsigned transaction for the wallet), the wallet's
// signature on it, and an execute request that hands it back for sending.
//
//   swap::JupiterUltraClient client(swap::aggregator_base_url(settings));
//   auto swapped = co_await client.buy_token(mint, lamports, std::move(key), public_key, fee_bps);
//   if (!swapped) ...                    // technical failure: network, time-out, malformed reply, key, signing
//   else if (!swapped->success) ...      // the service refused or failed the swap: swapped->error
//
// Every client shares one connection pool to the service (connections are
// reused between swaps), each request limited to 45 s. Before anything is
// sent the mint and the taker are checked to be addresses; before the wallet
// signs, the order must name the input mint, output mint and input amount
// asked, and the transaction, paid for and signed by the wallet alone, must do
// to the wallet no more than that swap (order_check.hpp). A refusal is an
// error: nothing signed or executed. A failed execution is told apart by
// whether it can still have landed (TransactionResult::landing_unknown). The
// result's signature is always the one the wallet signed: a "Success" that
// names another transaction is a failure whose landing is unknown.
// Each signed swap is noted as sent before it leaves (sent_signatures.hpp).
// Progress lines go to standard output; URLs never reach them or an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "solana/keys.hpp"
#include "solana/secret_bytes.hpp"
#include "swap/amount_units.hpp"

namespace vexarin::net {
class HttpClient;
struct HttpResponse;
}

namespace vexarin::swap {

struct AskedSwap;           // order_check.hpp
struct OrderAccounts;       // order_accounts.hpp
class OrderAccountReader;   // order_accounts.hpp

// The settings key naming the account that collects the platform's referral
// fee. The product has no account of its own to build in: without the
// setting, orders carry no referral fee (the swap service's own fee only,
// SERVICE_MAX_PLATFORM_FEE_BPS at most).
inline constexpr std::string_view REFERRAL_ACCOUNT_SETTING = "JUPITER_REFERRAL_ACCOUNT";

// The swap service's own fee, which it takes in the route (its platform
// fee) on every order without a referral: by its published schedule 0 to 10
// bps by pair and 50 bps for a token less than a day old, the tokens this
// agent trades. A route that takes more is refused. With the referral
// account set, the referral fee asked replaces it (the service takes its
// share of that fee), so the route may take the larger of the two.
inline constexpr std::uint32_t SERVICE_MAX_PLATFORM_FEE_BPS = 50;
constexpr std::uint32_t most_platform_fee_bps(bool with_referral, std::uint64_t referral_fee_bps) {
    if (!with_referral || referral_fee_bps <= SERVICE_MAX_PLATFORM_FEE_BPS) return SERVICE_MAX_PLATFORM_FEE_BPS;
    return referral_fee_bps > 10'000 ? 10'000u : static_cast<std::uint32_t>(referral_fee_bps);
}

// The service's routers whose transactions run outside the aggregator's
// swap program (its request-for-quote makers and the third-party routers):
// the wallet checks and signs only that program's routes, so an order
// through them would be refused every time it was asked again. Every order
// asks the service to leave them out.
inline constexpr std::string_view EXCLUDED_ROUTERS = "jupiterz,dflow,okx";

// The most slippage a route may allow when its caller names no setting: the
// stored slippage setting's own default (1 %). The real buy and sale pass the
// agent's setting.
inline constexpr std::uint32_t DEFAULT_MAX_SLIPPAGE_BPS = 100;

// Each request of the swap service, connection to last byte.
inline constexpr std::chrono::milliseconds ULTRA_REQUEST_TIMEOUT{45'000};

// The error of a swap whose execute request was sent and never answered: the
// swap may still land, and only its signature's status can tell.
inline constexpr std::string_view EXECUTE_ANSWER_MISSING = "No answer to the execute request";

// What the wallet signed, as the signed hook is told it.
struct SignedOrder {
    // The wallet's signature: the transaction's id on chain.
    std::string signature;
    solana::PublicKey wallet;
    // Every account the transaction names, its lookup tables' included,
    // sorted, each once: what it may touch whenever it lands.
    std::vector<solana::PublicKey> named_accounts;
    // The blockhash of the message the wallet signed (base58): the chain
    // accepts the transaction only while it holds that blockhash valid
    // (signed_swap_landing.hpp). Read from the signed bytes, never from the
    // order's answer.
    std::string blockhash;
};

// Called once the transaction is signed and before it is sent; the swap goes
// out only when the hook succeeds (its error ends the swap, nothing sent).
using SignedHook = std::function<core::Task<core::Status>(SignedOrder signed_order)>;

// One order request: the service quotes `amount` base units of input_mint
// for output_mint and builds the taker's unsigned transaction.
struct OrderRequest {
    std::string input_mint;
    std::string output_mint;
    std::uint64_t amount = 0;
    std::string taker;
    // The platform's fee, sent with the client's referral account when one is
    // configured; none for a quote that is never executed.
    std::optional<std::uint64_t> referral_fee_bps;
    // The most slippage the route may allow. Without it the service picks
    // its own estimate, higher for a volatile token, and the wallet then
    // refuses to sign the route it built: every order names the setting.
    std::uint32_t slippage_bps = DEFAULT_MAX_SLIPPAGE_BPS;
};

// The outcome of one swap the service answered.
struct TransactionResult {
    bool success = false;
    std::optional<std::string> signature;
    std::optional<std::string> error;
    // The service's replies as stored with the trade: on success
    // {"execution": …, "order": …}; on a refused order the order reply; on a
    // failed execution the execute reply.
    std::optional<core::Json> details;
    // The service's errorCode when it refused the order (the error text then
    // begins "JUPITER_ERROR_{code}: ").
    std::optional<std::uint32_t> refusal_code;
    // A failed swap whose signed transaction left with an answer that does
    // not rule out its landing (an error status, a failure code that says
    // nothing for certain, none at all: execute_codes.hpp): only its
    // signature's status can tell whether it moved anything.
    bool landing_unknown = false;
};

class JupiterUltraClient {
public:
    // On the process's shared connection pool to the service. An empty
    // referral account: orders carry no referral fee.
    explicit JupiterUltraClient(std::string aggregator_base_url, std::string referral_account = {});
    // On a client of the caller's (tests: a short time limit).
    JupiterUltraClient(std::string aggregator_base_url, std::shared_ptr<const net::HttpClient> http,
                       std::string referral_account = {});

    // The shared pool, created on first use with ULTRA_REQUEST_TIMEOUT.
    static std::shared_ptr<const net::HttpClient> shared_http();

    // How long the execute answer is waited for, on `clock` (by default the
    // request limit on the system clock). Set before the client is shared.
    void set_answer_limit(core::Clock::duration limit, core::Clock& clock);

    // Where the accounts of an order are read before the wallet signs it (the
    // process's one reader, which keeps what it read). Set before the client
    // is shared; without one every order is refused.
    void set_order_accounts(std::shared_ptr<OrderAccountReader> reader) { order_accounts_ = std::move(reader); }

    // The user's API key of the aggregator (aggregator_address.hpp), sent in
    // the header of every request. Set before the client is shared.
    void set_api_key(std::string key) { api_key_ = std::move(key); }

    // The aggregator base followed by "/ultra/v1".
    const std::string& service_base() const { return service_base_; }
    const std::string& referral_account() const { return referral_account_; }

    // GET {service base}/order with the query inputMint, outputMint, amount,
    // taker, slippageBps, excludeRouters (EXCLUDED_ROUTERS), then
    // referralAccount and referralFee when a fee is asked and the account
    // set, each value percent-encoded: only parameters of the service's
    // published order schema. No closeAuthority: the taker is the close
    // authority of what a swap opens unless a payer is named, and the schema
    // takes one only with a payer. The service's answer whatever its status,
    // or the HTTP client's error. The caller checks the addresses.
    core::Task<core::Result<net::HttpResponse>> request_order(OrderRequest order) const;

    // Spends `lamports` of SOL on `mint`. An execute request without an
    // answer within the answer limit is an error starting with
    // EXECUTE_ANSWER_MISSING; like every error after `on_signed` succeeded,
    // it leaves the swap's fate to its signature's status. The order asks for
    // `max_slippage_bps`, and the route may allow no more (order_check.hpp).
    core::Task<core::Result<TransactionResult>> buy_token(std::string mint, std::uint64_t lamports,
                                                          solana::SecretBytes private_key, std::string public_key,
                                                          std::uint64_t referral_fee_bps,
                                                          SignedHook on_signed = {},
                                                          std::uint32_t max_slippage_bps = DEFAULT_MAX_SLIPPAGE_BPS) const;
    // Sells `raw_amount` base units of `mint` for SOL. `trade_id` names the
    // trade the sale is for in the record of sent swaps (sent_signatures.hpp).
    core::Task<core::Result<TransactionResult>> sell_token(std::string mint, std::uint64_t raw_amount,
                                                           solana::SecretBytes private_key, std::string public_key,
                                                           std::uint64_t referral_fee_bps,
                                                           std::string trade_id = {}, SignedHook on_signed = {},
                                                           std::uint32_t max_slippage_bps = DEFAULT_MAX_SLIPPAGE_BPS) const;

private:
    enum class Side { buy, sell };
    core::Task<core::Result<TransactionResult>> swap(Side side, std::string mint, std::uint64_t amount,
                                                     solana::SecretBytes private_key, std::string public_key,
                                                     std::uint64_t referral_fee_bps, std::string trade_id,
                                                     SignedHook on_signed, std::uint32_t max_slippage_bps) const;

    std::string service_base_;
    std::shared_ptr<const net::HttpClient> http_;
    std::string referral_account_;
    std::string api_key_;
    core::Clock::duration answer_limit_ = ULTRA_REQUEST_TIMEOUT;
    core::Clock* clock_ = &core::system_clock();
    std::shared_ptr<OrderAccountReader> order_accounts_;
};

// The wallet's signature on a transaction the service built for `asked`:
// decodes the base64 wire form, refuses it unless the fee payer is the wallet,
// the wallet is its only required signer and its instructions, every account
// read (`known`: order_accounts.hpp), do no more than that swap
// (check_transaction_matches), signs the message unchanged, and answers the
// signed transaction in padded base64.
core::Result<std::string> sign_swap_transaction(std::string_view transaction_base64, const solana::Keypair& wallet,
                                                const AskedSwap& asked, const OrderAccounts& known);

// "None", or "Some(\"text\")" with the text escaped: how optional texts show in
// the swap's progress and log lines.
std::string debug_optional(const std::optional<std::string>& text);

}  // namespace vexarin::swap
