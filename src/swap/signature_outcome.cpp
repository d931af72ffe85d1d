/*
 * Finds out from the chain what became of a signed transaction and, for one that landed, what it
 * moved for the wallet. A single status request is turned into a reading that keeps "no usable
 * answer", "unknown to the chain", "seen but not final" and "settled" apart; the waiting loop
 * combines successive readings with whether the transaction can still land. Expiry is concluded
 * only in that loop, since one reading cannot prove it. The amounts come from a second polling
 * loop, which fetches the transaction and passes it to a reader that works on the JSON alone.
 * Failures travel as error results with a text, and no state is kept here between calls.
 */
#include "swap/signature_outcome.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "net/json_rpc.hpp"
#include "solana/keys.hpp"
#include "swap/own_swap_reading.hpp"
#include "swap/sale_confirmation.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::signature_outcome"};

// Bounds each single provider request, not the whole wait: the polling loops have their own
// deadlines.
constexpr std::chrono::seconds kRequestLimit{10};

// One status answer: the outcome when the chain knows it, nothing while it
// does not (yet); `answered` is false when the provider gave no usable answer;
// `reported` when the chain knows the signature at a commitment that is not
// final yet.
struct StatusReading {
    bool answered = false;
    bool reported = false;
    std::optional<SignatureOutcome> outcome;
    // Filled only when `answered` is false; an answer that merely lacks an outcome leaves it
    // empty.
    std::string fault;
};

// Reduces a getStatuses-style reply to one reading. It looks only at the first entry, which is
// enough because ask_status sends a single signature.
StatusReading read_status(const RpcReply& reply) {
    if (reply.fault != RpcReply::Fault::none) return {.fault = reply.error};
    const core::Json* result = core::find_member(reply.answer, "result");
    const core::Json* value = result != nullptr ? core::find_member(*result, "value") : nullptr;
    // A reply can arrive intact and still hold no status, for instance a JSON-RPC error. That
    // counts as unanswered, so it can never be mistaken for "the chain does not know the
    // signature".
    if (value == nullptr || !value->is_array() || value->empty()) {
        const core::Json* error = core::find_member(reply.answer, "error");
        return {.fault = error != nullptr ? net::json_rpc_error_text(*error) : std::string("no status in the answer")};
    }
    const core::Json& status = (*value)[0];
    // A null entry is a real answer: the chain does not know the signature. It is the only reading
    // that lets await_signature_outcome conclude expiry.
    if (status.is_null()) return {.answered = true};
    // A missing "err" is treated like a null one, as no error.
    const core::Json* err = core::find_member(status, "err");
    if (err != nullptr && !err->is_null()) return {.answered = true, .outcome = SignatureOutcome::failed};
    const std::optional<std::string> level = core::get_string(status, "confirmationStatus");
    // A missing level compares unequal to both names and falls through to `reported`, so an
    // unclear level keeps the caller polling instead of settling the swap.
    if (level == "confirmed" || level == "finalized") return {.answered = true, .outcome = SignatureOutcome::landed};
    // "processed" may still confirm, or be dropped with its fork: asked again.
    return {.answered = true, .reported = true};
}

// The wallet's base units of the mint in one token-balance list, and the
// mint's decimals when an entry carries them.
struct Units {
    std::uint64_t units = 0;
    std::optional<std::uint8_t> decimals;
    bool listed = false;  // an entry of the wallet for the mint was there
};

// Sums over the wallet's accounts for the mint, because a wallet may hold one mint in several
// token accounts: entries of 1500000 and 500000 give 2000000. A missing list gives zero units with
// `listed` false and no error, while one unreadable amount of a matching entry fails the whole
// read, since a partial sum would look like a real balance.
core::Result<Units> owned_units(const core::Json* balances, std::string_view mint, std::string_view owner) {
    Units total;
    if (balances == nullptr || !balances->is_array()) return total;
    for (const core::Json& entry : *balances) {
        if (core::get_string(entry, "mint") != mint || core::get_string(entry, "owner") != owner) continue;
        const core::Json* amount = core::find_member(entry, "uiTokenAmount");
        const std::optional<std::uint64_t> units =
            amount != nullptr ? core::parse_u64(core::get_string(*amount, "amount").value_or("")) : std::nullopt;
        if (!units) return core::Error{"token amount unreadable"};
        total.listed = true;
        if (__builtin_add_overflow(total.units, *units, &total.units)) return core::Error{"token amount too large"};
        // Decimals above 30 are ignored rather than refused: the units still count and the
        // decimals stay unknown. The bound also makes the narrowing cast lossless.
        if (const auto d = core::get_u64(*amount, "decimals"); d && *d <= 30) {
            total.decimals = static_cast<std::uint8_t>(*d);
        }
    }
    return total;
}

// Takes the first balance only. Solana lists balances in the order of the transaction's accounts,
// and the first account is the fee payer, so this is the wallet's SOL only for a transaction the
// wallet paid for.
std::optional<std::uint64_t> lamports_at(const core::Json* balances) {
    if (balances == nullptr || !balances->is_array() || balances->empty()) return std::nullopt;
    return core::as_u64(balances->front());
}

}  // namespace

std::string_view signature_outcome_text(SignatureOutcome outcome) {
    switch (outcome) {
        case SignatureOutcome::landed: return "landed";
        case SignatureOutcome::failed: return "failed";
        case SignatureOutcome::expired: return "expired";
    }
    // Reached only by a value outside the enumerators.
    return "expired";
}

namespace {

// The provider's URL for a status ask of a well-formed signature.
core::Result<std::string> status_url(const ChainRpcServices& services, const std::string& signature) {
    // The parsed signature is dropped; only its validity matters. Checking it first means a
    // malformed one is reported as such whatever the configuration holds, and no request is spent
    // on it.
    if (auto checked = solana::Signature::from_base58(signature); !checked) {
        return core::Error{"Invalid signature: " + checked.error()};
    }
    auto url = provider_url(services);
    if (!url) return core::Error{"Failed to load config: " + url.error()};
    // Two levels are unpacked here: an error means the settings could not be read, an empty
    // optional means they were read but name no URL.
    if (!*url) return core::Error{"HELIUS_RPC_URL not configured"};
    return std::move(**url);
}

// Takes the URL and signature by reference, so they must outlive the task. Both callers keep them
// in their own coroutine frames and await at once.
core::Task<StatusReading> ask_status(const ChainRpcServices& services, const std::string& url,
                                     const std::string& signature) {
    // The parameters are a list of signatures followed by options. Without
    // searchTransactionHistory a node looks only in its cache of recent statuses and would answer
    // null for an older transaction that did land.
    core::Json params = core::Json::array({core::Json::array({signature}), {{"searchTransactionHistory", true}}});
    auto asking = call_provider(services, url, "getSignatureStatuses", std::move(params), kRequestLimit);
    const RpcReply reply = co_await std::move(asking);
    StatusReading reading = read_status(reply);
    // The chain's word on a sale ends its hold on the trade's other sales.
    if (reading.outcome) note_outcome_told(signature);
    co_return reading;
}

}  // namespace

core::Task<core::Result<SignatureStatus>> ask_signature_status(const ChainRpcServices& services,
                                                               std::string signature) {
    const core::Result<std::string> url = status_url(services, signature);
    if (!url) co_return url.take_error();
    auto asking = ask_status(services, *url, signature);
    const StatusReading reading = co_await std::move(asking);
    if (!reading.answered) {
        co_return core::Error{fmt::format("Status of {} not readable: {}", signature, reading.fault)};
    }
    // A signature the chain does not know is a success here, with no outcome and `reported` false;
    // only an unusable answer is an error.
    co_return SignatureStatus{.outcome = reading.outcome, .reported = reading.reported};
}

// Each round asks whether the transaction can still land, then for its status, and then decides
// from both. Expiry needs an answered status in this round, a transaction that can land no more,
// and no earlier report of the signature. An unknown signature 60 s after signing is therefore
// polled on, while one still unknown after the blockhash is declared invalid past the floor is
// expired.
core::Task<core::Result<SignatureOutcome>> await_signature_outcome(const ChainRpcServices& services,
                                                                   std::string signature, SignedSwapLanding landing) {
    const core::Result<std::string> url = status_url(services, signature);
    if (!url) co_return url.take_error();

    core::Clock& clock = *services.clock;
    // For a transaction signed just now the floor is 120 s away, so the wait ends about 420 s from
    // now.
    const auto give_up = status_give_up(landing.floor);
    std::string fault;
    // Once the chain has reported the signature it is never taken for
    // expired: a status it reported may yet confirm.
    bool reported = false;
    // Once the chain has said the transaction can land no more it is not
    // asked again: it never takes a blockhash back.
    bool can_land = true;
    for (;;) {
        // Asked before the status: a transaction that could not land before
        // the chain said it did not know it never will.
        if (can_land) {
            auto landing_asked = can_signed_swap_still_land(services, landing);
            can_land = co_await std::move(landing_asked);
            if (!can_land) fault = "the blockhash is no longer valid";
        }
        auto asking = ask_status(services, *url, signature);
        const StatusReading reading = co_await std::move(asking);
        // Returned whatever `can_land` says: a transaction may have landed just before its
        // blockhash ran out.
        if (reading.outcome) co_return *reading.outcome;
        // Read after both replies, so time spent waiting for the provider counts towards the
        // deadline.
        const auto now = clock.now();
        if (reading.reported) {
            reported = true;
            fault = "reported only below confirmed";
        }
        if (reading.answered && !can_land && !reported) co_return SignatureOutcome::expired;
        if (!reading.answered) {
            fault = reading.fault;
            LOG.warn("⚠️ [SWAP-STATUS] Status of {} not readable: {}", core::log_text(signature), core::log_text(fault));
        } else if (can_land && !reported && now >= landing.floor) {
            fault = "the blockhash is still valid";
        }
        // Tested after a full round, so even a wait that starts past its deadline asks once.
        // `fault` holds the latest reason noted and may stem from an earlier round.
        if (now >= give_up) co_return core::Error{fmt::format("Status of {} unknown: {}", signature, fault)};
        co_await clock.sleep_for(SIGNATURE_POLL_PAUSE);
    }
}

// Checks ownership and failure before reading any amount, so a ChainSwap describes only a
// successful transaction of this wallet. Amounts are kept as before and after values; the
// differences are left to the caller.
core::Result<ChainSwap> read_chain_swap(const core::Json& transaction, std::string_view signature,
                                        std::string_view wallet, std::string_view mint) {
    auto own = read_own_swap(transaction, signature, wallet, mint);
    if (!own) return own.take_error();
    if (own->failed) return core::Error{"the transaction failed on chain", core::ErrorKind::swap_failed_on_chain};
    const core::Json* meta = core::find_member(transaction, "meta");
    const auto before = lamports_at(core::find_member(*meta, "preBalances"));
    const auto after = lamports_at(core::find_member(*meta, "postBalances"));
    const auto fee = core::get_u64(*meta, "fee");
    // Missing balances are an error, not zero: a zero would look like a wallet that was emptied or
    // a swap that was free.
    if (!before || !after || !fee) return core::Error{"balances unreadable"};
    auto units_before = owned_units(core::find_member(*meta, "preTokenBalances"), mint, wallet);
    if (!units_before) return units_before.take_error();
    auto units_after = owned_units(core::find_member(*meta, "postTokenBalances"), mint, wallet);
    if (!units_after) return units_after.take_error();
    ChainSwap swap;
    swap.signature = std::string(signature);
    swap.fee_lamports = *fee;
    swap.lamports_before = *before;
    swap.lamports_after = *after;
    swap.units_before = units_before->units;
    swap.units_after = units_after->units;
    // The later list is preferred and the earlier one is the fallback, as a token account closed
    // by the swap appears only in the balances before it.
    const std::optional<std::uint8_t> decimals = units_after->decimals ? units_after->decimals : units_before->decimals;
    // Zero is also a valid number of decimals, so readers must consult `decimals_known` before
    // scaling with it.
    swap.decimals = decimals.value_or(0);
    swap.decimals_known = decimals.has_value();
    swap.token_entries = units_before->listed || units_after->listed;
    swap.deposited_lamports = own->deposits.deposited;
    swap.refunded_lamports = own->deposits.refunded;
    swap.rent_paid_lamports = own->deposits.rent_paid;
    swap.rent_returned_lamports = own->deposits.rent_returned;
    return swap;
}

// Polls until the provider returns the transaction or `limit` runs out. With the default 60 s, the
// 3 s pause and instant replies, that is at most 21 requests.
core::Task<core::Result<ChainSwap>> fetch_chain_swap(const ChainRpcServices& services, std::string signature,
                                                     std::string wallet, std::string mint,
                                                     core::Clock::duration limit) {
    auto url = provider_url(services);
    if (!url) co_return core::Error{"Failed to load config: " + url.error()};
    if (!*url) co_return core::Error{"HELIUS_RPC_URL not configured"};
    core::Clock& clock = *services.clock;
    const auto give_up = clock.now() + limit;
    std::string fault = "not found";
    for (;;) {
        // "confirmed" matches the lowest level read_status counts as landed, so a landed swap need
        // not wait for finality. Without maxSupportedTransactionVersion the provider refuses
        // versioned transactions with an error.
        core::Json params = core::Json::array(
            {signature, {{"commitment", "confirmed"}, {"encoding", "jsonParsed"}, {"maxSupportedTransactionVersion", 0}}});
        auto asking = call_provider(services, **url, "getTransaction", std::move(params), kRequestLimit);
        const RpcReply reply = co_await std::move(asking);
        if (reply.fault != RpcReply::Fault::none) {
            fault = reply.error;
        } else if (const core::Json* result = core::find_member(reply.answer, "result");
                   result != nullptr && !result->is_null()) {
            // Finding the transaction ends the polling even if reading it fails: its content is
            // settled, so asking again would not help.
            co_return read_chain_swap(*result, signature, wallet, mint);
        } else if (const core::Json* error = core::find_member(reply.answer, "error"); error != nullptr) {
            fault = net::json_rpc_error_text(*error);
        } else {
            // Replaces a fault of an earlier round, so the final error tells what the last request
            // met.
            fault = "not found";
        }
        // Tested after the request, so a limit of zero still asks once.
        if (clock.now() >= give_up) {
            co_return core::Error{fmt::format("Transaction {} not readable: {}", signature, fault)};
        }
        co_await clock.sleep_for(SIGNATURE_POLL_PAUSE);
    }
}

}  // namespace vexarin::swap
