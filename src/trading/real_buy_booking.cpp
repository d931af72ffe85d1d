#include "trading/real_buy_booking.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "swap/signature_outcome.hpp"
#include "swap/unanswered_swap.hpp"

namespace vexarin::trading {
namespace {

const core::Logger LOG{"vexarin::trading::real_buy_booking"};

constexpr double kLamportsPerSol = 1'000'000'000.0;
constexpr double kBasisPointsPerPercent = 100.0;

const core::Json* section(const core::Json& result, std::string_view key) {
    const core::Json* details = core::find_member(result, "details");
    if (details == nullptr || !details->is_object()) return nullptr;
    const core::Json* found = core::find_member(*details, key);
    return found != nullptr && found->is_object() ? found : nullptr;
}

std::optional<std::uint64_t> amount_text(const core::Json& object, std::string_view key, bool missing_is_zero) {
    const core::Json* value = core::find_member(object, key);
    if (value == nullptr || !value->is_string()) {
        if (missing_is_zero) return 0;
        return std::nullopt;
    }
    return core::parse_u64(value->get_ref<const std::string&>());
}

double tokens_of(std::uint64_t units, std::uint8_t decimals) {
    return static_cast<double>(units) / std::pow(10.0, static_cast<double>(decimals));
}

}  // namespace

std::optional<ExecutedBuy> executed_buy_amounts(const core::Json& result) {
    const core::Json* execution = section(result, "execution");
    if (execution == nullptr) return std::nullopt;
    const auto input = amount_text(*execution, "inputAmountResult", true);
    const auto output = amount_text(*execution, "outputAmountResult", true);
    if (!input || !output) return std::nullopt;
    return ExecutedBuy{*input, *output};
}

core::Task<core::Result<BuyBooking>> book_real_buy(const BuyBookingServices& s, std::string mint,
                                                   std::string signature, const core::Json& result,
                                                   std::string_view tag) {
    BuyBooking booking;
    const std::optional<ExecutedBuy> answered = executed_buy_amounts(result);
    const bool answered_amounts = answered && answered->input_lamports > 0 && answered->output_units > 0;

    core::Result<swap::TokenDecimals> looked = core::Error{"no decimals lookup"};
    if (s.decimals != nullptr) {
        auto lookup = swap::decimals_within(mint, *s.decimals, s.limit);
        looked = co_await std::move(lookup);
    }
    const bool decimals_known = looked && looked->known();

    // The transaction itself, whenever the wallet can read it: the wallet's
    // SOL and its token balance of the mint around the swap, the balances
    // carrying the mint's decimals. What the chain moved is what is booked;
    // the answer's amounts are only the service's word, compared with it.
    std::optional<std::string> owner = s.real != nullptr ? s.real->keys->cached_public_key() : std::nullopt;
    core::Result<swap::ChainSwap> moved = core::Error{"no wallet to read the transaction with"};
    if (s.real != nullptr && owner) {
        auto reading = swap::fetch_chain_swap(s.real->chain, signature, *owner, mint, s.transaction_limit);
        moved = co_await std::move(reading);
    }
    if (!moved && moved.error_kind() == core::ErrorKind::swap_failed_on_chain) {
        // On chain with an error: nothing was bought, only the fee paid,
        // whatever the answer says. Nothing to book from it.
        LOG.error("❌ [{}] Buy {} failed on chain: nothing bought, the answer's amounts are not booked", tag,
                  core::log_text(signature));
        co_return core::Error{fmt::format("Buy {} failed on chain: nothing was bought", signature),
                              core::ErrorKind::swap_failed_on_chain};
    }
    if (!moved) {
        // The answer is the service's word, never booked: the swap waits for
        // its transaction, resolved from the chain as an unanswered one.
        LOG.error("❌ [{}] Transaction {} not readable: {}; nothing booked until it is", tag, core::log_text(signature),
                  moved.error());
        co_return core::Error{fmt::format("Buy {} waits for its transaction: {}", signature, moved.error()),
                              core::ErrorKind::swap_unresolved};
    }

    if (!moved->token_entries) {
        LOG.error("❌ [{}] Transaction {} lists no token account of the wallet for {}: nothing booked", tag,
                  core::log_text(signature), core::log_text(mint));
        co_return core::Error{fmt::format("What buy {} brought is not proven: the transaction lists no token account "
                                          "of the wallet for {}",
                                          signature, mint)};
    }
    if (swap::moved_nothing(*moved, swap::SwapSide::buy)) {
        // Landed, and the wallet's tokens of the mint did not grow: the swap
        // failed, only its fee was paid, whatever the answer says.
        LOG.error("❌ [{}] Buy {} landed but brought no tokens: nothing bought, the answer's amounts are not booked",
                  tag, core::log_text(signature));
        co_return core::Error{fmt::format("Buy {} failed on chain: nothing was bought", signature),
                              core::ErrorKind::swap_failed_on_chain};
    }

    booking.fee_lamports = moved->fee_lamports;
    {
        const core::Json from_chain = swap::chain_swap_answer(
            {.side = swap::SwapSide::buy, .signature = signature, .mint = mint}, *moved);
        const ExecutedBuy cost = executed_buy_amounts(from_chain).value_or(ExecutedBuy{});
        booking.spent_lamports = cost.input_lamports;
        // The swap alone, as the answer and the order count it: the rent the
        // transaction paid for good is the trade's cost, never the swap's price.
        booking.amounts = {swap::swap_only_lamports(*moved, swap::SwapSide::buy, cost.input_lamports),
                           cost.output_units};
        booking.from_transaction = true;
        if (booking.spent_lamports != booking.amounts.input_lamports) {
            LOG.info("   🏦 [{}] Transaction {} paid {} lamports of rent the wallet does not get back (accounts it "
                     "opened for good): booked in the buy's cost",
                     tag, core::log_text(signature),
                     static_cast<std::int64_t>(booking.spent_lamports) -
                         static_cast<std::int64_t>(booking.amounts.input_lamports));
        }
        if (!answered_amounts) {
            LOG.warn("⚠️ [{}] The swap's answer has no executed amounts: booked from transaction {} ({} lamports for "
                     "{} units)",
                     tag, core::log_text(signature), booking.amounts.input_lamports, booking.amounts.output_units);
        } else if (answered->input_lamports != booking.amounts.input_lamports ||
                   answered->output_units != booking.amounts.output_units) {
            LOG.warn("⚠️ [{}] The swap's answer differs from transaction {}: answered {} lamports for {} units, the "
                     "chain moved {} lamports for {} units; booked what the chain moved",
                     tag, core::log_text(signature), answered->input_lamports, answered->output_units,
                     booking.amounts.input_lamports, booking.amounts.output_units);
        }
    }
    booking.sol_spent = static_cast<double>(booking.spent_lamports) / kLamportsPerSol;

    if (decimals_known) {
        booking.decimals = *looked;
        LOG.info("   ✅ [{}] Token decimals: {} (from the {})", tag, looked->value,
                 swap::decimals_source_text(looked->source));
    } else if (moved->decimals_known) {
        booking.decimals = swap::TokenDecimals{moved->decimals, swap::DecimalsSource::transaction};
        LOG.warn("⚠️ [{}] Decimals of {} from transaction {}: {}", tag, core::log_text(mint),
                 core::log_text(signature), moved->decimals);
    }
    if (booking.decimals.known()) {
        booking.tokens = tokens_of(booking.amounts.output_units, booking.decimals.value);
    } else {
        // No source proves the scale: the chain's own count of the wallet's
        // tokens, in the share of them this buy brought (the transaction's
        // units), never a count scaled by a guess.
        LOG.error("❌ [{}] Decimals of {} unknown ({}): booking on the wallet's token balance on chain", tag,
                  core::log_text(mint), looked ? std::string("no source answered") : looked.error());
        core::Result<double> held = core::Error{"no token balance reader"};
        if (owner && s.real->token_balance) {
            auto reading = s.real->token_balance(*owner, mint);
            held = co_await std::move(reading);
        }
        if (!held || !std::isfinite(*held) || !(*held > 0.0)) {
            co_return core::Error{fmt::format("What buy {} brought is not proven: the decimals of {} are unknown and "
                                              "the wallet's balance is {}",
                                              signature, mint, held ? std::string("empty") : held.error())};
        }
        booking.scale = BuyScale::chain_balance;
        // The balance may hold tokens from before this buy: the share of the
        // units the wallet held after it that it brought.
        booking.tokens = *held * (static_cast<double>(booking.amounts.output_units) /
                                  static_cast<double>(moved->units_after));
        LOG.error("❌ [{}] Booked {} tokens of {} from the wallet's balance on chain", tag,
                  core::format_float(booking.tokens), core::log_text(mint));
    }
    if (!(booking.tokens > 0.0) || !std::isfinite(booking.tokens)) {
        co_return core::Error{fmt::format("What buy {} brought is not proven: it booked no tokens", signature)};
    }
    booking.price = booking.sol_spent / booking.tokens;
    co_return booking;
}

std::optional<double> check_buy_against_quote(const core::Json& result, const ExecutedBuy& amounts,
                                              double config_slippage_pct, std::string_view tag) {
    const core::Json* order = section(result, "order");
    if (order == nullptr) return std::nullopt;
    const auto in_amount = amount_text(*order, "inAmount", false);
    const auto out_amount = amount_text(*order, "outAmount", false);
    if (!in_amount || !out_amount || *in_amount == 0 || *out_amount == 0 || amounts.output_units == 0) {
        return std::nullopt;
    }
    double bound_pct = config_slippage_pct;
    if (auto bps = core::get_u64(*order, "slippageBps"); bps && *bps > 0) {
        bound_pct = static_cast<double>(*bps) / kBasisPointsPerPercent;
    }
    const double quoted = static_cast<double>(*in_amount) / static_cast<double>(*out_amount);
    const double booked = static_cast<double>(amounts.input_lamports) / static_cast<double>(amounts.output_units);
    const double deviation = (booked / quoted - 1.0) * 100.0;
    if (std::isfinite(bound_pct) && deviation > bound_pct) {
        LOG.error("❌ [{}] Executed price is {}% above the quoted price (slippage bound {}%): quoted {} lamports for "
                  "{} units, executed {} lamports for {} units; booked on the executed amounts",
                  tag, core::format_fixed(deviation, 2), core::format_fixed(bound_pct, 2), *in_amount, *out_amount,
                  amounts.input_lamports, amounts.output_units);
    }
    return deviation;
}

}  // namespace vexarin::trading
