/*
 * Carries one swap through the service: ask for an order, test the answer, sign the transaction,
 * hand it back for execution and judge the outcome. buy_token and sell_token both end in swap,
 * which runs the helpers in a fixed order, since each step relies on what the earlier ones
 * established. A core::Error means the swap broke off, while a TransactionResult with success
 * false reports an answer of the service that was no swap. The handover to the signed hook is the
 * dividing point: before it nothing can reach the chain, after it a failure may still hide a
 * landed swap.
 */
#include "swap/ultra_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/timeout.hpp"
#include "net/http_client.hpp"
#include "net/peer_text.hpp"
#include "solana/program_ids.hpp"
#include "solana/transaction.hpp"
#include "swap/aggregator_address.hpp"
#include "swap/execute_codes.hpp"
#include "swap/order_accounts.hpp"
#include "swap/order_check.hpp"
#include "swap/sent_signatures.hpp"
#include "swap/ultra_records.hpp"

namespace vexarin::swap {
namespace {

// Outside words (the service's bodies and messages) on the console: escaped,
// and cut to the log's limit.
std::string shown(std::string_view text) { return core::log_text(text); }

// One SOL is 1e9 lamports, so 1,500,000,000 base units stand for 1.5 SOL. The double is exact only
// up to 2^53 base units, which is enough for console lines; amounts that are sent or compared stay
// integers.
std::string sol_text(std::uint64_t base_units) {
    return core::format_float(static_cast<double>(base_units) / 1e9);
}

}  // namespace

// Stands between two unnamed namespaces because the header declares it: inside one it would be a
// different function, local to this source.
std::string debug_optional(const std::optional<std::string>& text) {
    return text ? "Some(" + core::log_quoted(*text) + ")" : "None";
}

namespace {

// The wallet's refusal to sign: a route above the slippage setting keeps its
// own kind (raising the setting lets it go), every other is swap_refused.
core::Error refused_to_sign(const std::string& why, core::ErrorKind kind = core::ErrorKind::swap_refused) {
    return core::make_error("Refused to sign swap transaction: " + why,
                            kind == core::ErrorKind::slippage_above_setting ? kind : core::ErrorKind::swap_refused);
}

// Two forms of one signed transaction: the encoded text goes into the execute request, the
// signature to the hook, the record of sent swaps and the result.
struct SignedSwap {
    std::string transaction_base64;
    // The wallet's signature, which is the transaction's id on chain.
    std::string signature;
};

// Checks, signs and encodes, in that order, so a transaction that fails the check never gets a
// signature. It takes the transaction by value because signing writes into it.
core::Result<SignedSwap> sign_swap(solana::Transaction tx, const solana::Keypair& wallet, const AskedSwap& asked,
                                   const OrderAccounts& known) {
    // The service builds the transaction; the wallet signs only what it pays
    // for alone and what does to it no more than the swap asked.
    if (auto safe = check_transaction_matches(tx.message, wallet.public_key(), asked, known); !safe) {
        // The console gets the escaped and shortened reason, the caller the full one. The error's
        // kind is passed along so that a route above the slippage setting can still be told from
        // other refusals.
        core::console("❌ [JUPITER-ULTRA] Transaction refused: {}", shown(safe.error()));
        return refused_to_sign(safe.error(), safe.error_kind());
    }
    // Only the text is passed on here, so a failure to sign always comes out as swap_refused.
    if (auto signed_ok = solana::sign_transaction(tx, wallet); !signed_ok) {
        return refused_to_sign(signed_ok.error());
    }
    auto encoded = solana::encode_transaction_base64(tx);
    if (!encoded) return core::Error{"Failed to encode signed transaction: " + encoded.error()};
    // The first signature of a Solana transaction belongs to its fee payer, and its base58 form is
    // the transaction's id. The check above has already required the wallet to be that payer.
    return SignedSwap{std::move(encoded).value(), tx.signatures.front().to_base58()};
}

// Every account the message names: its own keys and what its lookups load.
std::vector<solana::PublicKey> named_accounts(const solana::Message& message, const OrderAccounts& known) {
    // Works on a copy, because the message itself is still to be signed. std::unique drops only
    // neighbouring duplicates, hence the sort before it: own keys C, A with loaded A, B become A,
    // A, B, C and then A, B, C.
    std::vector<solana::PublicKey> named = message.account_keys;
    named.insert(named.end(), known.loaded.begin(), known.loaded.end());
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    return named;
}

// Used by both swap and sign_swap_transaction, so an undecodable transaction reads the same from
// either.
core::Result<solana::Transaction> decode_swap(std::string_view transaction_base64) {
    auto tx = solana::decode_transaction_base64(transaction_base64);
    if (!tx) return core::Error{"Failed to decode swap transaction: " + tx.error()};
    return tx;
}

// The steps of JupiterUltraClient::swap, in its order.

// 1. The request header on the console.
void print_order_request(bool buy, const AskedSwap& terms, const std::string& taker, bool with_referral,
                         std::uint64_t referral_fee_bps) {
    // On a buy the input is SOL, so lamports can also be shown as SOL. On a sale the input is the
    // token, whose decimals are not known here, so only raw units are shown.
    if (buy) {
        core::console("🔵 [JUPITER-ULTRA] ========== BUY ORDER REQUEST ==========");
        core::console("🔵 [JUPITER-ULTRA] Input: {} | Output: {}", terms.input_mint, terms.output_mint);
        core::console("🔵 [JUPITER-ULTRA] Amount: {} lamports ({} SOL)", terms.in_amount, sol_text(terms.in_amount));
        core::console("🔵 [JUPITER-ULTRA] Taker: {}", taker);
    } else {
        core::console("🟠 [JUPITER-ULTRA] ========== SELL ORDER REQUEST ==========");
        core::console("🟠 [JUPITER-ULTRA] Input: {} | Output: {}", terms.input_mint, terms.output_mint);
        core::console("🟠 [JUPITER-ULTRA] Amount: {} raw units", terms.in_amount);
        core::console("🟠 [JUPITER-ULTRA] Taker: {}", taker);
    }
    // with_referral tells whether an account is configured, not whether the fee is above zero. A
    // hundred basis points are one percent, so 75 bps is printed as 0.75%.
    if (with_referral) {
        core::console("\xEF\xBF\xBD [JUPITER-ULTRA] Dynamic Vexarin Fee: {}bps ({}%)", referral_fee_bps,
                      core::format_fixed(static_cast<double>(referral_fee_bps) / 100.0, 2));
    } else {
        core::console("\xEF\xBF\xBD [JUPITER-ULTRA] No referral account configured ({}): no referral fee",
                      REFERRAL_ACCOUNT_SETTING);
    }
}

// 6-9. The service's refusals of the order: its error code (its number kept
// beside the text), its message, no transaction or an empty one. Nothing
// when the order can be signed.
std::optional<core::Result<TransactionResult>> order_refusal(const JupiterOrderResponse& order,
                                                             std::string_view tag) {
    // Tested before the message alone, because an answer may carry both and the number would
    // otherwise be lost. The return value has three outcomes: empty lets the swap go on, a
    // TransactionResult is the service's refusal, and an Error is an answer that cannot be used.
    if (order.error_code) {
        const std::string message = order.error_message.value_or("Unknown Jupiter error");
        const std::uint32_t code = *order.error_code;
        core::console("❌ {} Jupiter Error Code {}: {}", tag, code, shown(message));
        // These two codes only add console lines. The result returned is built the same way for
        // them as for any other code, so a caller that wants to react must look at refusal_code.
        if (code == 1 || code == 2) {
            core::console("🚨 {} CRITICAL BALANCE ERROR - System should stop trading!", tag);
            core::console("   Error code: {}", code);
            core::console("   Message: {}", shown(message));
            core::console("   Action required: Add more SOL to wallet or reduce trade amounts");
        }
        // A code 2 gives a text that begins with "JUPITER_ERROR_2: ". The peer's message goes
        // through peer_text before it enters the error, while details keeps the order as it was
        // read.
        return TransactionResult{.error = fmt::format("JUPITER_ERROR_{}: {}", code, net::peer_text(message)),
                                 .details = to_json(order),
                                 .refusal_code = code};
    }
    if (order.error_message) {
        core::console("❌ [JUPITER-ULTRA] Order error: {}", shown(*order.error_message));
        return TransactionResult{.error = net::peer_text(*order.error_message), .details = to_json(order)};
    }
    // A missing transaction is an Error, an empty one a TransactionResult that carries the order
    // as details. Callers see the two differently.
    if (!order.transaction) return core::Error{"No transaction returned from order"};
    if (order.transaction->empty()) {
        core::console("❌ [JUPITER-ULTRA] Empty transaction returned");
        return TransactionResult{.error = "Empty transaction returned", .details = to_json(order)};
    }
    // From here on order.transaction is known to be present and not empty; swap dereferences it
    // later without testing again.
    return std::nullopt;
}

// 10. The quote on the console.
void print_quote(bool buy, const JupiterOrderResponse& order) {
    core::console("✅ [JUPITER-ULTRA] Order quote received");
    if (buy) {
        core::console("📊 [JUPITER-ULTRA] Expected output: {} tokens", shown(order.out_amount));
    } else {
        // An output amount that is no number shows as 0 SOL beside the service's raw text. This
        // affects the console line only, as the checks before signing do not use this value.
        const std::uint64_t lamports_out = core::parse_u64(order.out_amount).value_or(0);
        core::console("📊 [JUPITER-ULTRA] Expected output: {} lamports ({} SOL)", shown(order.out_amount),
                      sol_text(lamports_out));
    }
    core::console("📊 [JUPITER-ULTRA] Price impact: {}%",
                  order.price_impact ? "Some(" + core::format_float(*order.price_impact) + ")" : "None");
    core::console("📊 [JUPITER-ULTRA] Fee BPS: {} (includes our dynamic Vexarin integrator fee)", order.fee_bps);
    core::console("📊 [JUPITER-ULTRA] Gasless: {}", order.gasless);
    core::console("✍️  [JUPITER-ULTRA] Signing transaction...");
}

// 11. The wallet's signature; the key lives only for this step.
core::Result<SignedSwap> sign_with_key(solana::Transaction tx, solana::SecretBytes private_key, const AskedSwap& asked,
                                       const OrderAccounts& known) {
    // The key text is dropped before the parse result is looked at, so a malformed key is released
    // as early as a good one. The keypair itself ends with this function.
    auto keypair = solana::Keypair::from_key_text(private_key.text());
    private_key.reset();
    if (!keypair) return keypair.take_error();
    return sign_swap(std::move(tx), *keypair, asked, known);
}

// Whether an execute answer with an error status carries a code that rules
// out the transaction's landing ({"error": …, "code": -1, …}).
bool error_body_rules_out_landing(std::string_view body) {
    // The false argument turns exceptions off: a body that is not JSON, such as a gateway's HTML
    // page, yields a discarded value, which is no object. Each early return of false means that
    // landing stays possible, the answer that makes the caller ask the chain.
    const core::Json answer = core::Json::parse(body, nullptr, false);
    if (!answer.is_object()) return false;
    const auto code = answer.find("code");
    // A code given as text, like "-1" in quotes, does not count; only a JSON integer can rule
    // landing out.
    if (code == answer.end() || !code->is_number_integer()) return false;
    return execute_code_rules_out_landing(code->get<std::int64_t>());
}

// 15-16. The judgement of an execution: only the exact "Success" is a swap.
// The swap is the transaction the wallet signed, whatever signature the
// answer names: a "Success" for another transaction proves nothing of ours,
// and leaves our own to its status on chain.
TransactionResult judged_execution(bool buy, const JupiterOrderResponse& order,
                                   const JupiterExecuteResponse& execution, const std::string& signature_sent) {
    // The comparison is exact, so "success" in lower case or an empty status counts as a failure
    // too.
    if (execution.status != "Success") {
        core::console("❌ [JUPITER-ULTRA] Transaction failed: {}", debug_optional(execution.error));
        std::optional<std::string> error;
        if (execution.error) error = net::peer_text(*execution.error);
        // An answer without a code rules nothing out, so landing_unknown becomes true. It is false
        // only when there is a code and execute_code_rules_out_landing accepts it.
        const bool ruled_out = execution.code && execute_code_rules_out_landing(*execution.code);
        return TransactionResult{.signature = signature_sent, .error = std::move(error),
                                 .details = to_json(execution), .landing_unknown = !ruled_out};
    }
    // An absent optional compares unequal to any string, so a "Success" that names no signature at
    // all also ends here, with "none" in the error text.
    if (execution.signature != signature_sent) {
        core::console("⚠️ [JUPITER-ULTRA] The answer names transaction {}, the wallet signed {}: its own is asked of "
                      "the chain",
                      debug_optional(execution.signature), signature_sent);
        return TransactionResult{
            .signature = signature_sent,
            .error = fmt::format("The answer names another transaction ({}) than the one signed ({})",
                                 execution.signature ? net::peer_text(*execution.signature) : std::string("none"),
                                 signature_sent),
            .details = to_json(execution),
            .landing_unknown = true};
    }
    const std::string& signature = signature_sent;
    core::console("✅ [JUPITER-ULTRA] Transaction executed successfully!");
    core::console("🔗 [JUPITER-ULTRA] Signature: {}", shown(signature));
    core::console("📥 [JUPITER-ULTRA] Input amount: {}", debug_optional(execution.total_input_amount));
    if (buy) {
        core::console("📤 [JUPITER-ULTRA] Output amount: {}", debug_optional(execution.total_output_amount));
    } else {
        core::console("📤 [JUPITER-ULTRA] Output amount: {} lamports", debug_optional(execution.total_output_amount));
        if (execution.total_output_amount) {
            // If the amount does not parse, only this SOL line is left out; the swap still counts
            // as successful.
            if (auto lamports_out = core::parse_u64(*execution.total_output_amount)) {
                core::console("💰 [JUPITER-ULTRA] Received: {} SOL", sol_text(*lamports_out));
            }
        }
    }
    core::console("🔍 [JUPITER-ULTRA] View on Solscan: https://solscan.io/tx/{}", shown(signature));
    core::Json details = core::Json::object();
    details["execution"] = to_json(execution);
    details["order"] = to_json(order);
    return TransactionResult{.success = true, .signature = signature, .details = std::move(details)};
}

}  // namespace

// The offline part of a swap: the same decoding, check and signing as swap uses, but with accounts
// the caller has already read. Nothing is sent, noted or told to a hook, so a caller that sends
// the result must see to that itself.
core::Result<std::string> sign_swap_transaction(std::string_view transaction_base64, const solana::Keypair& wallet,
                                                const AskedSwap& asked, const OrderAccounts& known) {
    auto tx = decode_swap(transaction_base64);
    if (!tx) return tx.take_error();
    auto signed_swap = sign_swap(std::move(tx).value(), wallet, asked, known);
    if (!signed_swap) return signed_swap.take_error();
    return std::move(signed_swap->transaction_base64);
}

// Delegates to the other constructor, so both build the service address in the same way.
JupiterUltraClient::JupiterUltraClient(std::string aggregator_base_url, std::string referral_account)
    : JupiterUltraClient(std::move(aggregator_base_url), shared_http(), std::move(referral_account)) {}

// The path is appended as it is, so a base that ends in a slash would give two in a row. Nothing
// is validated here; the referral account is checked at each swap.
JupiterUltraClient::JupiterUltraClient(std::string aggregator_base_url, std::shared_ptr<const net::HttpClient> http,
                                       std::string referral_account)
    : service_base_(std::move(aggregator_base_url) + "/ultra/v1"),
      http_(std::move(http)),
      referral_account_(std::move(referral_account)) {}

// Only the wait for the execute answer uses these; the order request is bounded by the HTTP
// client's own limit. The clock is kept as a pointer, so it must outlive the client and its
// running swaps.
void JupiterUltraClient::set_answer_limit(core::Clock::duration limit, core::Clock& clock) {
    answer_limit_ = limit;
    clock_ = &clock;
}

std::shared_ptr<const net::HttpClient> JupiterUltraClient::shared_http() {
    // A function-local static is built once even when several threads arrive together. Callers get
    // a shared_ptr copy and so share one client with one set of connections.
    static const std::shared_ptr<const net::HttpClient> client = [] {
        net::HttpClientOptions options;
        options.total_timeout = ULTRA_REQUEST_TIMEOUT;
        return std::make_shared<const net::HttpClient>(std::move(options));
    }();
    return client;
}

// The request is taken by value and so lives in the coroutine's frame until the answer is in. An
// HTTP error status is not turned into an error here; callers must test it.
core::Task<core::Result<net::HttpResponse>> JupiterUltraClient::request_order(OrderRequest order) const {
    std::string url = fmt::format("{}/order?inputMint={}&outputMint={}&amount={}&taker={}&slippageBps={}&excludeRouters={}",
                                  service_base_, percent_encode(order.input_mint), percent_encode(order.output_mint),
                                  order.amount, percent_encode(order.taker), order.slippage_bps,
                                  percent_encode(EXCLUDED_ROUTERS));
    // Both conditions are needed: a quote without a fee leaves the optional empty, and a client
    // without an account has nobody to credit. A fee of 0 is still a value, so with an account set
    // it is sent as referralFee=0.
    if (order.referral_fee_bps && !referral_account_.empty()) {
        url += fmt::format("&referralAccount={}&referralFee={}", percent_encode(referral_account_),
                           *order.referral_fee_bps);
    }
    auto request = aggregator_get(*http_, std::move(url), api_key_);
    co_return co_await std::move(request);
}

// Not a coroutine itself: it moves its arguments into the task of swap and returns that. The empty
// argument is the trade id, which only sales pass.
core::Task<core::Result<TransactionResult>> JupiterUltraClient::buy_token(std::string mint, std::uint64_t lamports,
                                                                          solana::SecretBytes private_key,
                                                                          std::string public_key,
                                                                          std::uint64_t referral_fee_bps,
                                                                          SignedHook on_signed,
                                                                          std::uint32_t max_slippage_bps) const {
    return swap(Side::buy, std::move(mint), lamports, std::move(private_key), std::move(public_key),
                referral_fee_bps, {}, std::move(on_signed), max_slippage_bps);
}

// The amount counts base units of the token, not lamports. trade_id takes no part in the order; it
// only reaches the record of sent swaps.
core::Task<core::Result<TransactionResult>> JupiterUltraClient::sell_token(std::string mint, std::uint64_t raw_amount,
                                                                           solana::SecretBytes private_key,
                                                                           std::string public_key,
                                                                           std::uint64_t referral_fee_bps,
                                                                           std::string trade_id,
                                                                           SignedHook on_signed,
                                                                           std::uint32_t max_slippage_bps) const {
    return swap(Side::sell, std::move(mint), raw_amount, std::move(private_key), std::move(public_key),
                referral_fee_bps, std::move(trade_id), std::move(on_signed), max_slippage_bps);
}

// The parameters are held by value in the coroutine's frame, but members are read again after each
// wait, so the client must outlive the task. Up to the hook's success each way out leaves nothing
// sent; after it, an error return does not prove that the swap failed.
core::Task<core::Result<TransactionResult>> JupiterUltraClient::swap(Side side, std::string mint, std::uint64_t amount,
                                                                     solana::SecretBytes private_key,
                                                                     std::string public_key,
                                                                     std::uint64_t referral_fee_bps,
                                                                     std::string trade_id,
                                                                     SignedHook on_signed,
                                                                     std::uint32_t max_slippage_bps) const {
    const bool buy = side == Side::buy;
    const std::string_view tag = buy ? "[JUPITER-ULTRA]" : "[JUPITER-ULTRA-SELL]";
    auto checked_mint = checked_address(mint, "mint address");
    if (!checked_mint) co_return checked_mint.take_error();
    // wallet_key is later taken from this text with value() and no test of its own, so this check
    // must stay ahead of it.
    auto checked_taker = checked_address(public_key, "wallet public key");
    if (!checked_taker) co_return checked_taker.take_error();
    // An empty account is a valid setting meaning no referral fee, so only a set one is checked.
    if (!referral_account_.empty()) {
        auto checked_referral = checked_address(referral_account_, "referral account");
        if (!checked_referral) co_return checked_referral.take_error();
    }
    // The SOL side is always the wrapped SOL mint. The token's mint is copied, not moved, because
    // the record of the sent swap needs it again after signing.
    const std::string input_mint = buy ? std::string(solana::kWrappedSolMint) : mint;
    const std::string output_mint = buy ? mint : std::string(solana::kWrappedSolMint);

    // 1. The request header.
    print_order_request(buy, {input_mint, output_mint, amount}, public_key, !referral_account_.empty(),
                        referral_fee_bps);

    // 2-5. The order.
    core::console("📡 [JUPITER-ULTRA] Requesting order quote...");
    auto order_request = request_order({.input_mint = input_mint,
                                        .output_mint = output_mint,
                                        .amount = amount,
                                        .taker = public_key,
                                        .referral_fee_bps = referral_fee_bps,
                                        .slippage_bps = max_slippage_bps});
    // The wallet's token accounts, when none are kept, are read meanwhile.
    const solana::PublicKey wallet_key = solana::PublicKey::from_base58(public_key).value();
    // With a reader the order request is wrapped in a task that also reads the wallet; without one
    // it goes out alone, and the swap is then refused before signing.
    auto asking = order_accounts_ ? order_accounts_->while_reading_wallet(std::move(order_request), wallet_key)
                                  : std::move(order_request);
    auto ordered = co_await std::move(asking);
    if (!ordered) co_return ordered.take_error();
    if (!ordered->success()) {
        // A refusal that concerns the API key gets its own explanation in place of the HTTP body.
        // Nothing has been signed at this point, so landing_unknown rightly keeps its default of
        // false in both results.
        if (auto refusal = aggregator_key_refusal(ordered->status, api_key_)) {
            core::console("❌ [JUPITER-ULTRA] Order request failed: {}", *refusal);
            co_return TransactionResult{.error = "Order request failed: " + *refusal};
        }
        const std::string text =
            fmt::format("HTTP {} - {}", net::status_text(ordered->status), net::peer_text(ordered->body));
        core::console("❌ [JUPITER-ULTRA] Order request failed: {}", shown(text));
        co_return TransactionResult{.error = "Order request failed: " + text};
    }
    core::console("📦 {} RAW ORDER RESPONSE FROM JUPITER:", tag);
    core::console("{}", shown(ordered->body));
    auto order = read_order_response(ordered->body);
    if (!order) co_return core::Error{"Invalid order response: " + order.error()};

    // 6-9. The service's refusals.
    if (auto refused = order_refusal(*order, tag)) co_return std::move(*refused);

    // The wallet signs only the swap it asked for.
    if (auto same = check_order_matches(*order, {input_mint, output_mint, amount}); !same) {
        core::console("❌ {} Order refused: {}", tag, shown(same.error()));
        co_return refused_to_sign(same.error());
    }

    // 10. The quote.
    print_quote(buy, *order);

    // 11. The wallet's signature, on a route held to the order's threshold,
    // the slippage setting and the platform fee asked.
    const std::optional<std::uint64_t> threshold = core::parse_u64(order->other_amount_threshold);
    // The threshold becomes min_out_amount, the least output the route must guarantee. Text that
    // is no unsigned number leaves no floor to check against, so the swap ends rather than going
    // on with zero.
    if (!threshold) {
        core::console("❌ {} Order refused: no otherAmountThreshold", tag);
        co_return refused_to_sign("the order's otherAmountThreshold is no amount");
    }
    // The limits come from two sides: the minimum output from the service's order, the slippage
    // and fee limits from the caller. With no referral the fee limit is 50 bps; with one, a fee of
    // 20 still gives 50, a fee of 75 gives 75, and 20,000 is capped at 10,000.
    const AskedSwap asked{.input_mint = input_mint,
                          .output_mint = output_mint,
                          .in_amount = amount,
                          .min_out_amount = *threshold,
                          .max_slippage_bps = max_slippage_bps,
                          .max_platform_fee_bps = most_platform_fee_bps(!referral_account_.empty(), referral_fee_bps)};
    // order_refusal has already returned for a missing or empty transaction, so the optional holds
    // text here.
    auto tx = decode_swap(*order->transaction);
    if (!tx) co_return tx.take_error();
    // Every account the transaction names, its lookup tables resolved, and
    // the wallet's token accounts, from the chain.
    if (!order_accounts_) {
        co_return core::Error{"Refused to sign swap transaction: the order's accounts cannot be read: no reader of "
                              "the chain"};
    }
    // tx stays in place until this read has finished, and is moved away only when it is signed.
    auto reading = order_accounts_->read(tx->message, wallet_key);
    auto known = co_await std::move(reading);
    if (!known) {
        core::console("❌ {} Order refused: {}", tag, shown(known.error()));
        co_return core::Error{"Refused to sign swap transaction: " + known.error()};
    }
    // The account list and the blockhash must be taken now, because the next step moves the
    // transaction out of tx.
    std::vector<solana::PublicKey> named = named_accounts(tx->message, *known);
    std::string blockhash = tx->message.recent_blockhash.to_base58();
    auto signed_swap = sign_with_key(std::move(tx).value(), std::move(private_key), asked, *known);
    if (!signed_swap) co_return signed_swap.take_error();
    std::string signed_transaction = std::move(signed_swap->transaction_base64);
    std::string signature_sent = std::move(signed_swap->signature);
    // Written down before it leaves: the swap may land even when the execute
    // answer is lost, and must then be found again by its signature; and
    // whatever it names stays the swap's until it can land no more.
    if (on_signed) {
        // The hook gets all it needs to follow the swap without the service: the signature to ask
        // for, the accounts it may touch and the blockhash that bounds how long it can land.
        auto writing = on_signed({.signature = signature_sent,
                                  .wallet = wallet_key,
                                  .named_accounts = std::move(named),
                                  .blockhash = std::move(blockhash)});
        core::Status written = co_await std::move(writing);
        // The hook's failure stops the swap before it is noted or sent, and its error kind is kept
        // so the caller can still tell the cause.
        if (!written) co_return core::make_error("Swap not sent: " + written.error(), written.error_kind());
    }
    // Its echo on the feed must be known as ours.
    note_sent_swap(signature_sent, buy ? SwapSide::buy : SwapSide::sell, mint, std::move(trade_id));
    // From here the swap may open or empty the wallet's token accounts
    // whether or when its answer comes: an order checked from now on reads
    // the wallet's list again.
    order_accounts_->wallet_changed();

    // 12-14. The execution.
    core::console("✅ [JUPITER-ULTRA] Transaction signed successfully");
    core::console("📡 [JUPITER-ULTRA] Executing transaction...");
    net::HttpRequest execute;
    execute.method = "POST";
    execute.url = service_base_ + "/execute";
    execute.headers.emplace_back("Content-Type", "application/json");
    // The order's request id goes back with the signed transaction, tying this execution to the
    // order it came from.
    execute.body = execute_request_body({std::move(signed_transaction), order->request_id});
    auto execute_request = aggregator_request(*http_, std::move(execute), api_key_);
    // Two limits apply: this one on clock_, and the HTTP client's own, both 45 s by default. The
    // result is nested: the outer level is empty when this limit passes, the inner one is the HTTP
    // outcome.
    auto answering = core::with_timeout(std::move(execute_request), answer_limit_, *clock_);
    auto answered = co_await std::move(answering);
    if (!answered) {
        core::console("⏰ [JUPITER-ULTRA] No execute answer for {} within {} ms", signature_sent,
                      std::chrono::duration_cast<std::chrono::milliseconds>(answer_limit_).count());
        // Callers can recognise this case by its beginning. With the default limit the text is "No
        // answer to the execute request within 45000 ms".
        co_return core::Error{fmt::format("{} within {} ms", EXECUTE_ANSWER_MISSING,
                                          std::chrono::duration_cast<std::chrono::milliseconds>(answer_limit_).count())};
    }
    auto executed = std::move(*answered);
    // The connection failed after the request may have gone out, so this error leaves the landing
    // open as well. The signature the hook received is what to ask the chain about.
    if (!executed) co_return executed.take_error();
    if (!executed->success()) {
        const std::string text =
            fmt::format("HTTP {} - {}", net::status_text(executed->status), net::peer_text(executed->body));
        core::console("❌ [JUPITER-ULTRA] Execute request failed: {}", shown(text));
        // The service may have sent it before it failed to answer.
        co_return TransactionResult{.error = "Execute failed: " + text,
                                    .landing_unknown = !error_body_rules_out_landing(executed->body)};
    }
    core::console("📦 {} RAW EXECUTE RESPONSE FROM JUPITER:", tag);
    core::console("{}", shown(executed->body));
    auto execution = read_execute_response(executed->body);
    // An unreadable answer to a request that did succeed also says nothing about landing, so this
    // error too must be settled by the signature's status.
    if (!execution) co_return core::Error{"Invalid execute response: " + execution.error()};

    // 15-16. The judgement: only the exact "Success" is a swap.
    co_return judged_execution(buy, *order, *execution, signature_sent);
}

}  // namespace vexarin::swap
