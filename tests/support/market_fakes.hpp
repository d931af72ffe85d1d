// The loopback market whole: the feed session of FeedFake with the peers an
// agent prices and trades through, each answering at the market's own prices,
// and the ledger its swaps move.
//
//   MarketFakes market({.tokens = 5, .trades_per_second = 20, .seed = 3});
//   settings << market.settings_lines();   // every address the agent needs, all on loopback
//   ... market.ledger().wait_for_swaps(1, 30s); market.ledger().lamports(wallet) ...
//
// - Tokens have 6 decimals but those the feed options name as 9-decimal ones
//   (FeedFake::decimals_of); every answer that counts tokens counts them in
//   the mint's own units, and prices stay SOL per whole token.
// - The aggregator (JUPITER_API_URL): the swap service's order and execute
//   (SwapServiceFake) and, on the same address, the quote API's quote, swap
//   build and search (QuoteApiFake). An order or a quote of a listed token
//   gives out amounts at the token's current price (FeedFake::price_of) less
//   the price impact of the amount on a pool of 30 SOL, an order less the
//   referral fee asked as well. The search knows the listed tokens and their
//   decimals. An execute whose signed transaction is the order's, signed by
//   its taker, lands the order on the ledger (MarketLedger: the input and a
//   network fee of 5,000 lamports leave the taker, the output comes in) and
//   reports the executed amounts under the transaction's own signature (its
//   first), so a wallet knows the signature before it sends; a taker short of
//   the input or the fee gets "Failed" and nothing moves. Another mint has no
//   route. A swap build carries an unsigned transaction paid for by the
//   asking wallet.
// - The JSON-RPC provider (HELIUS_RPC_URL with a made-up key, and the host
//   alone as HELIUS_MAINNET_URL and SOLANA_RPC_URL), from the ledger:
//   getBalance, getTokenAccountsByOwner (one account per mint held, kept
//   when empty, gone once closed, at its associated address under the mint's
//   token program, by mint or by program, jsonParsed or base64; as a node,
//   it lists under each token program only that program's accounts and
//   refuses any other program, -32602 "Invalid param: unrecognized Token
//   program id"), the token programs being the chain's (chain_ids.hpp),
//   getAccountInfo and getMultipleAccounts (the lookup tables orders read,
//   in the chain's layout; listed mints; the wallets' token accounts; null
//   for anything else), getSignatureStatuses (a landed
//   transaction is finalized, another unknown), getTransaction of a landed
//   one (fee, balances, token balances; after fund_user_pool_accounts() the
//   wallet's per-user account of the pool too, loaded from a lookup table,
//   its rent paid by the swap that opened it; the wallet's wrapped-SOL
//   account the swap closed back, with the SOL it held), and sendTransaction of a
//   CloseAccount of an empty token account (refused while it holds tokens).
//   Also getTokenSupply of a listed mint, simulateTransaction success with
//   the signature fee plus the priority fee the swap build reported, and
//   getFeeForMessage, getPriorityFeeEstimate and getLatestBlockhash (its
//   lastValidBlockHeight 150 blocks past the height now); and
//   getMultipleAccounts of the swap service's two lookup tables, which every
//   order's transaction names. As a node: getBlockHeight, and
//   isBlockhashValid ({"context":{"slot"},"value":bool}): the latest
//   blockhash is valid, an order's through 150 blocks past the height at
//   which it was issued, any other not.
//
// Blocks: the chain stands still (its height never moves) until
// run_blocks(block_time, clock) makes one pass every block_time of `clock`
// (a test's virtual clock, or the steady clock: vexarin_feed_fake runs its
// blocks so, --block-time-ms slowing them). An order's transaction lands only
// while its blockhash is valid: an execute after that, or a kept one landed
// later, lands nowhere ("Blockhash not found", -1000), as the chain refuses
// it.
// - The asset lookup of FeedFake (HELIUS_URL).
//
// Orders' transactions: the route in the form order_form() chose, its one
// plan step of the kind swap_kinds() chose, over pools partly read through
// two lookup tables the provider serves; the route allows the slippageBps
// its request asked for, or kUnaskedSlippageBps, and the order's
// otherAmountThreshold is its output less that slippage.
//
// A hostile aggregator: after swap_service().tamper_transactions(kind) every
// order's transaction also moves something of the wallet's to a stranger
// (SwapTamper); the wallet must refuse to sign it, so its execute never comes.
//
// Kept transactions: after hold_signed_swaps_of(mint) the service sends none
// of that mint's signed transactions until it chooses (see there), as one
// that waits for the position its route reaches for.
//
// Late answers: after hold_execute_answers() a swap still lands on the ledger
// at once, but its execute answer waits until release_execute_answers() (or
// for ever), as a swap that lands after the client gave up on its answer.
//
// Wrapped SOL: after ledger().hold_wrapped_sol(wallet, lamports) the wallet
// holds its wrapped-SOL account (listed by getTokenAccountsByOwner as a
// native account: its lamports the rent and the SOL wrapped in it); every
// order's transaction opens that account idempotently and closes it back to
// the wallet, as the aggregator's do, so the next swap that lands gives the
// wallet its rent and that SOL (MarketLedger).
//
// Unreadable transactions: after hide_transactions() a landed swap's status
// is known but getTransaction answers null until hide_transactions(false).
//
// Answers without amounts: after answer_without_amounts() a swap that lands
// is answered "Success" with its signature and slot but none of the amount
// fields (inputAmountResult, outputAmountResult, their totals, swapEvents):
// only its transaction tells what it moved.
//
// The service's failures carry its codes: a transaction not the order's own,
// or not signed by its taker, "Failed" with -2; a taker short of the input or
// the fee "Failed" with -1000 (failed to land). Twisted answers
// (twist_next_executes): a swap that lands and is answered HTTP 500, or one
// answered "Failed" with -1000 that lands nothing; one that lands and is
// answered -1000 all the same, or "Success" with ten times its amounts, or
// "Success" naming another transaction's signature; or one that lands failed
// on chain (its status and transaction carry the error, the wallet pays the
// fee alone) answered "Success" with the amounts the order asked; one that
// lands without an error but moves nothing but the fee, or half of what it
// asked, each answered "Success" with the amounts the order asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/feed_fake.hpp"
#include "support/json_rpc_fake.hpp"
#include "support/market_ledger.hpp"
#include "support/settings_merge.hpp"
#include "support/quote_api_fake.hpp"
#include "support/swap_service_fake.hpp"

namespace vexarin::testing {

// The market's arithmetic, which its answers and the tests that check them share.
namespace market {

// A launchpad token's decimals; a market may list tokens of 9 as well.
inline constexpr int kTokenDecimals = 6;
// The SOL side of every token's pool, as the feed reports its bonding curve.
inline constexpr double kPoolSol = 30.0;
// The network fee of one transaction (a swap, a close), paid by its wallet.
inline constexpr std::uint64_t kSignatureFeeLamports = kNetworkFeeLamports;
inline constexpr std::uint64_t kPriorityFeeLamports = 100'000;
inline constexpr std::uint64_t kComputeUnitLimit = 185'000;

// How far, in percent, a swap of `sol` moves the price of a kPoolSol pool.
double price_impact_percent(double sol);

// The base units a swap of `in_amount` base units gives at `price` (SOL per
// whole token of `decimals`): a buy pays lamports for token units, a sale the
// other way; nothing when the price is not a positive number or the amount
// does not fit in 64 bits.
std::optional<std::uint64_t> swap_out_amount(bool buy, std::uint64_t in_amount, double price,
                                             int decimals = kTokenDecimals);

// The address of a wallet's token account of a mint, as the provider names
// it: its associated account under the mint's token program.
std::string token_account_address(std::string_view owner, std::string_view mint, bool token_2022 = false);
// The address of a wallet's per-user account of a mint's pool.
std::string pool_user_account_address(std::string_view owner, std::string_view mint);
// The token program's address, or Token-2022's.
std::string token_program_of(bool token_2022);

// The slippage an order's route allows when its request asks for none: the
// service's own estimate, above what a careful wallet sets.
inline constexpr std::uint16_t kUnaskedSlippageBps = 300;
// The fee the swap service takes in each route without a referral, as it
// does today for a token less than a day old.
inline constexpr std::uint16_t kServiceFeeBps = 50;

}  // namespace market

class MarketFakes {
public:
    explicit MarketFakes(FeedFakeOptions feed, double wallet_balance_sol = 10.0);
    ~MarketFakes();
    MarketFakes(const MarketFakes&) = delete;
    MarketFakes& operator=(const MarketFakes&) = delete;

    FeedFake& feed() { return feed_; }
    SwapServiceFake& swap_service() { return swap_service_; }
    QuoteApiFake& quote_api() { return quote_api_; }
    JsonRpcFake& rpc() { return rpc_; }
    MarketLedger& ledger() { return *ledger_; }
    const MarketLedger& ledger() const { return *ledger_; }

    // From now on execute answers wait (their swaps land at once) until
    // release_execute_answers(), which lets every held one go and stops holding.
    // With a mint, only the answers of that mint's swaps wait (a test that
    // must hold one token's buy whenever the agent makes it, the others
    // answered at once); a later call keeps the first one's choice.
    void hold_execute_answers(std::string only_mint = {});
    void release_execute_answers();
    // The answers held so far go on waiting for release_execute_answers();
    // swaps from now on are answered at once. Every held answer ties up one of
    // the client's request threads, of which a machine with few cores has few.
    void hold_no_further_execute_answers();
    // Execute answers held since the last release (each one's swap landed).
    std::size_t held_execute_answers() const;
    // Waits until at least `count` answers are held, or `limit` passed: whether they are.
    bool wait_for_held_execute_answers(std::size_t count, std::chrono::milliseconds limit) const;

    // From now on (`on`) a landed swap's answer carries no amount fields.
    void answer_without_amounts(bool on = true);
    // What the next execute answers do instead of the usual, one each, in order.
    enum class ExecuteTwist {
        landed_answered_500,  // the swap lands; the answer is HTTP 500 without a code
        failed_to_land,       // nothing lands; {"status":"Failed","code":-1000,"error":"Failed to land",…}
        landed_failed_to_land,   // the swap lands; the answer is failed_to_land's all the same
        landed_amounts_times_10, // the swap lands; its "Success" names ten times every amount moved
        landed_other_signature,  // the swap lands; its "Success" names the ledger's previous swap (else a stranger's)
        landed_failed_answered_success,  // the swap lands failed (only the fee moves); its "Success" names the order's amounts
        landed_moved_nothing_answered_success,  // lands without an error but moves only the fee; "Success" with the order's amounts
        landed_half_answered_success,  // half the input is swapped for half the output; "Success" with the order's amounts
        // The swap lands; its "Success" names ten times every amount moved,
        // and the provider finds its transaction only from the fourth read on.
        landed_amounts_times_10_unreadable,
    };
    void twist_next_executes(std::vector<ExecuteTwist> twists);
    // From now on (`on`) the transactions of swaps that land are not served
    // by getTransaction (it answers null, as a provider that has not caught
    // up), though their statuses are; hide_transactions(false) serves them
    // all again.
    void hide_transactions(bool on = true);
    // The same for the swaps of `mint` alone, the others served as they land.
    void hide_transactions_of(const std::string& mint);
    // The swaps that land from now on have their transactions served; those
    // hidden so far stay hidden until hide_transactions(false).
    void stop_hiding_new_transactions();
    // getTransaction calls answered null while hidden, so far.
    std::size_t hidden_transaction_reads() const;
    // Waits until at least `count` such calls came, or `limit` passed: whether they did.
    bool wait_for_hidden_transaction_reads(std::size_t count, std::chrono::milliseconds limit) const;
    // The same for the next executes of swaps of `mint` alone (asked before the others).
    void twist_next_executes_of(const std::string& mint, std::vector<ExecuteTwist> twists);

    // The instruction form of every order's route from now on (route by default).
    void order_form(OrderForm form);
    // The same for the orders of `mint` alone (before the market's own).
    void order_form_of(const std::string& mint, OrderForm form);
    // The platform fee every order's route takes without a referral
    // (market::kServiceFeeBps by default), from the swap's output.
    void service_fee(std::uint16_t bps);
    // The swap kind of every buy's and every sale's route plan (none: the
    // bonding curve's wrapped buy and sell, 49 and 50).
    void swap_kinds(std::optional<std::uint8_t> buy, std::optional<std::uint8_t> sell);
    // From now on the first swap of a wallet through a pool opens the
    // wallet's per-user account of the pool and pays its rent for good
    // (MarketLedger::fund_user_pool_accounts); off by default.
    void fund_user_pool_accounts();
    // The mint belongs to Token-2022 from now on: its accounts are that
    // program's (derived under it, listed under it, its owner in every
    // token balance), the mint's account is that program's, and its orders'
    // routes name Token-2022 as that side's token program.
    void use_token_2022(const std::string& mint);
    // The provider's list of a wallet's token accounts lags behind the chain
    // from now on (0, the default: never): after a change of the accounts it
    // lists (one opened or closed), each of the next `calls` calls of
    // getTokenAccountsByOwner for that wallet still answers the list from
    // before the change, as a provider that has not caught up with a swap.
    void lag_token_account_lists(std::size_t calls);
    // Every order of `mint` from now on is hostile so (none: honest again).
    // A route that reaches for the wallet's other token account takes, when
    // signed, every unit of that token with the swap (the ledger's
    // drained_units), as its extra step would on chain.
    void hostile_orders_of(const std::string& mint, RouteHostility hostility);
    // Every order of `mint` from now on also names the wallet's associated
    // account of `target` (under `target`'s token program), whether the
    // wallet holds any of `target` or not, in the message
    // (other_account_named) or through a lookup table the provider serves
    // (other_account_in_table); landed, it takes every unit of `target` the
    // wallet holds then. none: honest again.
    void reach_for_account_of(const std::string& mint, const std::string& target, RouteHostility hostility);
    // From now on the service keeps every signed transaction of `mint`'s
    // orders instead of sending it: its execute lands nothing and is never
    // answered. A kept transaction lands right after a swap of its wallet
    // that buys the token its route reaches for (reach_for_account_of) has
    // landed, as a service that waited for that position would send it, or
    // at land_held_swaps(), each only while the chain holds its blockhash
    // valid (a hostile service lands it as late as the chain lets it; one
    // past that lands nowhere); expire_held_swaps() lets every kept one
    // expire (the chain's blocks pass beyond its blockhash: it can land no
    // more, and isBlockhashValid says so) and keeps no more.
    void hold_signed_swaps_of(const std::string& mint);
    std::size_t held_signed_swaps() const;
    void land_held_swaps();
    void expire_held_swaps();

    // From now on one block passes every `block_time` of `clock`, counted
    // from now (none: the chain stands still again).
    void run_blocks(std::chrono::milliseconds block_time,
                    std::function<std::chrono::steady_clock::time_point()> clock);
    // The chain's block height now.
    std::uint64_t block_height() const;

    // JUPITER_API_URL: the swap service and the quote API.
    std::string aggregator_url() const { return swap_service_.base_url(); }
    // HELIUS_RPC_URL, with a key as the provider's URLs carry one.
    std::string rpc_url() const;
    // HELIUS_MAINNET_URL and SOLANA_RPC_URL: the provider's host alone.
    std::string rpc_host_url() const;
    // What every wallet holds before its first swap.
    std::uint64_t wallet_balance_lamports() const { return wallet_balance_lamports_; }

    // The settings that point an agent at this market and keep it on the
    // machine (no time servers), in file order.
    SettingLines settings() const;
    // The same as settings.conf lines, one "KEY=value" a line.
    std::string settings_lines() const;

private:
    struct Book;
    FeedFake feed_;
    std::uint64_t wallet_balance_lamports_;
    std::shared_ptr<MarketLedger> ledger_;
    std::shared_ptr<Book> book_;
    SwapServiceFake swap_service_;
    QuoteApiFake quote_api_;
    JsonRpcFake rpc_;
};

}  // namespace vexarin::testing
