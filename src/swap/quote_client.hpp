// The client of the aggregator's quote-and-swap-build API: a quote for paying
// SOL for a token (buy) or a token for SOL (sell), and the unsigned swap
// transaction built for a quote and a wallet. It never signs, sends or
// simulates anything; the simulated side of trading (the simulation buy, the
// fee simulation) prices from its answers.
//
//   QuoteClient quotes(aggregator_base_url(settings));
//   auto quote = co_await quotes.get_buy_quote(mint, 0.1, 100);
//   if (!quote) ...                                   // quote.error()
//   auto built = co_await quotes.build_swap_transaction(*quote, wallet, true);
//
// Copies share one HTTP client and so its connections: make one per process
// and hand out copies. Every request has a total limit of 15 s. Mints and
// public keys are checked (base58 of 32 bytes) and every query value is
// percent-encoded before a request is built; a refused value sends nothing.
// Progress lines go to standard output (or the given sink); URLs appear in
// lines and errors only as scheme and host.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "swap/quote_records.hpp"
#include "swap/step_lines.hpp"

namespace vexarin::net {
class HttpClient;
}

namespace vexarin::swap {

inline constexpr std::chrono::seconds QUOTE_REQUEST_TIMEOUT{15};

class QuoteClient {
public:
    // base_url: the aggregator's base address (aggregator_base_url()).
    explicit QuoteClient(std::string base_url, LineSink print = {},
                         std::chrono::milliseconds request_timeout = QUOTE_REQUEST_TIMEOUT);

    // Errors: "Invalid token mint: …" (nothing sent), "HTTP request failed: {e}",
    // "Jupiter API error {status}: {body}", "JSON parse error: {e}".
    core::Task<core::Result<JupiterQuote>> get_buy_quote(std::string token_mint, double sol_amount,
                                                         std::uint32_t slippage_bps) const;
    core::Task<core::Result<JupiterQuote>> get_sell_quote(std::string token_mint, std::uint64_t token_amount,
                                                          std::uint32_t slippage_bps) const;

    // Errors: "Invalid user public key: …" (nothing sent), "Network error: {e}",
    // "Jupiter swap API error {status}: {body}", "Failed to parse Jupiter swap response: {e}".
    core::Task<core::Result<JupiterSwapResponse>> build_swap_transaction(JupiterQuote quote,
                                                                         std::string user_public_key,
                                                                         bool wrap_and_unwrap_sol) const;

    // The user's API key of the aggregator, sent in the header of every
    // request (aggregator_address.hpp). Set before the client is shared.
    void set_api_key(std::string key) { api_key_ = std::move(key); }

    // The quote API's base: the aggregator's base address followed by "/swap/v1".
    const std::string& quote_base() const { return quote_base_; }

private:
    enum class Side { buy, sell };
    core::Task<core::Result<JupiterQuote>> fetch_quote(Side side, std::string url) const;

    std::shared_ptr<const net::HttpClient> http_;
    std::string quote_base_;
    std::string api_key_;
    std::string swap_base_;
    LineSink print_;
};

}  // namespace vexarin::swap
