// The loopback market whole: the feed session of FeedFake with the peers an
// agent prices and trades through, each answering at the market's own prices.
//
//   MarketFakes market({.tokens = 5, .trades_per_second = 20, .seed = 3});
//   settings << market.settings_lines();   // every address the agent needs, all on loopback
//
// - The aggregator (JUPITER_API_URL): the swap service's order and execute
//   (SwapServiceFake) and, on the same address, the quote API's quote, swap
//   build and search (QuoteApiFake). An order or a quote of a listed token
//   gives out amounts at the token's current price (FeedFake::price_of, SOL per
//   whole token of 6 decimals) less the price impact of the amount on a pool
//   of 30 SOL; an execute reports the amounts of the order it names. A swap
//   build carries an unsigned transaction paid for by the asking wallet.
//   Another mint has no route.
// - The JSON-RPC provider (HELIUS_RPC_URL with a made-up key, and the host
//   alone as HELIUS_MAINNET_URL and SOLANA_RPC_URL): getBalance answers the
//   wallet balance for any wallet, getTokenSupply 6 decimals for a listed
//   mint, simulateTransaction success with the signature fee plus the priority
//   fee the swap build reported, and getFeeForMessage, getPriorityFeeEstimate,
//   getLatestBlockhash and getTokenAccountsByOwner (no accounts) plausible
//   answers.
// - The asset lookup of FeedFake (HELIUS_URL).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/feed_fake.hpp"
#include "support/json_rpc_fake.hpp"
#include "support/quote_api_fake.hpp"
#include "support/swap_service_fake.hpp"

namespace vexarin::testing {

// The market's arithmetic, which its answers and the tests that check them share.
namespace market {

inline constexpr int kTokenDecimals = 6;
// The SOL side of every token's pool, as the feed reports its bonding curve.
inline constexpr double kPoolSol = 30.0;
inline constexpr std::uint64_t kSignatureFeeLamports = 5'000;
inline constexpr std::uint64_t kPriorityFeeLamports = 100'000;
inline constexpr std::uint64_t kComputeUnitLimit = 185'000;

// How far, in percent, a swap of `sol` moves the price of a kPoolSol pool.
double price_impact_percent(double sol);

// The base units a swap of `in_amount` base units gives at `price` (SOL per
// whole token): a buy pays lamports for token units, a sale the other way;
// nothing when the price is not a positive number or the amount does not fit
// in 64 bits.
std::optional<std::uint64_t> swap_out_amount(bool buy, std::uint64_t in_amount, double price);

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

    // JUPITER_API_URL: the swap service and the quote API.
    std::string aggregator_url() const { return swap_service_.base_url(); }
    // HELIUS_RPC_URL, with a key as the provider's URLs carry one.
    std::string rpc_url() const;
    // HELIUS_MAINNET_URL and SOLANA_RPC_URL: the provider's host alone.
    std::string rpc_host_url() const;
    std::uint64_t wallet_balance_lamports() const { return wallet_balance_lamports_; }

    // The settings.conf lines that point an agent at this market and keep it
    // on the machine (no time servers), one "KEY=value" a line.
    std::string settings_lines() const;

private:
    struct Book;
    FeedFake feed_;
    std::uint64_t wallet_balance_lamports_;
    std::shared_ptr<Book> book_;
    SwapServiceFake swap_service_;
    QuoteApiFake quote_api_;
    JsonRpcFake rpc_;
};

}  // namespace vexarin::testing
